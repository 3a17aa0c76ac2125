// The checks of a game image against this loader and this device, and the insufficient-memory
// messages.
#include "exec/exec.h"

#include "config/config.h"
#include "device/device.h"
#include "device/device_properties.h"
#include "ext/ext.h"
#include "memory/memory.h"
#include "qa/qa.h"
#include "tov/tov_file.h"

namespace {

// Filled with the image's version, the loader's version and one of the two reason texts below.
constexpr char kMsgVersion[] =
    "Game TOV version %d.%d.%d is incompatible with loader TOV version %d.%d.%d\n(%s)\nThere may "
    "be unexpected behaviour\n";
constexpr char kReasonMinor[] = "Game minor version number is greater";
constexpr char kReasonMajor[] = "Major versions are different";
constexpr char kMsgUnknownArchitecture[] = "Unknown processor architecture %d in game binary";
constexpr char kMsgArchitecture[] =
    "Architecture %s used by this application is not compatible with this device's "
    "architecture(%s). This application is likely to crash.";
constexpr char kMsgFpu[] = "This application was build to run on devices with floating point "
                           "units.  This application is likely to crash";
constexpr char kMsgHeaps[] =
    "Insufficient memory to start application. Memory for heaps = %dk, Application size = %dk, "
    "OS reports free ram = %dk";
constexpr char kMsgLoad[] =
    "Insufficient memory to start application. Not enough memory to begin loading tov file.";

// A file of this name skips the version check, as SysAppVersionPermitNewer does.
constexpr char kIgnoreVersionFile[] = "ignore_version_mismatch";

// The loader's API version.
constexpr int32_t kLoaderMajor = 4;
constexpr int32_t kLoaderMinor = 39;
constexpr int32_t kLoaderRevision = 0;

constexpr int32_t kArchitectureCount = 14;

// Indexed by architecture id, in the same order as the rows and columns of tovArchCompatibility.
constexpr const char *kArchitectureNames[kArchitectureCount] = {
    "ARM4T",  "ARM4",  "ARM5T", "ARM5TE", "ARM5TEJ", "ARM6",  "ARM6K",
    "ARM6T2", "ARM6Z", "X86",   "PPC",    "AMD64",   "ARM7A", "MIPS",
};

} // namespace

// Row: the image's architecture; column: the device's.
extern "C" const uint8_t tovArchCompatibility[14][14] = {
    // 0  1  2  3  4  5  6  7  8  9 10 11 12 13
    {1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0}, // ARM4T
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0}, // ARM4
    {0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0}, // ARM5T
    {0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0}, // ARM5TE
    {0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0}, // ARM5TEJ
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0}, // ARM6
    {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}, // ARM6K
    {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, // ARM6T2
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0}, // ARM6Z
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, // X86
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, // PPC
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, // AMD64
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, // ARM7A
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, // MIPS
};

// Ids outside 0 to 13 give the empty text.
extern "C" const char *tovDeviceArchitectureToString(int32_t id) noexcept {
    return id >= 0 && id < kArchitectureCount ? kArchitectureNames[id] : "";
}

namespace tov::exec {

// A version mismatch only shows a message. Major 1 is accepted at any minor, and major 4 up to
// minor 39; 4.40 shows the minor reason, 3.0 the major one.
tovResult checkCompat(const CompatFacts &f) noexcept {
    if (!f.versionCheckSkipped) {
        bool accepted = f.major == 1 || (f.major == kLoaderMajor && f.minor < 40);
        if (!accepted)
            show(kMsgVersion, f.major, f.minor, f.revision, kLoaderMajor, kLoaderMinor,
                 kLoaderRevision, f.major == kLoaderMajor ? kReasonMinor : kReasonMajor);
    }
    // An architecture id outside the table is the only case that returns an error.
    if (f.architecture < 0 || f.architecture >= kArchitectureCount) {
        show(kMsgUnknownArchitecture, f.architecture);
        return TOV_RESULT_ERROR;
    }
    // A device property of -1 is read as id 0; an image built for id 2 then finds a 0 at row 2,
    // column 0 and shows the architecture message.
    int32_t device = f.deviceArchitecture == -1 ? 0 : f.deviceArchitecture;
    // A device id outside the table (a configured override) runs nothing.
    bool known = device >= 0 && device < kArchitectureCount;
    // The architecture and FPU messages are only shown; the check still returns success.
    if (!known || !tovArchCompatibility[f.architecture][device])
        show(kMsgArchitecture, tovDeviceArchitectureToString(f.architecture),
             tovDeviceArchitectureToString(device));
    if (f.fpuNeeded && f.deviceFpu == 0)
        show(kMsgFpu);
    return TOV_RESULT_SUCCESS;
}

// Each conversion may have flags, width, precision and h modifiers; "%%" is skipped. "%d of
// %5.2hx%%" counts 2 conversions, while "%ld", "%s", "%*d" or a text ending in a lone "%" is
// refused.
bool formatTakesInts(const char *text, int32_t count) noexcept {
    int32_t conversions = 0;
    for (const char *p = text; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        while (*p && QaStrchr("-+ #0", *p))
            ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        // Only the short length modifiers: an int argument is never wider than they read.
        while (*p == 'h')
            ++p;
        if (!*p || !QaStrchr("diouxXc", *p))
            return false;
        if (++conversions > count)
            return false;
    }
    return true;
}

} // namespace tov::exec

// Facts come from the device globals plus device properties 8 (architecture) and 16 (FPU).
extern "C" tovResult tovExecCheckCompat(int32_t revision) noexcept {
    tov::exec::CompatFacts facts{};
    const tovDeviceGlobals &device = g_tovDeviceGlobals;
    facts.major = device.apiVersionMajor;
    facts.minor = device.apiVersionMinor;
    facts.architecture = device.architecture;
    facts.fpuNeeded = device.fpu != 0;
    facts.revision = revision;
    facts.versionCheckSkipped =
        tovConfigGetBool("SysAppVersionPermitNewer", 0) || tovFileCheckExists(kIgnoreVersionFile);
    facts.deviceArchitecture = tovDeviceGetInt(8);
    facts.deviceFpu = tovDeviceGetInt(16);
    return tov::exec::checkCompat(facts);
}

extern "C" void tovExecInsufficientMemory() noexcept {
    char replacement[TOV_CONFIG_STRING_SIZE];
    // A nonzero application size means the image was read, so the heaps message with three numbers
    // applies; otherwise the load message does.
    if (g_tovExecGlobals.applicationSize != 0) {
        // A configured text is a format for three integers; any other conversion in it would
        // read an argument that is not there, so such a text is not used.
        const char *format = kMsgHeaps;
        if (tovConfigGetStringTOV("MemTooSmallToRunApp", replacement) == TOV_RESULT_SUCCESS &&
            tov::exec::formatTakesInts(replacement, 3))
            format = replacement;
        // Sizes are whole kilobytes, rounded down: 1536 bytes show as 1.
        auto heapsKb = static_cast<int32_t>(tov::memory::totalHeapBytes() / 1024);
        auto applicationKb = static_cast<int32_t>(g_tovExecGlobals.applicationSize / 1024);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // Device property 30 fills the third value, the free RAM of the default text.
        tov::exec::show(format, heapsKb, applicationKb, tovDeviceGetInt(30));
#pragma GCC diagnostic pop
        return;
    }
    const char *text = kMsgLoad;
    // This replacement is printed through "%s", so any conversions in it are shown as plain text
    // and need no check.
    if (tovConfigGetStringTOV("MemTooSmallToLoadApp", replacement) == TOV_RESULT_SUCCESS)
        text = replacement;
    tov::exec::show("%s", text);
}
