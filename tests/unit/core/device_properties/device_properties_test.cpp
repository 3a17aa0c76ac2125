/*
 * Checks the device property layer through its public calls, with host facts scripted instead of
 * read from the machine. The fixture builds the thread record, enables error recording, starts
 * config and the device module, then installs a ScriptedDevice whose public fields a test may
 * change before reading. TearDown undoes this in reverse and also resets device facts and the
 * image API version. Each property read is checked together with the device error it leaves
 * behind.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "device/device.h"
#include "device/device_facts.h"
#include "device/device_properties.h"
#include "error/error.h"
#include "host/device/device_info.h"
#include "host/device/reachability.h"
#include "host/identity/identity.h"

namespace {

// A device described by the test.
class ScriptedDevice final : public tov::host::DeviceInfoProvider {
  public:
    int64_t totalMemoryKb() const noexcept override { return totalKb; }
    int64_t freeMemoryKb() const noexcept override { return freeKb; }
    int32_t physicalCpus() const noexcept override { return cpus; }
    bool preferredLanguage(char *out, size_t size) const noexcept override {
        return copy(language, out, size);
    }
    bool localeIdentifier(char *out, size_t size) const noexcept override {
        return copy(locale, out, size);
    }
    bool deviceName(char *out, size_t size) const noexcept override {
        return copy(name, out, size);
    }
    tov::host::TimeZoneNames timeZone() const noexcept override { return zone; }
    float batteryLevel() const noexcept override { return battery; }
    bool batteryCharging() const noexcept override { return charging; }

    // 4 GB is 4,194,304 KB; times 1024 that is 4,294,967,296 bytes, above INT_MAX, so the
    // byte-sized total memory property 7 saturates while the kilobyte property 29 reads the figure
    // unchanged.
    int64_t totalKb = 4 * 1024 * 1024; // 4 GB
    int64_t freeKb = 1000;
    int32_t cpus = 4;
    std::string language = "fr-FR", locale = "en_GB", name = "testhost";
    tov::host::TimeZoneNames zone{"BST", "GMT", "BST"};
    float battery = 0.5f;
    bool charging = true;

  private:
    // snprintf truncates to size and terminates the output when size is non-zero. Success depends
    // only on the source text being non-empty, so a field set to "" makes its query fail.
    static bool copy(const std::string &text, char *out, size_t size) {
        std::snprintf(out, size, "%s", text.c_str());
        return !text.empty();
    }
};

class DeviceProperties : public ::testing::Test {
  protected:
    void SetUp() override {
        // The thread record must exist before tovErrorEnable: on a thread without one, enabling
        // does nothing and errors are not kept in the thread's slots, so each tovDeviceGetError
        // check below would read 0.
        ASSERT_EQ(tovDeviceInitTLS(), 0);
        tovErrorEnable();
        ASSERT_EQ(tovConfigInit(), 0);
        ASSERT_EQ(tovDeviceInit(TOV_MODULE_PLATFORM), TOV_RESULT_SUCCESS); // the device globals
        tov::host::setDeviceInfoProvider(&device);
    }
    void TearDown() override {
        tov::host::setDeviceInfoProvider(nullptr);
        tov::device::setDeviceFacts(nullptr);
        tov::device::setImageApiVersion(0, 0);
        tovDeviceTerminate(TOV_MODULE_PLATFORM);
        tovConfigTerminate();
        tovDeviceTermTLS();
    }
    ScriptedDevice device;
};

// Each known id must return its value and leave the device error at 0. Scripted values flow
// through: property 6 is free memory in bytes (1000 KB × 1024 = 1,024,000), property 7 is the
// total clamped to INT_MAX, and 28, 29 and 30 are the CPU count and the two kilobyte figures as
// scripted.
TEST_F(DeviceProperties, IntegerProperties) {
    const struct {
        int32_t property;
        int32_t value;
    } cases[] = {
        {0, 14},
        {1, 12000},
        {2, static_cast<int32_t>(tov::device::deviceIdHash())},
        {4, 2}, // fr-FR
        {6, 1024000},
        {7, INT_MAX}, // 4 GB does not fit
        {8, 11},
        {9, 0x42700},
        {10, 50},
        {12, 1},
        {13, 9 << 16},
        {16, 3},
        {19, 0x70402},
        {22, 1},
        {23, 0},
        {24, -1},
        {27, 0},
        {28, 4},
        {29, 4 * 1024 * 1024},
        {30, 1000},
        {33, static_cast<int32_t>(getpid())},
        {34, 1},
        {35, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tovDeviceGetInt(c.property), c.value) << "property " << c.property;
        EXPECT_EQ(tovDeviceGetError(), 0) << "property " << c.property;
    }
    // Unknown ids lie below, between and above the integer ids; 20 and 31 are string properties,
    // yet read as integers they give -1 and a bad-argument error.
    for (int32_t unknown : {-1, 3, 14, 20, 26, 31, 32, 36, 100}) {
        EXPECT_EQ(tovDeviceGetInt(unknown), -1) << "property " << unknown;
        EXPECT_EQ(tovDeviceGetError(), TOV_ERROR_BAD_ARGUMENT) << "property " << unknown;
    }
}

// Bytes are kilobytes times 1024, clamped at INT_MAX: 2,097,151 KB gives 2,147,482,624, which
// fits, while 2,097,152 KB gives 2,147,483,648, one past INT_MAX. A failed host query (-1) is
// scaled to -1024, not clamped, and the kilobyte properties pass each figure through.
TEST_F(DeviceProperties, MemoryInBytesSaturatesAndKeepsFailures) {
    const struct {
        int64_t kb;
        int32_t bytes, kilobytes;
    } cases[] = {
        {0, 0, 0},
        {2097151, 2147482624, 2097151}, // the largest that fits
        {2097152, INT_MAX, 2097152},    // 2 GB
        {int64_t{64} << 20, INT_MAX, 64 << 20},
        {-1, -1024, -1}, // the query failed
    };
    for (const auto &c : cases) {
        device.freeKb = device.totalKb = c.kb;
        EXPECT_EQ(tovDeviceGetInt(6), c.bytes) << c.kb;
        EXPECT_EQ(tovDeviceGetInt(7), c.bytes) << c.kb;
        EXPECT_EQ(tovDeviceGetInt(30), c.kilobytes) << c.kb;
        EXPECT_EQ(tovDeviceGetInt(29), c.kilobytes) << c.kb;
    }
}

TEST_F(DeviceProperties, StringProperties) {
    // The unique identifier comes from the host's identity facility, here from a fixed machine.
    const std::filesystem::path machineId =
        std::filesystem::temp_directory_path() / ("tov-machine-id-" + std::to_string(getpid()));
    // The file name carries the process id so concurrent runs use separate files; the temporary
    // stream closes at the end of this statement, before the identity code reads the path.
    std::ofstream(machineId) << "0123456789abcdef0123456789abcdef\n";
    tov::host::identity::setMachineIdPath(machineId.c_str());
    char uniqueId[64];
    ASSERT_TRUE(tov::host::identity::deviceIdentifier(uniqueId, sizeof uniqueId));
    // The third column is the device error a read leaves. Ids 3 and 26 fail with code 7, while the
    // integer property 4 and the out-of-range 38 and -5 fail with a bad-argument error. Every
    // failure still returns "", never null.
    const struct {
        int32_t property;
        const char *text;
        int32_t error;
    } cases[] = {
        {0, "IPHONE", 0},
        {1, "iPhone", 0},
        {2, tov::device::defaultDeviceFacts().model, 0},
        {8, "AMD64", 0},
        {9, "4.39.0", 0},
        {13, "IPHONE 9.0", 0},
        {14, "", 0},
        {19, "7.4.2p3 [414375]", 0},
        {20, "en_GB", 0},
        {21, "testhost", 0},
        {25, uniqueId, 0},
        {31, "BST", 0},
        {36, "GMT", 0},
        {37, "BST", 0},
        {3, "", 7},
        {26, "", 7},
        {4, "", TOV_ERROR_BAD_ARGUMENT},
        {38, "", TOV_ERROR_BAD_ARGUMENT},
        {-5, "", TOV_ERROR_BAD_ARGUMENT},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(tovDeviceGetString(c.property), c.text) << "property " << c.property;
        EXPECT_EQ(tovDeviceGetError(), c.error) << "property " << c.property;
    }
    EXPECT_STREQ(tovDeviceGetFullVersionString(), "Quincefig v7.4.2p3 [414375]");
    tov::host::identity::setMachineIdPath(nullptr);
    std::filesystem::remove(machineId);
}

TEST_F(DeviceProperties, StringsShareOneBuffer) {
    // Both calls return the same pointer, which after the second call holds property 9's text.
    // Each call overwrites the previous result, so a caller must copy a string before asking for
    // another.
    const char *first = tovDeviceGetString(0);
    const char *second = tovDeviceGetString(9);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "4.39.0");
}

// Without overrides the default facts give architecture 11 and FPU value 3. An architecture
// override replaces both id and name, and an id outside the name table, such as 40, reads back as
// itself with name "". An FPU override replaces the value; the noFpu facts give 1 when no FPU
// override is set.
TEST_F(DeviceProperties, OverridesAndModelDecideArchitectureAndFpu) {
    const tov::device::DeviceFacts noFpu{"IPHONE", "iPhone", "x86_64", 9u << 16, 11};
    // The overrides as tovDeviceReadConfig stores them in the device globals (-1: none).
    const struct {
        int32_t arch;
        int32_t vfp;
        const tov::device::DeviceFacts *facts;
        int32_t architecture;
        const char *name;
        int32_t fpu;
    } cases[] = {
        {-1, -1, nullptr, 11, "AMD64", 3}, {0, -1, nullptr, 0, "ARM4T", 3},
        {-1, 2, nullptr, 11, "AMD64", 2},  {13, -1, &noFpu, 13, "MIPS", 1},
        {40, 0, &noFpu, 40, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.arch << " " << c.vfp);
        g_tovDeviceGlobals.architectureOverride = c.arch;
        g_tovDeviceGlobals.fpuOverride = c.vfp;
        tov::device::setDeviceFacts(c.facts);
        EXPECT_EQ(tovDeviceGetInt(8), c.architecture);
        EXPECT_STREQ(tovDeviceGetString(8), c.name);
        EXPECT_EQ(tovDeviceGetInt(16), c.fpu);
    }
}

TEST_F(DeviceProperties, OnlyTheExitCodeCanBeSet) {
    // Only the low byte of the exit code is kept: 300 is stored as 300 - 256 = 44, and -1 as 255.
    // Reading property 15 returns previousExitCode, not the value just set.
    EXPECT_EQ(tovDeviceSetInt(15, 300), 0);
    EXPECT_EQ(g_tovDeviceGlobals.exitCode, 44);
    // Reading property 15 still gives the previous run's code.
    g_tovDeviceGlobals.previousExitCode = 3;
    EXPECT_EQ(tovDeviceGetInt(15), 3);
    EXPECT_EQ(tovDeviceSetInt(15, -1), 0);
    EXPECT_EQ(g_tovDeviceGlobals.exitCode, 255);
    // Property 5 can be read but not written; the set returns 1 with a bad-argument error. The
    // device-level exec push fails with error 7, and both network check calls return 1.
    EXPECT_EQ(tovDeviceGetInt(5), TOV_DEVICE_STATE_RUNNING);
    EXPECT_EQ(tovDeviceSetInt(5, 1), 1);
    EXPECT_EQ(tovDeviceGetError(), TOV_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(tovDeviceExecPushNext("next.tov", nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(tovDeviceGetError(), 7);
    EXPECT_EQ(tovDeviceNetworkCheckStart(), 1);
    EXPECT_EQ(tovDeviceNetworkCheckStop(), 1);
}

// Matching ignores case and whatever follows '.' or '@', so "EN" gives 1 and "de_DE.UTF-8@euro"
// gives 3. For "zh", a "Hant", "cht" or "TW" part selects 25 and anything else selects 24; "iw"
// maps like "he". Unknown, empty, one-letter and null texts give 0.
TEST(DeviceLanguage, LocaleTextsMapToLanguageIds) {
    const struct {
        const char *text;
        int32_t id;
    } cases[] = {
        {"zh-Hant", 25}, {"zh-Hans", 24}, {"zh", 24},    {"zh_TW", 25},
        {"zh-cht", 25},  {"ZH-HANT", 25}, {"zh_CN", 24}, {"zh-Hant-HK", 25},
        {"pt-BR", 6},    {"EN", 1},       {"en_US", 1},  {"he", 47},
        {"iw", 47},      {"zn", 25},      {"cy", 77},    {"xx", 0},
        {"", 0},         {"e", 0},        {nullptr, 0},  {"de_DE.UTF-8@euro", 3},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tovDeviceLocaleToLang(c.text), c.id) << (c.text ? c.text : "null");
}

// With setImageApiVersion(4, 39), major 4 passes while the minor is at most 39. A higher minor or
// a higher major fails, and a lower major passes whatever its minor, as 3.99 and 0.0 show.
TEST(DeviceVersion, ImageVersionIsCheckedAgainstMajorAndMinor) {
    tov::device::setImageApiVersion(4, 39);
    const struct {
        int32_t major, minor, result;
    } cases[] = {{4, 10, 1}, {4, 39, 1}, {4, 40, 0}, {5, 0, 0}, {3, 99, 1}, {0, 0, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(tovDeviceVersionCheck(c.major, c.minor), c.result) << c.major << "." << c.minor;
    tov::device::setImageApiVersion(0, 0);
}

// A reachability source driven by the test.
class ScriptedReachability final : public tov::host::ReachabilitySource {
  public:
    // A start is counted even when it fails, and a failed start leaves no listener, so change()
    // then reports nothing.
    bool start(Listener l, void *c) noexcept override {
        ++starts;
        if (failStart)
            return false;
        listener = l;
        context = c;
        return true;
    }
    void stop() noexcept override {
        ++stops;
        listener = nullptr;
    }
    void change(bool reachable) {
        if (listener)
            listener(reachable, context);
    }
    Listener listener = nullptr;
    void *context = nullptr;
    int starts = 0, stops = 0;
    bool failStart = false;
};

std::vector<int32_t> g_events;
void recordEvent(int32_t callbackId) {
    g_events.push_back(callbackId);
}

TEST(NetworkMonitor, QueuesOneEventPerChangeWhileRunning) {
    ScriptedReachability source;
    tov::host::setReachabilitySource(&source);
    tov::device::setNetworkEventSinkForTest(recordEvent);
    g_events.clear();

    // A second start while running succeeds without starting the source again, and a second stop
    // does not stop it again. Each change while running queues one event, 25 for unreachable and
    // 24 for reachable, and a change after the stop queues none.
    EXPECT_TRUE(tov::device::networkMonitorStart());
    EXPECT_TRUE(tov::device::networkMonitorStart()); // already running
    EXPECT_EQ(source.starts, 1);
    source.change(false);
    source.change(true);
    tov::device::networkMonitorStop();
    tov::device::networkMonitorStop();
    EXPECT_EQ(source.stops, 1);
    source.change(false); // after the stop: nothing
    EXPECT_EQ(g_events, (std::vector<int32_t>{25, 24}));
    EXPECT_FALSE(tov::device::networkMonitorRunning());

    source.failStart = true;
    EXPECT_FALSE(tov::device::networkMonitorStart());
    EXPECT_FALSE(tov::device::networkMonitorRunning());
    tov::device::networkMonitorStop();
    EXPECT_EQ(source.stops, 1);

    tov::device::setNetworkEventSinkForTest(nullptr);
    tov::host::setReachabilitySource(nullptr);
}

// meminfoKb needs the whole field name before the colon, so "Mem" finds nothing. A non-numeric
// value, a missing field or empty text gives -1.
TEST(HostDeviceInfo, LinuxTextsAreRead) {
    const char *meminfo = "MemTotal:       16314736 kB\nMemFree:  123 kB\nMemAvailable:   "
                          "9876543 kB\nBroken: x kB\n";
    EXPECT_EQ(tov::host::linux_info::meminfoKb(meminfo, "MemTotal"), 16314736);
    EXPECT_EQ(tov::host::linux_info::meminfoKb(meminfo, "MemAvailable"), 9876543);
    EXPECT_EQ(tov::host::linux_info::meminfoKb(meminfo, "Mem"), -1);
    EXPECT_EQ(tov::host::linux_info::meminfoKb(meminfo, "Broken"), -1);
    EXPECT_EQ(tov::host::linux_info::meminfoKb("", "MemTotal"), -1);

    // languageOf takes the first entry of a colon-separated list and drops the encoding and
    // modifier. It maps "C" and "POSIX", with or without an encoding, to "en", and fails on empty
    // or null input.
    const struct {
        const char *value;
        const char *language;
    } languages[] = {
        {"zh_TW.UTF-8", "zh_TW"}, {"fr:en", "fr"},         {"C", "en"},   {"POSIX", "en"},
        {"C.UTF-8", "en"},        {"de_DE@euro", "de_DE"}, {"", nullptr}, {nullptr, nullptr}};
    for (const auto &c : languages) {
        char out[16];
        EXPECT_EQ(tov::host::linux_info::languageOf(c.value, out, sizeof out),
                  c.language != nullptr)
            << (c.value ? c.value : "null");
        if (c.language) {
            EXPECT_STREQ(out, c.language);
        }
    }
    EXPECT_EQ(tovDeviceLocaleToLang("zh_TW"), 25); // LANG=zh_TW.UTF-8 ends as Traditional
}

// Only the IPv4 text has a header line. An all-zero IPv4 destination counts as a default route,
// but a table with only the local network route does not; the all-zero IPv6 route on eth0 counts,
// but the one on lo does not. Either table alone is enough, and two empty texts mean unreachable.
TEST(HostReachability, DefaultRoutesAreFoundInTheRouteTables) {
    const char *ipv4Default = "Iface\tDestination\tGateway\n"
                              "eth0\t00000000\t0101A8C0\t0003\n"
                              "eth0\t0001A8C0\t00000000\t0001\n";
    const char *ipv4Local = "Iface\tDestination\tGateway\n"
                            "eth0\t0001A8C0\t00000000\t0001\n";
    const char *ipv6Default =
        "00000000000000000000000000000000 00 00000000000000000000000000000000 "
        "00 fe800000000000000000000000000001 00000400 00000001 00000000 "
        "00000003 eth0\n";
    const char *ipv6Loopback =
        "00000000000000000000000000000000 00 00000000000000000000000000000000 "
        "00 00000000000000000000000000000000 ffffffff 00000001 00000000 "
        "00200200 lo\n";
    const struct {
        const char *ipv4, *ipv6;
        bool reachable;
    } cases[] = {
        {ipv4Default, "", true},   {ipv4Local, "", false}, {ipv4Local, ipv6Default, true},
        {"", ipv6Loopback, false}, {"", "", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tov::host::hasDefaultRoute(c.ipv4, c.ipv6), c.reachable);
}

} // namespace
