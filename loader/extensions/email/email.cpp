// The EMail extension: builds the draft from the game's message, shows the composer on the UI
// thread and polls the mail status, which the composer's result handler sets.
#include "extensions/email/email.h"

#include <time.h>

#include <atomic>

#include "device/device.h"
#include "host/mail/mail.h"

namespace {

using namespace tov::email;
namespace mail = tov::host::mail;

constexpr long kPollNs = 10 * 1000 * 1000;

std::atomic<int32_t> g_status{kIdle};
// Numbers each composition, so that a composer closing after its caller stopped waiting (the
// application was terminating) cannot settle a later mail.
std::atomic<uintptr_t> g_composition{0};
const tovMailMessage *g_message = nullptr; // the mail being composed

// The composer's result handler (UI thread).
void composerClosed(void *context, mail::Result result) {
    if (reinterpret_cast<uintptr_t>(context) != g_composition.load())
        return;
    int32_t composing = kComposing;
    const int32_t settled = result == mail::Result::Saved || result == mail::Result::Sent
                                ? kSavedOrSent
                                : kCancelledOrFailed;
    g_status.compare_exchange_strong(composing, settled);
}

size_t countOf(int32_t count) {
    return count > 0 ? static_cast<size_t>(count) : 0;
}

// UI thread: shows the composer with the message; false when it cannot be shown.
bool present(const tovMailMessage &message, uintptr_t composition) {
    mail::Composer &composer = mail::composer();
    if (!composer.canSendMail())
        return false;
    const size_t attachmentCount = message.attachments ? countOf(message.attachmentCount) : 0;
    mail::Attachment *attachments = nullptr;
    if (attachmentCount) {
        attachments = static_cast<mail::Attachment *>(
            tovEdkMallocOS(attachmentCount * sizeof(mail::Attachment), 0));
        if (!attachments)
            return false;
        for (size_t i = 0; i < attachmentCount; ++i) {
            const tovMailAttachment &a = message.attachments[i];
            attachments[i] = {a.data, a.data ? countOf(a.size) : 0, a.mimeType, a.fileName};
        }
    }
    const mail::Draft draft{message.subject,
                            message.to,
                            message.to ? countOf(message.toCount) : 0,
                            message.cc,
                            message.cc ? countOf(message.ccCount) : 0,
                            message.bcc,
                            message.bcc ? countOf(message.bccCount) : 0,
                            message.body,
                            message.bodyIsHTML != 0,
                            attachments,
                            attachmentCount};
    bool shown = composer.present(draft, composerClosed, reinterpret_cast<void *>(composition));
    tovEdkFreeOS(attachments);
    return shown;
}

void sleepOneStep() {
    timespec step{0, kPollNs};
    nanosleep(&step, nullptr);
}

} // namespace

namespace tov::email {
int32_t status() noexcept {
    return g_status.load();
}
} // namespace tov::email

extern "C" int32_t tovEMailCanSendMail(void) noexcept {
    return mail::composer().canSendMail() ? 1 : 0;
}

extern "C" tovResult tovEMailSendMail(const tovMailMessage *message) noexcept {
    if (!message)
        return TOV_RESULT_ERROR;
    // One mail at a time: a second caller would overwrite the first one's status.
    int32_t idle = kIdle;
    if (!g_status.compare_exchange_strong(idle, kComposing))
        return TOV_RESULT_ERROR;
    g_message = message;
    const uintptr_t composition = g_composition.fetch_add(1) + 1;
    const bool shown =
        tov::bridge::runOnUI([message, composition] { return present(*message, composition); });
    if (!shown) {
        // Nothing will close a composer that never opened.
        int32_t composing = kComposing;
        g_status.compare_exchange_strong(composing, kCancelledOrFailed);
    }
    int32_t seen;
    while ((seen = g_status.load()) == kComposing && !g_tovDeviceGlobals.terminating.load())
        sleepOneStep();
    g_composition.fetch_add(1); // a late answer of this composer is ignored
    g_message = nullptr;
    g_status.store(kIdle);
    return seen == kSavedOrSent ? TOV_RESULT_SUCCESS : TOV_RESULT_ERROR;
}

extern "C" void tovEMailRegisterExt(void) noexcept {
    using tov::bridge::entry;
    const tovWord table[] = {entry(tovEMailCanSendMail), entry(tovEMailSendMail)};
    tov::bridge::registerTable(kBridge.name, table);
}
