// The Test extension on a real UI thread: its table, the call-boundary check, callbacks of its
// group, run-on-UI requests both ways, the lifecycle-notice check and screenshots of the
// headless surface layer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "config/config.h"
#include "debug/debug_module.h"
#include "host/present/present.h"
#include "host/screen/screen.h"
#include "memory/memory.h"
#include "testext/testext.h"
#include "unit/platform/ext_runtime.h"

namespace {

namespace present = tov::host::present;

// Fixture that runs the core runtime with a UI thread (ui_) and fetches the Test extension's entry
// table before each test, so every test can call entries by index.
class TestExt : public tovtest::ExtRuntime {
  protected:
    void SetUp() override {
        ExtRuntime::SetUp();
        // The third argument gives the table size in bytes. If the fetch fails, the test stops
        // here, so entry() never reads a table that was not filled in.
        ASSERT_EQ(tovExtGet("tovTest", table_, sizeof table_), TOV_RESULT_SUCCESS);
    }
    void TearDown() override {
        // The screenshot test installs a screen provider that lives on its own stack. Clearing it
        // here keeps later tests from reaching a dead object.
        tov::host::setScreenProvider(nullptr);
        // The headless presenter is reset through ui_->run, on the UI thread, the same thread the
        // screenshot test uses to display frames.
        ui_->run([] { present::headless::reset(); });
        ExtRuntime::TearDown();
    }
    // Reinterprets a table word as a function pointer of type F. The caller must pick the
    // signature that entry really has, because nothing checks it.
    template <typename F> F entry(int32_t index) { return reinterpret_cast<F>(table_[index]); }

    // Zero-initialised, so any entry the fetch leaves unset reads as null.
    tovWord table_[TOV_TEST_ENTRY_COUNT] = {};
};

TEST_F(TestExt, TableFlagsAndFixedEntries) {
    const struct {
        int32_t index;
        void *function;
    } passThroughs[] = {
        {TOV_TEST_CONFIG_SET_STRING, reinterpret_cast<void *>(tovConfigSetString)},
        {TOV_TEST_CALLBACKS_ENQUEUE_EVENT, reinterpret_cast<void *>(tovCallbacksEnqueueEvent)},
        {TOV_TEST_CALLBACKS_NOTIFY_EVENT, reinterpret_cast<void *>(tovCallbacksNotifyEvent)},
        {TOV_TEST_MEMORY_PROTECT, reinterpret_cast<void *>(tovMemoryProtect)},
        {TOV_TEST_CONFIG_READ_FILE, reinterpret_cast<void *>(tovConfigReadFile)},
        {TOV_TEST_CALLBACKS_DISPATCH, reinterpret_cast<void *>(tovCallbacksDispatch)},
        {TOV_TEST_CALLBACKS_REGISTER, reinterpret_cast<void *>(tovCallbacksRegister)},
        {TOV_TEST_CALLBACKS_UNREGISTER, reinterpret_cast<void *>(tovCallbacksUnRegister)},
        {TOV_TEST_CALLBACKS_REGISTER_SPECIFIC,
         reinterpret_cast<void *>(tovCallbacksRegisterSpecific)},
    };
    // Each pass-through entry must hold the exact address of the core function it names, not a
    // wrapper around it.
    for (const auto &p : passThroughs)
        EXPECT_EQ(table_[p.index], reinterpret_cast<tovWord>(p.function)) << p.index;

    tovExtInfo *record = tovExtLookup(tov::testext::kExtensionId);
    ASSERT_NE(record, nullptr);
    // tableSize is counted in bytes: one tovWord per entry.
    EXPECT_EQ(record->tableSize, TOV_TEST_ENTRY_COUNT * sizeof(tovWord));
    EXPECT_EQ(record->globals, nullptr);
    for (int32_t i = 0; i < TOV_TEST_ENTRY_COUNT; ++i) {
        // Only TOV_TEST_RUN_ON_OS_THREAD and TOV_TEST_NO_LOCK carry the flag value 64. Every other
        // entry's flag must be 0.
        const bool noLock = i == TOV_TEST_RUN_ON_OS_THREAD || i == TOV_TEST_NO_LOCK;
        EXPECT_EQ(record->flagTable[i], noLock ? 64u : 0u) << i;
    }

    const struct {
        int32_t index;
        int32_t result;
    } fixed[] = {{TOV_TEST_SIMULATE_MULTIPLE_SUSPEND_RESUME, 0},
                 {TOV_TEST_QUERY_MULTIPLE_SUSPEND_RESUME_FINISHED, 0},
                 {TOV_TEST_DEBUG_BACKTRACE, 0},
                 {TOV_TEST_DEBUG_BACKTRACE_SYMBOLS, 0},
                 {TOV_TEST_DEBUG_BACKTRACE_SYMBOLS_FREE, 1},
                 {TOV_TEST_DEBUG_SIGNAL_ACTION, 1},
                 {TOV_TEST_DEBUG_SIGNAL_STACK, 1},
                 {TOV_TEST_SET_BACKTRACE_CALLBACK, 1}};
    for (const auto &f : fixed) {
        // Each fixed entry is called with two zero words and must return its constant whatever it
        // is given. The result is narrowed to int32_t before the comparison.
        auto call = entry<tovWord (*)(tovWord, tovWord)>(f.index);
        EXPECT_EQ(static_cast<int32_t>(call(0, 0)), f.result) << f.index;
    }
    EXPECT_EQ(entry<const char *(*)()>(TOV_TEST_GET_ERROR_STRING)(), nullptr);
    EXPECT_EQ(entry<int32_t (*)()>(TOV_TEST_GET_ERROR)(), 0);
}

tovWord g_args[5];
int32_t g_calls;
// Callback for the stack-switch test. It copies its five arguments into g_args and counts the
// call. It returns 77 so the test can tell the callback's own result was passed back.
int32_t fiveArguments(tovWord a, tovWord b, tovWord c, tovWord d, tovWord e) {
    const tovWord args[5] = {a, b, c, d, e};
    std::memcpy(g_args, args, sizeof args);
    ++g_calls;
    return 77;
}

// The function pointer plus seven words make eight. Only the exact words 5 to 11 with a non-null
// function lead to a call. Changing the fourth word (8 to 9) or the last word (11 to 12) gives -3,
// and a null function gives -2.
TEST_F(TestExt, StackSwitchChecksTheEightWordsAndCallsBack) {
    void *fn = reinterpret_cast<void *>(fiveArguments);
    const struct {
        void *function;
        tovWord words[7];
        int32_t result;
        bool called;
    } cases[] = {
        {fn, {5, 6, 7, 8, 9, 10, 11}, 77, true},
        {fn, {5, 6, 7, 9, 9, 10, 11}, -3, false},
        {fn, {5, 6, 7, 8, 9, 10, 12}, -3, false},
        {nullptr, {5, 6, 7, 8, 9, 10, 11}, -2, false},
    };
    for (const auto &c : cases) {
        g_calls = 0;
        // Filling with 0xEE makes any argument that was left unwritten stand out in the comparison
        // below.
        std::memset(g_args, 0xEE, sizeof g_args);
        const tovWord *w = c.words;
        EXPECT_EQ(tovExtTestStackSwitch(c.function, w[0], w[1], w[2], w[3], w[4], w[5], w[6]),
                  c.result);
        EXPECT_EQ(g_calls, c.called ? 1 : 0);
        if (c.called) {
            // The callee receives the first four words, and its fifth argument is 0, not the fifth
            // word 9.
            const tovWord expected[5] = {5, 6, 7, 8, 0};
            EXPECT_EQ(0, std::memcmp(g_args, expected, sizeof expected));
        }
    }
}

int32_t g_groupCalls;
void *g_groupUserData;
// Records the userData passed at registration so the test can confirm the same pointer comes back
// on dispatch.
int32_t onGroupCallback(void *, void *userData) {
    ++g_groupCalls;
    g_groupUserData = userData;
    return 0;
}

TEST_F(TestExt, DoCallbackQueuesCallbackZeroForTheRegisteredThread) {
    g_groupCalls = 0;
    int marker;
    void *fn = reinterpret_cast<void *>(onGroupCallback);
    // The group has only id 0, so id 1 is refused before id 0 is registered.
    EXPECT_EQ(tovTestRegister(1, fn, &marker), TOV_RESULT_ERROR); // the group has one id
    ASSERT_EQ(tovTestRegister(0, fn, &marker), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovExtTestDoCallback(), TOV_RESULT_SUCCESS);
    EXPECT_EQ(g_groupCalls, 0); // queued, not called
    tovCallbacksDispatch();
    EXPECT_EQ(g_groupCalls, 1);
    EXPECT_EQ(g_groupUserData, &marker);
    ASSERT_EQ(tovTestUnRegister(0, fn), TOV_RESULT_SUCCESS);
    // After unregistering, DoCallback plus dispatch must leave the count at 1, so the removed
    // callback is not reached.
    tovExtTestDoCallback();
    tovCallbacksDispatch();
    EXPECT_EQ(g_groupCalls, 1);
}

// Both are atomic because addOnUi writes them on the UI thread while the test thread reads them.
std::atomic<std::thread::id> g_ranOn;
std::atomic<int32_t> g_ran{0};
tovWord addOnUi(tovWord a, tovWord b, tovWord, tovWord, tovWord, tovWord, tovWord, tovWord, tovWord,
                tovWord, tovWord, tovWord) {
    g_ranOn.store(std::this_thread::get_id());
    g_ran.fetch_add(1);
    return a + b;
}

TEST_F(TestExt, RunOnOSThreadWaitsOrNot) {
    void *fn = reinterpret_cast<void *>(addOnUi);
    g_ran.store(0);
    // The second argument 0 makes the call wait for the result: 40 + 2 comes back as 42, and it
    // ran on the UI thread.
    EXPECT_EQ(tovExtTestRunOnOSThread(fn, 0, 40, 2), 42u);
    EXPECT_EQ(g_ran.load(), 1);
    EXPECT_EQ(g_ranOn.load(), ui_->id());

    // The second argument 1 returns 0 at once without the result. The loop then polls, for up to
    // five seconds, until the second run is counted.
    EXPECT_EQ(tovExtTestRunOnOSThread(fn, 1, 1, 2), 0u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (g_ran.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(g_ran.load(), 2);
    EXPECT_EQ(g_ranOn.load(), ui_->id());
}

TEST_F(TestExt, LifecycleNoticeReachesALoaderRegistrationOnTheUiThread) {
    // The entry returns 1. Afterwards, no lifecycle registration for orientation changes under id
    // 200 remains.
    EXPECT_EQ(tovTestOSThreadCallback(), 1);
    // The registration is gone again.
    EXPECT_EQ(tovCallbacksIsRegistered(200, TOV_LIFECYCLE_ORIENTATION_CHANGED, nullptr, nullptr),
              0);
}

// Reports a phone screen of w by h points at scale 1.0.
class FixedScreen final : public tov::host::ScreenProvider {
  public:
    FixedScreen(double w, double h) : w_(w), h_(h) {}
    tov::host::ScreenInfo mainScreen() const noexcept override {
        return {1.0, false, 0.0, tov::host::Idiom::Phone, w_, h_};
    }

  private:
    double w_, h_;
};

// A frame whose pixel (x, y) has blue x, green y and red x + y (low bytes).
std::vector<uint32_t> patternFrame(uint32_t width, uint32_t height) {
    // Each pixel is one 32-bit word at index y * width + x. For example, x 400, y 200 gives blue
    // 144 (400 & 0xFF), green 200 and red 88 (600 & 0xFF).
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels[y * width + x] = (x & 0xFF) | (y & 0xFF) << 8 | ((x + y) & 0xFF) << 16;
    return pixels;
}

TEST_F(TestExt, ScreenshotIsTheShownFrameAtTheScreenSizeInPoints) {
    const FixedScreen screen(320, 480);
    tov::host::setScreenProvider(&screen);
    const struct {
        uint32_t frameWidth, frameHeight; // pixels of the shown frame
        uint32_t factor;                  // pixels per point
    } cases[] = {{320, 480, 1}, {640, 960, 2}, {0, 0, 0}};
    for (const auto &c : cases) {
        std::vector<uint32_t> frame = patternFrame(c.frameWidth, c.frameHeight);
        ui_->run([&] {
            present::headless::reset();
            if (c.factor)
                present::presenter().display({frame.data(), c.frameWidth, c.frameHeight,
                                              static_cast<int32_t>(c.frameWidth * 4)});
        });
        tovTestScreenShot *shot = tovExtTestTakeScreenShot_wrap();
        ASSERT_NE(shot, nullptr);
        // The screenshot is always the screen size in points, whatever the size of the shown
        // frame.
        EXPECT_EQ(shot->width, 320);
        EXPECT_EQ(shot->height, 480);
        const uint32_t points[][2] = {{0, 0}, {1, 0}, {0, 1}, {200, 100}, {319, 479}};
        for (const auto &p : points) {
            // Three bytes per point in rows of 320 points, ordered blue, green, red, the same
            // order as the low bytes of patternFrame.
            const uint8_t *bgr = shot->pixels + (p[1] * 320 + p[0]) * 3;
            // A point maps to frame pixel (point × factor). With factor 2, point (200, 100) reads
            // frame pixel (400, 200), giving expected bytes 144, 200, 88.
            const uint32_t x = p[0] * c.factor, y = p[1] * c.factor;
            const uint8_t expected[3] = {static_cast<uint8_t>(c.factor ? x : 0),
                                         static_cast<uint8_t>(c.factor ? y : 0),
                                         static_cast<uint8_t>(c.factor ? x + y : 0)};
            EXPECT_EQ(0, std::memcmp(bgr, expected, 3))
                << c.factor << " at " << p[0] << "," << p[1];
        }
        // Every one of the 460800 bytes is there to read.
        uint64_t sum = 0;
        for (size_t i = 0; i < 320u * 480u * 3u; ++i)
            sum += shot->pixels[i];
        // The sum is zero exactly when no frame was shown, because pixel (0, 0) is zero but other
        // points are not.
        EXPECT_EQ(sum == 0, c.factor == 0);
        // Each shot is released inside the loop, before the next case takes a new one.
        tovExtTestReleaseScreenShot_wrap(shot);
    }
}

} // namespace
