// Choice of the text-entry service.
#include "host/textentry/textentry.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "host/environment/environment.h"
#include "host/installed/installed.h"

namespace tov::host::textentry {

// Defined with the headless back end; it is the fallback handed to g_service.get.
Service &headlessService() noexcept;

namespace {

constexpr char kAnswerVariable[] = "TOV_TEXT_ENTRY_ANSWER";

Installed<Service> g_service;

// With a display but without an entry dialog of the desktop: the headless answers. The first
// request, not the start, says so, with the answer every request gets.
class WithoutDesktopDialog final : public Service {
  public:
    void setAnswerConfigured(bool configured) noexcept { answerConfigured_.store(configured); }

    // Only the first show, from whichever thread, prints the line, and the line reflects the
    // setting of the last choose before that request.
    bool show(const Request &request, Answered answered, void *context) noexcept override {
        std::call_once(said_, [this] {
            if (answerConfigured_.load())
                environment::say("text entry: no entry dialog of the desktop (zenity, "
                                 "kdialog) found; the text of %s is given",
                                 kAnswerVariable);
            else
                environment::say("text entry: no entry dialog of the desktop (zenity, "
                                 "kdialog) found and %s is not set: the entry is cancelled",
                                 kAnswerVariable);
        });
        // Every request goes on to the headless service, so its script and default answer apply.
        return headlessService().show(request, answered, context);
    }
    void dismiss() noexcept override { headlessService().dismiss(); }

  private:
    std::atomic<bool> answerConfigured_{false};
    std::once_flag said_;
};

WithoutDesktopDialog g_withoutDesktopDialog;

} // namespace

Service &service() noexcept {
    return g_service.get(headlessService);
}

void setService(Service *service) noexcept {
    g_service.set(service);
}

// The variable is read on each call; when it is unset, the headless default stays as it was rather
// than going back to a cancel.
void choose(BackEnd backEnd) noexcept {
    const char *answer = std::getenv(kAnswerVariable);
    if (answer)
        headless::setDefaultAnswer(answer);
    g_withoutDesktopDialog.setAnswerConfigured(answer != nullptr);
    // The dialog search runs at the first Sdl choose, and a later one runs it again only while
    // none has been found.
    static std::unique_ptr<Service> desktop;
    if (backEnd == BackEnd::Sdl && !desktop)
        desktop = newDesktopService(std::getenv("PATH"));
    if (backEnd != BackEnd::Sdl)
        setService(nullptr);
    else
        setService(desktop ? desktop.get() : &g_withoutDesktopDialog);
}

} // namespace tov::host::textentry
