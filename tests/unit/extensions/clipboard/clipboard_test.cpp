// The Clipboard extension over the in-memory clipboard: what the game's buffer receives and the
// length it is told, and the extension's availability by system version.
#include <cstring>
#include <string>

#include "device/device_facts.h"
#include "extensions/clipboard/clipboard.h"
#include "host/clipboard/clipboard.h"
#include "unit/extensions/bridge_fixture.h"

namespace {

namespace board = tov::host::clipboard::headless;

// Each test leaves the headless clipboard empty and drops its device facts, so the next test
// starts from the default system version with nothing on the board.
class ClipboardExt : public tovtest::BridgeRuntime {
  protected:
    void TearDown() override {
        board::clear();
        tov::device::setDeviceFacts(nullptr);
        BridgeRuntime::TearDown();
    }
};

// Each row sets what the board holds, calls the entry with the row's size on a 16-byte buffer
// filled with '#', and checks the returned length and what landed in the buffer.
TEST_F(ClipboardExt, GetTextCopiesWhatFitsAndReturnsTheFullLength) {
    enum class Holds { Text, Image, Nothing };
    const struct {
        const char *name;
        Holds holds;
        const char *text;
        // Every row leaves this null, so the entry always writes into the local buffer below.
        char *buffer; // null: the test's buffer
        // The size the entry is told, never more than 8, so the last of the 16 bytes shows whether
        // anything was written past it.
        int32_t size;
        // The full text length in bytes, whatever fits: "cut" copies 7 bytes plus the terminator
        // into size 8 and still returns 20.
        int32_t result;
        // For "inside a character" the text is four bytes; size 4 keeps three and the terminator,
        // so the multi-byte sequence is split and 4 is returned.
        const char *received; // null: the buffer is untouched
    } cases[] = {
        {"cut", Holds::Text, "abcdefghijklmnopqrst", nullptr, 8, 20, "abcdefg"},
        {"exact fit", Holds::Text, "abcdefg", nullptr, 8, 7, "abcdefg"},
        {"empty text", Holds::Text, "", nullptr, 8, 0, ""},
        {"inside a character", Holds::Text, "ab\xC3\xA9", nullptr, 4, 4, "ab\xC3"},
        {"size 1", Holds::Text, "abc", nullptr, 1, 3, ""},
        {"size 0", Holds::Text, "abc", nullptr, 0, 3, nullptr},
        {"negative size", Holds::Text, "abc", nullptr, -4, 3, nullptr},
        {"image", Holds::Image, nullptr, nullptr, 8, 0, nullptr},
        {"nothing", Holds::Nothing, nullptr, nullptr, 8, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.holds == Holds::Text)
            board::setText(c.text);
        else if (c.holds == Holds::Image)
            board::setNonTextItem();
        else
            board::clear();
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        // Passes the row's size rather than sizeof buffer; a size of 0 or below must leave the
        // buffer untouched yet still report the length.
        EXPECT_EQ(tovClipboardGetText_wrap(buffer, c.size), c.result);
        if (c.received) {
            EXPECT_STREQ(buffer, c.received);
        } else {
            EXPECT_EQ(buffer[0], '#');
        }
        EXPECT_EQ(buffer[sizeof buffer - 1], '#'); // nothing beyond the given size
    }
    // A null buffer with a positive size copies nothing and still returns the length, 3.
    board::setText("abc");
    EXPECT_EQ(tovClipboardGetText_wrap(nullptr, 8), 3);
}

TEST_F(ClipboardExt, SetTextReplacesWhatTheClipboardHeld) {
    board::setNonTextItem();
    // "copied " is 7 bytes and the escape adds 3, so the length read back below is 10.
    EXPECT_EQ(tovClipboardSetText_wrap("copied \xE2\x9C\x93"), TOV_RESULT_SUCCESS);
    char buffer[32] = {};
    EXPECT_EQ(tovClipboardGetText_wrap(buffer, sizeof buffer), 10);
    EXPECT_STREQ(buffer, "copied \xE2\x9C\x93");
}

TEST_F(ClipboardExt, OlderSystemsHaveNoClipboard) {
    const struct {
        uint32_t osVersion;
        tovResult lookup;
    } cases[] = {{2u << 16 | 2, TOV_RESULT_ERROR}, {3u << 16, TOV_RESULT_SUCCESS}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.osVersion >> 16);
        tov::device::DeviceFacts facts = tov::device::defaultDeviceFacts();
        facts.osVersion = c.osVersion;
        tov::device::setDeviceFacts(&facts);
        // The registry is rebuilt after the facts change, because whether the extension registers
        // depends on the facts present at init.
        tovExtTerminate();
        ASSERT_EQ(tovExtInit(), 0); // registers the built-in extensions
        tovWord table[4] = {};
        EXPECT_EQ(tovExtGet("tovClipboard", table, sizeof table), c.lookup);
        if (c.lookup == TOV_RESULT_SUCCESS) {
            // Index 3 of the table must be the GetText wrapper itself, since the fixture's veneer
            // maker returns plain functions.
            EXPECT_EQ(table[3], reinterpret_cast<tovWord>(tovClipboardGetText_wrap));
        }
        tov::device::setDeviceFacts(nullptr);
    }
}

} // namespace
