// The OSExec extension over the headless URL opener, and the desktop opener's refusals.
#include <string>
#include <vector>

#include "extensions/osexec/osexec.h"
#include "host/url/url.h"
#include "unit/extensions/bridge_fixture.h"

namespace {

namespace opener = tov::host::url::headless;

std::vector<int32_t> g_exits;

class OSExecExt : public tovtest::BridgeRuntime {
  protected:
    void SetUp() override {
        BridgeRuntime::SetUp();
        opener::reset();
        g_exits.clear();
        tov::osexec::setExitForTest([](int32_t code) { g_exits.push_back(code); });
    }
    void TearDown() override {
        tov::osexec::setExitForTest(nullptr);
        opener::reset();
        BridgeRuntime::TearDown();
    }
};

TEST_F(OSExecExt, TheResultSaysWhetherTheSystemOpenedTheUrl) {
    const struct {
        const char *url;
        uint8_t exit;
        bool systemOpens;
        tovResult result;
        bool asked; // the URL reached the opener
        bool exited;
    } cases[] = {
        {"https://example.org/a?b=c", 0, true, 0, true, false},
        {"https://example.org/", 0, false, 1, true, false},
        {"mailto:someone@example.org", 1, true, 0, true, true},
        {"custom-app://open", 1, false, 1, true, true}, // refused and still exits
        {"", 1, true, 1, false, false},
        {nullptr, 1, true, 1, false, false},
        {"not a url", 0, true, 1, false, false},
        {"http://example.org/\nsecond", 0, true, 1, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url ? c.url : "null");
        opener::reset();
        opener::setDefaultAnswer(c.systemOpens);
        g_exits.clear();
        EXPECT_EQ(tovOSExecExecute(c.url, c.exit), c.result);
        EXPECT_EQ(opener::requestCount(), c.asked ? 1 : 0);
        if (c.asked)
            EXPECT_STREQ(opener::lastUrl(), c.url);
        EXPECT_EQ(g_exits, c.exited ? std::vector<int32_t>{0} : std::vector<int32_t>{});
    }
}

TEST_F(OSExecExt, BothNamesGiveTheSameEntry) {
    tovWord first[1] = {}, second[1] = {};
    ASSERT_TRUE(lookUp("tovOSExec", first));
    ASSERT_TRUE(lookUp("tovExtOSExec", second));
    EXPECT_EQ(first[0], reinterpret_cast<tovWord>(tovOSExecExecute));
    EXPECT_EQ(second[0], first[0]);
}

// The desktop opener starts nothing for schemes other than web and mail addresses, nor for a
// text that could pass for an option of the opener.
TEST(DesktopUrlOpener, RefusesWhatItMustNotStart) {
    for (const char *url : {"file:///etc/passwd", "javascript:alert(1)", "-x", "--help",
                            "ftp://example.org", "https://a b", "smb://host/share"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(tov::host::url::desktopOpener().open(url));
    }
}

} // namespace
