// Modal message boxes from the host: a title, a text and up to three buttons, answered with the
// index of the button pressed. The interactive back end shows a window; the headless one writes
// a log line and answers from a script.
#pragma once

#include <cstdint>
#include <string>

namespace tov::host {

struct MessageBox {
    const char *title;
    const char *text;
    const char *const *buttons; // labels, left to right
    int32_t buttonCount;        // 1 to kMaxMessageBoxButtons
    // The caller has written the text on standard error already: a back end that writes boxes
    // there leaves it out, so that it is said once.
    bool textOnStderr = false;
};

inline constexpr int32_t kMaxMessageBoxButtons = 3;

class DialogService {
  public:
    // Shows the box and blocks until a button is pressed; returns its index, or -1 when the box
    // could not be shown or was closed without a button. Called on the UI thread.
    virtual int32_t showMessageBox(const MessageBox &box) noexcept = 0;

  protected:
    ~DialogService() = default;
};

// The service in use: the headless one until another is installed.
DialogService &dialogService() noexcept;
// Whether the service in use writes each box on standard error itself, as the headless one
// does; a caller whose text must reach standard error writes it there only otherwise.
bool boxesOnStderr() noexcept;
// Installs a service (kept by pointer; it must outlive its use); null restores the headless one.
void setDialogService(DialogService *service) noexcept;
// Shows a box with the service in use (on the UI thread); the button's index or -1.
int32_t showMessageBox(const MessageBox &box) noexcept;

// Shows a box without waiting for the answer: the texts are copied, the box is shown from a
// task on the UI run loop after the caller returns, and answered(context, index) runs there
// once a button is pressed (index -1 when the box could not be shown or was closed without a
// button). False, and no call of answered, when the box could not be queued.
using AlertAnswered = void (*)(void *context, int32_t button);
bool showAlert(const MessageBox &box, AlertAnswered answered, void *context) noexcept;

// The headless service. Each box is written as one log line to the sink, "dialog: <title>:
// <text> [<labels joined by '|'>] -> <answer>" ("dialog: <title> [...] -> <answer>" for a text
// already on standard error), its texts whole with their control characters written as escapes
// (\n, \t, \x1b), and answered with the next scripted answer, or with the default answer once
// the script is used up: the first button when the box has no button of that index. Nothing in
// it needs memory that may be refused: where none is left, the line is cut.
class HeadlessDialogs final : public DialogService {
  public:
    int32_t showMessageBox(const MessageBox &box) noexcept override;
};
HeadlessDialogs &headlessDialogs() noexcept;

namespace headless {

// Answers for the next boxes, in order (at most 16 are kept; the rest are dropped).
void scriptAnswers(const int32_t *answers, int32_t count) noexcept;
// The answer once the script is used up: 0 (the first button) unless changed here or by the
// environment variable TOV_DIALOG_ANSWER (see readDefaultAnswer).
void setDefaultAnswer(int32_t answer) noexcept;
// Takes the default answer from TOV_DIALOG_ANSWER when it is set; a value that is no button's
// index is named on standard error and 0 answers. Read where boxes are answered here: by
// chooseDialogService for the headless back end, by the SDL one at the first box it cannot show.
void readDefaultAnswer() noexcept;
// What the last box showed, kept for tests: its title, text and labels joined by '|', as given.
struct ShownBox {
    std::string title;
    std::string text;
    std::string buttons;
    int32_t answer;
};
// Number of boxes shown since the last reset, and a copy of the last one.
int32_t shownCount() noexcept;
ShownBox lastShown();
// Forgets the script, the count and the last box; the default answer becomes 0.
void reset() noexcept;
// Where the log line goes (stderr unless changed); null restores stderr.
using LineSink = void (*)(const char *line);
void setLineSink(LineSink sink) noexcept;

} // namespace headless

// Back end choice for the host layer, made once at start on the UI thread.
enum class BackEnd : uint8_t { Headless, Sdl };
// forced: "sdl" or "headless" from a setting, or null to ask the environment: TOV_HOST_BACKEND
// with the same words, else SDL when DISPLAY or WAYLAND_DISPLAY is set and SDL's video starts on
// a driver that shows windows. Another word, or a display SDL cannot use, is said in one line
// on standard error. Installs the matching dialog service and returns the choice.
BackEnd chooseDialogService(const char *forced) noexcept;
// The SDL service, or null when SDL's video could not start or its driver shows no window (an
// offscreen fallback): then the video is stopped again and the reason said once. A box that SDL
// cannot show (no message-box tool on the desktop), or that comes back without a button (the
// desktop's tool failed, or the box was closed), is answered as the headless service answers it:
// every box gets an answer. The first box of each kind says so once, with the reason.
DialogService *sdlDialogs() noexcept;

} // namespace tov::host
