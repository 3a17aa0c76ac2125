// The EMail extension over the composer stand-in: the draft it receives, the result the game
// gets for each way the composer closes, and the waits that must end.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "device/device.h"
#include "extensions/email/email.h"
#include "host/mail/mail.h"
#include "unit/extensions/bridge_fixture.h"

namespace {

namespace fake = tov::host::mail::fake;
using tov::host::mail::Result;
using Strings = std::vector<std::string>;

class EMailExt : public tovtest::BridgeRuntime {
  protected:
    void SetUp() override {
        BridgeRuntime::SetUp();
        fake::reset();
        fake::setCanSendMail(true);
    }
    void TearDown() override {
        // Clears the termination flag that a test may have raised to end a held composer before
        // queued UI work is drained, so later tests do not see the application as terminating.
        g_tovDeviceGlobals.terminating.store(0);
        drainUi();
        fake::reset();
        BridgeRuntime::TearDown();
    }
};

// Three addresses, used both as a list with a zero count and as a full list of three.
const char *kThree[] = {"a@example.org", "b@example.org", "c@example.org"};

// A message with a subject and a plain body but no recipients or attachments; traced from the
// first test, the fields run subject, to, to count, cc, cc count, bcc, bcc count, body, HTML flag,
// attachments, attachment count.
tovMailMessage plainMessage() {
    return {"Subject", nullptr, 0, nullptr, 0, nullptr, 0, "Body", 0, nullptr, 0};
}

TEST_F(EMailExt, TheComposerReceivesTheGivenListsBodyAndAttachments) {
    // The bytes include a NUL, so the attachment must be copied by its given size and not read as
    // text; the test compares all six bytes.
    const char pixels[] = {'\x89', 'P', 'N', 'G', '\0', 'x'};
    const tovMailAttachment attachments[] = {
        {pixels, sizeof pixels, "image/png", "shot.png"},
        {"log", 3, "text/plain", "log.txt"},
    };
    tovMailMessage message{"Hello", kThree,      0, kThree,      3, nullptr,
                           2,       "<b>Hi</b>", 1, attachments, 2};
    Result sent = Result::Sent;
    // One scripted close, so this single send sees the composer report the mail as sent.
    fake::scriptResults(&sent, 1);
    EXPECT_EQ(tovEMailSendMail(&message), TOV_RESULT_SUCCESS);

    const auto journal = fake::journal();
    ASSERT_EQ(journal.size(), 1u);
    const fake::Mail &mail = journal[0];
    EXPECT_EQ(mail.subject, "Hello");
    EXPECT_TRUE(mail.to.empty()); // an array with count 0
    EXPECT_EQ(mail.cc, (Strings{kThree[0], kThree[1], kThree[2]}));
    EXPECT_TRUE(mail.bcc.empty()); // a count without an array
    EXPECT_EQ(mail.body, "<b>Hi</b>");
    EXPECT_TRUE(mail.bodyIsHtml);
    ASSERT_EQ(mail.attachments.size(), 2u);
    EXPECT_EQ(mail.attachments[0].bytes, std::string(pixels, sizeof pixels));
    EXPECT_EQ(mail.attachments[0].mimeType, "image/png");
    EXPECT_EQ(mail.attachments[0].fileName, "shot.png");
    EXPECT_EQ(mail.attachments[1].bytes, "log");
}

TEST_F(EMailExt, OnlyASavedOrSentMailSucceeds) {
    const struct {
        Result closed;
        tovResult result;
    } cases[] = {
        {Result::Sent, 0}, {Result::Saved, 0}, {Result::Cancelled, 1}, {Result::Failed, 1}};
    tovMailMessage message = plainMessage();
    for (const auto &c : cases) {
        // Tags a failure with the numeric close result of its case.
        SCOPED_TRACE(static_cast<int>(c.closed));
        fake::scriptResults(&c.closed, 1);
        EXPECT_EQ(tovEMailSendMail(&message), c.result);
        // After every close, successful or not, the extension is back to idle, so the next case
        // may send.
        EXPECT_EQ(tov::email::status(), tov::email::kIdle);
    }
    // Each of the four sends opened the composer exactly once.
    EXPECT_EQ(fake::journal().size(), std::size(cases));
}

TEST_F(EMailExt, WithoutAMailAccountNothingWaits) {
    fake::setCanSendMail(false);
    EXPECT_EQ(tovEMailCanSendMail(), 0);
    tovMailMessage message = plainMessage();
    EXPECT_EQ(tovEMailSendMail(&message), TOV_RESULT_ERROR);
    // Refused before the composer opens, so the journal stays empty.
    EXPECT_TRUE(fake::journal().empty());
    EXPECT_EQ(tovEMailSendMail(nullptr), TOV_RESULT_ERROR);
    fake::setCanSendMail(true);
    EXPECT_EQ(tovEMailCanSendMail(), 1);
}

// A composer the user never closes keeps the caller until the application terminates; a second
// mail meanwhile is refused at once.
TEST_F(EMailExt, AnOpenComposerRefusesASecondMailAndEndsWithTermination) {
    fake::holdNext();
    std::atomic<tovResult> second{-1};
    // Waits on another thread, up to ten seconds, for the first composer to appear in the journal;
    // the second send must run while that composer is still open, and termination is raised only
    // after it so that it does not end the second call.
    std::thread other([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fake::journal().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        tovMailMessage message = plainMessage();
        second = tovEMailSendMail(&message);
        g_tovDeviceGlobals.terminating.store(1);
    });
    tovMailMessage message = plainMessage();
    // Blocks here until the other thread raises termination, then reports an error because the
    // composer never closed.
    EXPECT_EQ(tovEMailSendMail(&message), TOV_RESULT_ERROR);
    other.join();
    EXPECT_EQ(second.load(), TOV_RESULT_ERROR);
    EXPECT_EQ(fake::journal().size(), 1u);
    EXPECT_EQ(tov::email::status(), tov::email::kIdle);
}

} // namespace
