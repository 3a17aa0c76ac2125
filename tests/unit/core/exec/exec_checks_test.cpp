/*
 * Checks the exec layer's start-up checks and its stack of executables to run next. Messages the
 * layer shows are caught by a hook into g_shown, and each test starts from freshly initialised
 * exec globals. TearDown empties the pending stack before freeing the globals and puts back the
 * system allocator. Pure checks take their facts as arguments, while the memory texts read config
 * settings and the device's free-memory property.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "device/device_properties.h"
#include "device/device_tls.h"
#include "error/error.h"
#include "host/device/device_info.h"
#include "memory/memory.h"
#include "start/start.h"
#include "thread/thread.h"

namespace {

// The message hook is a plain function pointer, so shown texts collect in this global.
std::vector<std::string> g_shown;
void collect(const char *text) {
    g_shown.push_back(text);
}

// Every test sees the messages the layer shows and starts with empty exec globals.
class ExecTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_shown.clear();
        tov::exec::setMessageHook(collect);
        ASSERT_EQ(tovDeviceInitTLS(), 0);
        tovErrorEnable();
        // Re-initialising the exec globals for each test keeps stack entries and the application
        // size of an earlier test from carrying over.
        tovInitGlobals(tov::exec::kGlobalsSlot, &g_tovExecGlobals, sizeof g_tovExecGlobals);
    }
    void TearDown() override {
        g_tovExecGlobals.pending.Clear();
        tovFreeGlobals(tov::exec::kGlobalsSlot, &g_tovExecGlobals, sizeof g_tovExecGlobals);
        tov::memory::setOsAllocator(nullptr);
        tov::memory::clearOutOfMemory();
        tovDeviceTermTLS();
        tov::exec::setMessageHook(nullptr);
    }
};

const std::string kMinorText =
    "Game TOV version 4.40.2 is incompatible with loader TOV version 4.39.0\n(Game minor version "
    "number is greater)\nThere may be unexpected behaviour\n";
const std::string kArchText =
    "Architecture ARM4T used by this application is not compatible with this device's "
    "architecture(ARM4). This application is likely to crash.";
const std::string kFpuText = "This application was build to run on devices with floating point "
                             "units.  This application is likely to crash";

// Version and architecture problems only warn and return 0. A minor above 39 on major 4 warns,
// major 1 is accepted silently, any other major warns, and a skipped check shows nothing even for
// 5.0. Image architecture 0 warns on device 1 but 1 runs on 0, a device of -1 is read as 0, and a
// device id outside the name table prints an empty name. An unknown image architecture returns 1
// with only its own message, even though the FPU would warn. Warnings come in order: version,
// architecture, FPU.
TEST_F(ExecTest, CompatibilityWarnsAndLetsTheImageRun) {
    struct Case {
        const char *name;
        tov::exec::CompatFacts facts;
        tovResult result;
        std::vector<std::string> shown;
    };
    // major, minor, revision, architecture, fpu needed, device architecture, device FPU, skipped
    const Case cases[] = {
        {"newest accepted minor", {4, 39, 7, 11, true, 11, 3, false}, 0, {}},
        {"minor above the loader's", {4, 40, 2, 11, false, 11, 3, false}, 0, {kMinorText}},
        {"old major 1", {1, 99, 0, 11, false, 11, 3, false}, 0, {}},
        {"other major",
         {3, 2, 1, 11, false, 11, 3, false},
         0,
         {"Game TOV version 3.2.1 is incompatible with loader TOV version 4.39.0\n(Major versions "
          "are different)\nThere may be unexpected behaviour\n"}},
        {"version check skipped", {5, 0, 0, 11, false, 11, 3, true}, 0, {}},
        {"ARM4T image on an ARM4 device", {4, 39, 0, 0, false, 1, 3, false}, 0, {kArchText}},
        {"ARM4 image on an ARM4T device", {4, 39, 0, 1, false, 0, 3, false}, 0, {}},
        {"unknown device architecture counts as 0", {4, 39, 0, 0, false, -1, 3, false}, 0, {}},
        {"AMD64 image only on AMD64",
         {4, 39, 0, 11, false, 12, 3, false},
         0,
         {"Architecture AMD64 used by this application is not compatible with this device's "
          "architecture(ARM7A). This application is likely to crash."}},
        {"override outside the table",
         {4, 39, 0, 11, false, 20, 3, false},
         0,
         {"Architecture AMD64 used by this application is not compatible with this device's "
          "architecture(). This application is likely to crash."}},
        {"architecture 14 is unknown",
         {4, 39, 0, 14, true, 11, 0, false},
         1,
         {"Unknown processor architecture 14 in game binary"}},
        {"FPU needed, none present", {4, 39, 0, 11, true, 11, 0, false}, 0, {kFpuText}},
        {"FPU not needed", {4, 39, 0, 11, false, 11, 0, false}, 0, {}},
        {"every warning in order",
         {4, 40, 2, 0, true, 1, 0, false},
         0,
         {kMinorText, kArchText, kFpuText}},
    };
    for (const Case &c : cases) {
        g_shown.clear();
        EXPECT_EQ(tov::exec::checkCompat(c.facts), c.result) << c.name;
        EXPECT_EQ(g_shown, c.shown) << c.name;
    }
}

// Rows are image architectures and columns device architectures. Image rows 0 to 8 each include
// device 12, and images 9 to 13 run only on the device with the same id; ids outside 0 to 13 have
// the name "".
TEST_F(ExecTest, ArchitectureTableRows) {
    // Each image architecture and the device architectures it runs on.
    const std::vector<std::vector<int>> runsOn = {{0, 2, 3, 4, 5, 6, 7, 8, 12},
                                                  {0, 1, 2, 3, 4, 5, 6, 7, 8, 12},
                                                  {2, 3, 4, 5, 6, 7, 8, 12},
                                                  {3, 4, 5, 6, 7, 8, 12},
                                                  {3, 4, 5, 6, 7, 8, 12},
                                                  {5, 6, 7, 8, 12},
                                                  {6, 12},
                                                  {7, 12},
                                                  {8, 12},
                                                  {9},
                                                  {10},
                                                  {11},
                                                  {12},
                                                  {13}};
    for (int image = 0; image < 14; ++image) {
        std::vector<int> got;
        for (int device = 0; device < 14; ++device)
            if (tovArchCompatibility[image][device])
                got.push_back(device);
        EXPECT_EQ(got, runsOn[image]) << tovDeviceArchitectureToString(image);
    }
    EXPECT_STREQ(tovDeviceArchitectureToString(11), "AMD64");
    EXPECT_STREQ(tovDeviceArchitectureToString(13), "MIPS");
    EXPECT_STREQ(tovDeviceArchitectureToString(14), "");
    EXPECT_STREQ(tovDeviceArchitectureToString(-1), "");
}

// Settings round up to whole 4096-byte pages, so 4097 becomes 8192, and 0 stays 0. Near the top
// the result is clamped to 0x7FFFF000 rather than rounded up, since the next page boundary,
// 0x80000000, does not fit an int32_t.
TEST_F(ExecTest, GameStackSizeIsWholePages) {
    struct Case {
        int32_t setting, size;
    } cases[] = {{1, 4096},
                 {4096, 4096},
                 {4097, 8192},
                 {32768, 32768},
                 {262144, 262144},
                 {0, 0},
                 {0x7FFFF001, 0x7FFFF000},
                 {INT32_MAX, 0x7FFFF000}};
    for (const Case &c : cases)
        EXPECT_EQ(tov::thread::roundStackSize(c.setting), c.size) << c.setting;

    ASSERT_EQ(tovConfigInit(), 0);
    // A missing setting gives 32768, and "5000" rounds up to 8192. "0" is rejected with a message
    // on stderr naming the valid range, and the default is used.
    EXPECT_EQ(tov::exec::gameStackSize(), 32768) << "missing setting";
    tovConfigSetString("TOV", "SysStackSize", "5000", 1);
    EXPECT_EQ(tov::exec::gameStackSize(), 8192);
    // No stack at all is no size: the setting is named and the default used.
    tovConfigSetString("TOV", "SysStackSize", "0", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(tov::exec::gameStackSize(), 32768);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "SysStackSize=0 is not a size (1 to 2147483647): 32768 is used\n");
    tovConfigTerminate();
}

// The required bytes are cut to whole kilobytes before comparing: 1023 bytes is 0 KB and fits in 0
// KB free, while 1024 bytes is 1 KB and does not; 65536 needs 64 KB. A failed free-memory query
// (-1) or a set skip flag never refuses.
TEST_F(ExecTest, FreeMemoryCheck) {
    struct Case {
        int32_t requiredBytes, freeKb;
        bool skip, refused;
    } cases[] = {
        {65536, 64, false, false}, {65536, 63, false, true},    {1023, 0, false, false},
        {1024, 0, false, true},    {1 << 30, -1, false, false}, {1 << 30, 5, true, false},
        {2047, 1, false, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tov::exec::memoryTooSmall(c.requiredBytes, c.freeKb, c.skip), c.refused)
            << c.requiredBytes << " bytes, " << c.freeKb << " KB free";
}

// The low byte is read as a signed char: 128 gives -128, 255 gives -1, and 256 wraps to 0.
TEST_F(ExecTest, ExitStatusIsTheLowByteSignExtended) {
    struct Case {
        int32_t code, status;
    } cases[] = {{0, 0}, {7, 7}, {127, 127}, {128, -128}, {255, -1}, {256, 0}, {-1, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(tov::exec::exitStatus(c.code), c.status) << c.code;
}

// The system's answers, except a free-memory figure that does not move while a test runs.
class SteadyFreeMemory final : public tov::host::DeviceInfoProvider {
  public:
    int64_t totalMemoryKb() const noexcept override { return system().totalMemoryKb(); }
    // Every other answer is forwarded to the real system info. Free memory is fixed, so the figure
    // the test reads from property 30 matches the one tovExecInsufficientMemory prints.
    int64_t freeMemoryKb() const noexcept override { return 24144484; }
    int32_t physicalCpus() const noexcept override { return system().physicalCpus(); }
    bool preferredLanguage(char *out, size_t size) const noexcept override {
        return system().preferredLanguage(out, size);
    }
    bool localeIdentifier(char *out, size_t size) const noexcept override {
        return system().localeIdentifier(out, size);
    }
    bool deviceName(char *out, size_t size) const noexcept override {
        return system().deviceName(out, size);
    }
    tov::host::TimeZoneNames timeZone() const noexcept override { return system().timeZone(); }
    float batteryLevel() const noexcept override { return system().batteryLevel(); }
    bool batteryCharging() const noexcept override { return system().batteryCharging(); }

  private:
    static const tov::host::DeviceInfoProvider &system() { return tov::host::systemDeviceInfo(); }
};

// With an application size, the message gives heaps 0k, the size in whole kilobytes (3071 bytes
// shows 2k) and free memory. A MemTooSmallToRunApp setting replaces it only when it holds at most
// three int conversions such as %d, %x or %05d, plus %%. A %s, a fourth conversion, a length
// modifier, a star width, %n or a trailing % brings back the built-in text. With size 0 the load
// text is shown, and a MemTooSmallToLoadApp setting is shown as it stands.
TEST_F(ExecTest, InsufficientMemoryTexts) {
    static const SteadyFreeMemory steady;
    tov::host::setDeviceInfoProvider(&steady);
    ASSERT_EQ(tovConfigInit(), 0);
    const std::string freeKb = std::to_string(tovDeviceGetInt(30));
    const std::string heapsText = "Insufficient memory to start application. Memory for heaps = "
                                  "0k, Application size = 2k, OS reports free ram = " +
                                  freeKb + "k";
    const std::string loadText = "Insufficient memory to start application. Not enough memory to "
                                 "begin loading tov file.";
    struct Case {
        const char *name;
        uint32_t applicationSize;
        const char *key;         // replacement setting, or null
        const char *replacement; //
        std::string shown;
    };
    const Case cases[] = {
        {"size known", 2048 + 1023, nullptr, nullptr, heapsText},
        {"size known, replacement", 2048, "MemTooSmallToRunApp", "heaps %d app %05d free %x",
         "heaps 0 app 00002 free " +
             [&] {
                 char hex[16];
                 snprintf(hex, sizeof hex, "%x", tovDeviceGetInt(30));
                 return std::string(hex);
             }()},
        {"fewer conversions and a percent sign", 2048, "MemTooSmallToRunApp", "100%% full: %dk",
         "100% full: 0k"},
        {"a text conversion is not used", 2048, "MemTooSmallToRunApp", "%s", heapsText},
        {"a fourth conversion is not used", 2048, "MemTooSmallToRunApp", "%d %d %d %d", heapsText},
        {"a long conversion is not used", 2048, "MemTooSmallToRunApp", "%ld", heapsText},
        {"a star width is not used", 2048, "MemTooSmallToRunApp", "%*d", heapsText},
        {"a write-back is not used", 2048, "MemTooSmallToRunApp", "%n", heapsText},
        {"a dangling percent is not used", 2048, "MemTooSmallToRunApp", "low %", heapsText},
        {"the other key does not apply", 2048, "MemTooSmallToLoadApp", "x", heapsText},
        {"size unknown", 0, nullptr, nullptr, loadText},
        {"size unknown, replacement shown as it is", 0, "MemTooSmallToLoadApp", "no room %s %d",
         "no room %s %d"},
    };
    for (const Case &c : cases) {
        // Config is restarted for each case so a setting from an earlier case does not carry over.
        tovConfigTerminate();
        ASSERT_EQ(tovConfigInit(), 0);
        if (c.key)
            tovConfigSetString("TOV", c.key, c.replacement, 1);
        g_tovExecGlobals.applicationSize = c.applicationSize;
        g_shown.clear();
        tovExecInsufficientMemory();
        EXPECT_EQ(g_shown, std::vector<std::string>{c.shown}) << c.name;
    }
    tovConfigTerminate();
    tov::host::setDeviceInfoProvider(nullptr);
}

void *failingAllocate(size_t) {
    return nullptr;
}

TEST_F(ExecTest, PendingExecutablesAreLastInFirstOut) {
    CTOVExecStack &stack = g_tovExecGlobals.pending;
    EXPECT_EQ(tovExecPushNext("rom://first/a.tov", nullptr, "[A]\nx=1", nullptr), 0);
    EXPECT_EQ(tovExecPushNext("second.tov", "base", nullptr, "[P]\ny=2"), 0);
    EXPECT_EQ(tovExecPushNext("RAW://third/c.tov", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(stack.Count(), 3);

    // A fourth is refused with Device error 2 at priority 1; nothing moves.
    EXPECT_EQ(tovExecPushNext("fourth", nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(tovDeviceGetTLSRecord()->errors[TOV_DEVICE_ID_DEVICE].priority, 1);
    EXPECT_EQ(tovDeviceGetError(), 2);
    EXPECT_EQ(stack.Count(), 3);

    struct Expected {
        const char *name, *directory, *append, *prepend;
    } expected[] = {
        {"RAW://third/c.tov", "", nullptr, nullptr},
        {"second.tov", "base", nullptr, "[P]\ny=2"},
        {"rom://first/a.tov", "rom://first", "[A]\nx=1", nullptr},
    };
    for (const Expected &e : expected) {
        const CTOVExecStackEntry *top = stack.Top();
        ASSERT_NE(top, nullptr);
        EXPECT_STREQ(top->name, e.name);
        EXPECT_STREQ(top->baseDirectory, e.directory) << e.name;
        EXPECT_STREQ(top->appendText ? top->appendText : "(none)", e.append ? e.append : "(none)");
        EXPECT_STREQ(top->prependText ? top->prependText : "(none)",
                     e.prepend ? e.prepend : "(none)");
        stack.Pop();
    }
    EXPECT_EQ(stack.Count(), 0);
    EXPECT_EQ(stack.Top(), nullptr);
}

// A 127-character name fits, while 128 fails with error 2; a long directory is cut to 127
// characters. With every allocation failing, the push still succeeds and keeps name and directory,
// but the append and prepend copies stay null.
TEST_F(ExecTest, PendingExecutableLimits) {
    CTOVExecStack &stack = g_tovExecGlobals.pending;
    const std::string longest(127, 'n');
    const std::string tooLong(128, 'n');
    EXPECT_EQ(tovExecPushNext(tooLong.c_str(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(tovDeviceGetError(), 2);
    EXPECT_EQ(stack.Count(), 0);

    // A directory longer than the entry holds is cut to 127 characters.
    const std::string longDirectory(300, 'd');
    EXPECT_EQ(tovExecPushNext(longest.c_str(), longDirectory.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(std::string(stack.Top()->name), longest);
    EXPECT_EQ(std::string(stack.Top()->baseDirectory), longDirectory.substr(0, 127));

    // Texts that can't be copied stay null; the push still succeeds.
    tov::memory::OsAllocator failing = tov::memory::systemAllocator();
    failing.allocate = failingAllocate;
    tov::memory::setOsAllocator(&failing);
    EXPECT_EQ(tovExecPushNext("dir/next", nullptr, "append", "prepend"), 0);
    tov::memory::setOsAllocator(nullptr);
    EXPECT_STREQ(stack.Top()->baseDirectory, "dir");
    EXPECT_EQ(stack.Top()->appendText, nullptr);
    EXPECT_EQ(stack.Top()->prependText, nullptr);
    EXPECT_EQ(stack.Count(), 2);
}

// Without a file, the executable name is "(Embedded)". A null address also finds no symbol, and
// after tovExecTerminate the table's entries pointer is null.
TEST_F(ExecTest, ExecutableNameAndSymbolLookup) {
    char name[128];
    EXPECT_EQ(tovExecGetExecutable(name), 0);
    EXPECT_STREQ(name, "(Embedded)");
    // The table keeps no names, so no address has one.
    tovGetSymbolsInfo(&g_tovExecGlobals.symbols);
    ASSERT_GT(g_tovExecGlobals.symbols.count, 0);
    EXPECT_EQ(tovExecLookupSymbol(g_tovExecGlobals.symbols.rawEntries[0]), nullptr);
    EXPECT_EQ(tovExecLookupSymbol(nullptr), nullptr);
    tovExecTerminate();
    EXPECT_EQ(g_tovExecGlobals.symbols.entries, nullptr);
}

} // namespace
