// Starting and stopping modules by the start mask: the fixed orders, the vetoes, core and
// optional failures.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "device/device.h"

namespace {

// Pairs a module bit with the name that the fakes write into the log.
struct Module {
    uint32_t bit;
    const char *name;
};
// The start order.
const Module kModules[] = {
    {TOV_MODULE_CALLBACKS, "Callbacks"},
    {TOV_MODULE_FILE, "File"},
    {TOV_MODULE_DEBUG, "Debug"},
    {TOV_MODULE_FIBRE, "Fibre"},
    {TOV_MODULE_THREADCORE, "ThreadCore"},
    {TOV_MODULE_SURFACE, "Surface"},
    {TOV_MODULE_EXT, "Ext"},
    {TOV_MODULE_CONFIG, "Config"},
    {TOV_MODULE_CRYPTO, "Crypto"},
    {TOV_MODULE_ERROR, "Error"},
    {TOV_MODULE_MEMORY, "Memory"},
    {TOV_MODULE_TIMER, "Timer"},
    {TOV_MODULE_SOCKET, "Socket"},
    {TOV_MODULE_SECURESTORAGE, "SecureStorage"},
    {TOV_MODULE_VIBRA, "Vibra"},
    {TOV_MODULE_KEYBOARD, "Keyboard"},
    {TOV_MODULE_POINTER, "Pointer"},
    {TOV_MODULE_ACCELEROMETER, "Accelerometer"},
    {TOV_MODULE_SOUND, "Sound"},
    {TOV_MODULE_AUDIO, "Audio"},
    {TOV_MODULE_VIDEO, "Video"},
    {TOV_MODULE_GL, "GL"},
    {TOV_MODULE_COMPRESSION, "Compression"},
};
constexpr size_t kModuleCount = sizeof kModules / sizeof kModules[0];

// Names in call order, written by the fake init and terminate functions and by the platform
// terminate.
std::vector<std::string> g_log;
// A bit mask of modules whose fake init returns 1 (failure).
uint32_t g_failing = 0;
std::map<std::string, int32_t> g_settings;
bool g_platformFails = false;

// Returns "?" for a bit not in the table, such as the platform bit, which is why names() maps that
// bit on its own.
const char *nameOf(uint32_t bit) {
    for (const Module &m : kModules)
        if (m.bit == bit)
            return m.name;
    return "?";
}
// One instantiation per table index gives each module its own function pointer with no capture; it
// logs the name and fails when that module's bit is in g_failing.
template <size_t I> int32_t fakeInit() {
    g_log.push_back(kModules[I].name);
    return (g_failing & kModules[I].bit) ? 1 : 0;
}
template <size_t I> void fakeTerminate() {
    g_log.push_back(kModules[I].name);
}

template <size_t... I> void installFakes(std::index_sequence<I...>) {
    ((*tov::device::findModule(kModules[I].bit) = {kModules[I].bit, kModules[I].name, fakeInit<I>,
                                                   fakeTerminate<I>}),
     ...);
}

// Looks up "group/key"; a veto is stored as "TOV/DisableSound", so the reader is called with group
// "TOV". It returns false when the key is absent and leaves value untouched.
bool readSetting(const char *group, const char *key, int32_t *value) {
    auto found = g_settings.find(std::string(group) + "/" + key);
    if (found == g_settings.end())
        return false;
    *value = found->second;
    return true;
}

std::vector<std::string> names(std::initializer_list<uint32_t> bits) {
    std::vector<std::string> result;
    for (uint32_t bit : bits)
        result.push_back(bit == TOV_MODULE_PLATFORM ? "platform" : nameOf(bit));
    return result;
}

// The table's start order without the listed names; for example, {"Sound"} gives the remaining 22
// names in order.
std::vector<std::string> startOrderWithout(std::initializer_list<const char *> left) {
    std::vector<std::string> result;
    for (const Module &m : kModules) {
        bool skip = false;
        for (const char *name : left)
            skip = skip || std::string(name) == m.name;
        if (!skip)
            result.push_back(m.name);
    }
    return result;
}

// The module table with recording stand-ins; the real one comes back afterwards.
class StartMask : public ::testing::Test {
  protected:
    void SetUp() override {
        // The real entries are saved before the fakes overwrite them.
        for (size_t i = 0; i < kModuleCount; ++i)
            saved_[i] = *tov::device::findModule(kModules[i].bit);
        installFakes(std::make_index_sequence<kModuleCount>{});
        g_log.clear();
        g_failing = 0;
        g_settings.clear();
        g_platformFails = false;
        tov::device::setSettingReader(readSetting);
    }
    void TearDown() override {
        // Everything is terminated while the fakes are still installed, so the real terminate
        // functions never run for modules that only the fakes started.
        tovDeviceTerminate(0xFFFFFFFFu);
        for (size_t i = 0; i < kModuleCount; ++i)
            *tov::device::findModule(kModules[i].bit) = saved_[i];
        tov::device::setSettingReader(nullptr);
    }
    // The running-module mask, which includes the platform bit once the device has been set up.
    static uint32_t running() { return g_tovDeviceGlobals.initialised.load(); }
    tov::device::ModuleEntry saved_[kModuleCount];
};

constexpr uint32_t kAll = 0xFFFFFFFFu;
constexpr uint32_t kEveryModule = 0x3F3F63FFu; // every module bit and the platform bit

TEST_F(StartMask, ModulesStartInTheFixedOrderUnlessVetoedOrFailing) {
    struct Case {
        const char *what;
        uint32_t mask;
        const char *veto;
        uint32_t failing;
        tovResult result;
        std::vector<std::string> started; // in the order of the calls
        uint32_t running;
    };
    // A vetoed module is never called. A failing optional module is called but is left out of the
    // running mask. A failing core module (Config) stops the start-up at that module with result
    // 1, and only the platform bit and the modules before it stay running.
    const Case cases[] = {
        {"everything", kAll, nullptr, 0, 0, startOrderWithout({}), kEveryModule},
        {"Sound vetoed", kAll, "DisableSound", 0, 0, startOrderWithout({"Sound"}),
         kEveryModule & ~TOV_MODULE_SOUND},
        {"an optional module fails", kAll, nullptr, TOV_MODULE_SOUND | TOV_MODULE_GL, 0,
         startOrderWithout({}), kEveryModule & ~(TOV_MODULE_SOUND | TOV_MODULE_GL)},
        {"a core module fails", kAll, nullptr, TOV_MODULE_CONFIG, 1,
         names({TOV_MODULE_CALLBACKS, TOV_MODULE_FILE, TOV_MODULE_DEBUG, TOV_MODULE_FIBRE,
                TOV_MODULE_THREADCORE, TOV_MODULE_SURFACE, TOV_MODULE_EXT, TOV_MODULE_CONFIG}),
         TOV_MODULE_PLATFORM | TOV_MODULE_CALLBACKS | TOV_MODULE_FILE | TOV_MODULE_DEBUG |
             TOV_MODULE_FIBRE | TOV_MODULE_THREADCORE | TOV_MODULE_SURFACE | TOV_MODULE_EXT},
        {"the first start-up wave", 0x0A216148u, nullptr, 0, 0,
         names({TOV_MODULE_FILE, TOV_MODULE_DEBUG, TOV_MODULE_FIBRE, TOV_MODULE_THREADCORE,
                TOV_MODULE_SURFACE, TOV_MODULE_EXT, TOV_MODULE_CONFIG, TOV_MODULE_TIMER,
                TOV_MODULE_COMPRESSION}),
         0x0A216148u | TOV_MODULE_PLATFORM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_log.clear();
        g_settings.clear();
        g_failing = c.failing;
        // Setting "TOV/<veto>" to 1 stops that module from being started.
        if (c.veto)
            g_settings[std::string("TOV/") + c.veto] = 1;
        EXPECT_EQ(tovDeviceInit(c.mask), c.result);
        EXPECT_EQ(g_log, c.started);
        EXPECT_EQ(running(), c.running);
        // Each case ends with everything stopped, the platform included, so the next case is a
        // first start again.
        tovDeviceTerminate(kAll);
        EXPECT_EQ(running(), 0u);
    }
}

TEST_F(StartMask, ARunningModuleIsNotStartedAgain) {
    // 0 means success here, matching the result column of the cases above.
    ASSERT_EQ(tovDeviceInit(TOV_MODULE_SOUND | TOV_MODULE_FILE), 0);
    g_log.clear();
    const tov::device::TimerFunctions saved = tov::device::timerFunctions();
    // A fixed clock shows that the second init still reads the time.
    tov::device::timerFunctions().now = [] { return uint64_t{4242}; };
    EXPECT_EQ(tovDeviceInit(TOV_MODULE_SOUND), 0);
    // The real clock functions come back at once so that later code sees them.
    tov::device::timerFunctions() = saved;
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(g_tovDeviceGlobals.lastYield.load(), 4242u); // only the last-yield time moved
    // Returns 1 although Video is not running, so one running bit in the mask is enough.
    EXPECT_EQ(tovDeviceIsInitialised(TOV_MODULE_SOUND | TOV_MODULE_VIDEO), 1);
    EXPECT_EQ(tovDeviceIsInitialised(TOV_MODULE_VIDEO), 0);
}

// Stopping the platform half is logged by this binary's own definition.
std::vector<std::string> *g_platformLog = &g_log;
} // namespace

// This test binary's platform terminate; logging "platform" places it within the stop order
// checked below.
extern "C" void tovDeviceTerminate_platform() noexcept {
    g_platformLog->push_back("platform");
}

namespace {

TEST_F(StartMask, ModulesStopInTheFixedOrderAndThePlatformBitReleasesTheGlobals) {
    ASSERT_EQ(tovDeviceInit(kAll), 0);
    g_log.clear();
    // Only the named modules stop, and they stop in the fixed order (Video, Sound, File), not in
    // the order of the mask; stopping them requests no quit.
    tovDeviceTerminate(TOV_MODULE_SOUND | TOV_MODULE_VIDEO | TOV_MODULE_FILE);
    EXPECT_EQ(g_log, names({TOV_MODULE_VIDEO, TOV_MODULE_SOUND, TOV_MODULE_FILE}));
    EXPECT_EQ(tovDeviceCheckQuitRequest(), 0);

    g_log.clear();
    // Only modules still running are logged. The platform half stops between Memory and Crypto,
    // and afterwards the shared semaphores are gone.
    tovDeviceTerminate(kAll);
    EXPECT_EQ(g_log, names({TOV_MODULE_AUDIO,         TOV_MODULE_POINTER,
                            TOV_MODULE_ACCELEROMETER, TOV_MODULE_GL,
                            TOV_MODULE_VIBRA,         TOV_MODULE_TIMER,
                            TOV_MODULE_SECURESTORAGE, TOV_MODULE_SOCKET,
                            TOV_MODULE_CONFIG,        TOV_MODULE_ERROR,
                            TOV_MODULE_MEMORY,        TOV_MODULE_PLATFORM,
                            TOV_MODULE_CRYPTO,        TOV_MODULE_EXT,
                            TOV_MODULE_SURFACE,       TOV_MODULE_KEYBOARD,
                            TOV_MODULE_DEBUG,         TOV_MODULE_COMPRESSION,
                            TOV_MODULE_CALLBACKS,     TOV_MODULE_THREADCORE,
                            TOV_MODULE_FIBRE}));
    EXPECT_EQ(tovDeviceIsInitialised(kAll), 0);
    EXPECT_EQ(g_tovDeviceGlobals.suspendedSemaphore.load(), nullptr);
}

TEST_F(StartMask, TheFirstStartSetsTheDeviceUp) {
    // Asking for File alone also sets up the platform bit, the running state, both semaphores and
    // the two overrides set to -1.
    ASSERT_EQ(tovDeviceInit(TOV_MODULE_FILE), 0);
    EXPECT_EQ(g_tovDeviceGlobals.state.load(), TOV_DEVICE_STATE_RUNNING);
    EXPECT_EQ(g_tovDeviceGlobals.architectureOverride, -1);
    EXPECT_EQ(g_tovDeviceGlobals.fpuOverride, -1);
    EXPECT_NE(g_tovDeviceGlobals.suspendedSemaphore.load(), nullptr);
    EXPECT_NE(g_tovDeviceGlobals.resumedSemaphore.load(), nullptr);
    EXPECT_EQ(tovDeviceIsInitialised(TOV_MODULE_PLATFORM), 1);
}

} // namespace
