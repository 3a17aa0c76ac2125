// Choice of the dialog service and of the host back end.
#include "host/dialog/dialog.h"

#include <cstdlib>
#include <cstring>

#include "host/environment/environment.h"
#include "host/installed/installed.h"
#include "host/runloop/runloop.h"

namespace tov::host {

namespace {

constexpr char kBackEndVariable[] = "TOV_HOST_BACKEND";
constexpr char kAnswerVariable[] = "TOV_DIALOG_ANSWER";

// Falls back to the headless service while none is installed.
Installed<DialogService> g_service;

// Compares without regard to case on a's side only, so b must be lowercase: "SDL" matches "sdl",
// but "sdlx" does not.
bool sameWord(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
        if (x != *b)
            return false;
    }
    return *a == *b;
}

bool nonEmpty(const char *text) {
    return text && *text;
}

// A box waiting to be shown, with its own copies of the texts.
struct PendingAlert {
    char *title;
    char *text;
    // Slots past buttonCount stay null from the calloc in showAlert, so freeAlert can free all of
    // them.
    char *buttons[kMaxMessageBoxButtons];
    int32_t buttonCount;
    bool textOnStderr;
    AlertAnswered answered;
    void *context;
};

// A null text becomes an empty copy; null comes back only when malloc fails.
char *copyOf(const char *text) {
    if (!text)
        text = "";
    size_t size = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(std::malloc(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}

// Also frees an alert that is only partly filled, because free of null does nothing.
void freeAlert(PendingAlert *alert) {
    std::free(alert->title);
    std::free(alert->text);
    for (char *button : alert->buttons)
        std::free(button);
    std::free(alert);
}

// Runs as a task on the UI run loop. The callback and its context are taken out before the alert
// is freed, so the callback may queue another alert.
void showPendingAlert(void *context) {
    auto *alert = static_cast<PendingAlert *>(context);
    const char *labels[kMaxMessageBoxButtons] = {};
    for (int32_t i = 0; i < alert->buttonCount; ++i)
        labels[i] = alert->buttons[i];
    MessageBox box{alert->title, alert->text, labels, alert->buttonCount, alert->textOnStderr};
    int32_t pressed = showMessageBox(box);
    // A button index past the copied labels is treated like no button at all.
    if (pressed >= alert->buttonCount)
        pressed = -1;
    AlertAnswered answered = alert->answered;
    void *answerContext = alert->context;
    freeAlert(alert);
    answered(answerContext, pressed);
}

} // namespace

DialogService &dialogService() noexcept {
    return g_service.get(headlessDialogs);
}

bool boxesOnStderr() noexcept {
    return &dialogService() == &headlessDialogs();
}

void setDialogService(DialogService *service) noexcept {
    g_service.set(service);
}

int32_t showMessageBox(const MessageBox &box) noexcept {
    return dialogService().showMessageBox(box);
}

bool showAlert(const MessageBox &box, AlertAnswered answered, void *context) noexcept {
    if (!answered || box.buttonCount < 1)
        return false;
    auto *alert = static_cast<PendingAlert *>(std::calloc(1, sizeof(PendingAlert)));
    if (!alert)
        return false;
    // More buttons than kMaxMessageBoxButtons are cut to that maximum; the fewer than one case was
    // refused above.
    alert->buttonCount =
        box.buttonCount < kMaxMessageBoxButtons ? box.buttonCount : kMaxMessageBoxButtons;
    alert->textOnStderr = box.textOnStderr;
    alert->answered = answered;
    alert->context = context;
    // The copies stop at the first failure; the slots left untouched are still null, so freeAlert
    // can free the rest.
    bool copied = (alert->title = copyOf(box.title)) && (alert->text = copyOf(box.text));
    for (int32_t i = 0; copied && i < alert->buttonCount; ++i)
        copied = (alert->buttons[i] = copyOf(box.buttons[i])) != nullptr;
    // On any failure the alert is freed and answered is never called, as the header promises.
    if (!copied || !runloop::post(showPendingAlert, alert)) {
        freeAlert(alert);
        return false;
    }
    return true;
}

// The configured answer of headless dialogs: a button's index. Anything else is named and the
// first button answers instead, so that a game waiting for a button is never left waiting.
void headless::readDefaultAnswer() noexcept {
    const char *text = environment::value(kAnswerVariable);
    if (!text)
        return;
    int32_t answer = 0;
    bool isButton = true;
    // The value stops growing once it reaches kMaxMessageBoxButtons, so a long run of digits
    // cannot overflow it. For example, "12" reaches 12 and is refused, while "999999" stops at 9.
    // Text that is empty but set answers 0 without a notice.
    for (const char *c = text; *c && isButton; ++c) {
        isButton = *c >= '0' && *c <= '9';
        if (isButton && answer < kMaxMessageBoxButtons)
            answer = answer * 10 + (*c - '0');
    }
    if (!isButton || answer >= kMaxMessageBoxButtons) {
        environment::sayUnusable(kAnswerVariable, text,
                                 "is not a button (0 to %d): dialogs answer with their first "
                                 "button",
                                 kMaxMessageBoxButtons - 1);
        answer = 0;
    }
    headless::setDefaultAnswer(answer);
}

BackEnd chooseDialogService(const char *forced) noexcept {
    // A non-empty forced word wins over the environment; an empty one counts as absent.
    const char *word = nonEmpty(forced) ? forced : environment::value(kBackEndVariable);
    bool wantSdl;
    if (nonEmpty(word) && sameWord(word, "headless"))
        wantSdl = false;
    else if (nonEmpty(word) && sameWord(word, "sdl"))
        wantSdl = true;
    else {
        // A forced word is named as a setting, while the environment's word is named with its
        // variable; both fall back to the display check.
        if (nonEmpty(forced)) {
            environment::OneLine line;
            line.add("host back end ");
            line.addOneLine(forced);
            line.add(" is neither sdl nor headless: the display decides");
            environment::say(line);
        } else if (nonEmpty(word))
            environment::sayUnusable(kBackEndVariable, word,
                                     "is neither sdl nor headless: the display decides");
        // Only the presence of either variable is checked here; sdlDialogs still decides whether
        // the display works.
        wantSdl = environment::value("DISPLAY") || environment::value("WAYLAND_DISPLAY");
    }
    // sdlDialogs can return null even when SDL is wanted, and then the headless service is
    // installed.
    DialogService *sdl = wantSdl ? sdlDialogs() : nullptr;
    setDialogService(sdl);
    // The default answer is read here only for the headless back end; the SDL service reads it at
    // its first box that it cannot show.
    if (!sdl)
        headless::readDefaultAnswer();
    return sdl ? BackEnd::Sdl : BackEnd::Headless;
}

} // namespace tov::host
