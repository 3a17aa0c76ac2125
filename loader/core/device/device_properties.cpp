// Device properties: integer and string facts, the language of the user, the version checks,
// the exit code and the network-reachability monitor.
#include "device/device_properties.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>

#include "callbacks/callbacks.h"
#include "debug/debug_module.h"
#include "device/device.h"
#include "device/device_facts.h"
#include "device/device_properties_seam.h"
#include "error/error.h"
#include "exec/exec.h"
#include "host/device/device_info.h"
#include "host/device/reachability.h"
#include "host/screen/screen.h"
#include "qa/qa.h"
#include "thread/run_on_os.h"
#include "thread/thread.h"

namespace {

// Reported as string property 9, while kApiVersion is what integer property 9 returns.
constexpr char kApiVersionText[] = "4.39.0";
constexpr char kFullVersionString[] = "Quincefig v7.4.2p3 [414375]";
constexpr int32_t kApiVersion = 0x42700;

// Error codes passed to setError: a property number that no case handles gives kErrorBadArgument,
// and a request this host does not serve gives kErrorNotSupported.
enum : int32_t {
    kErrorBadArgument = 1,
    kErrorNotSupported = 7,
};

// Callback ids queued for the device module when the reachability source reports a change.
enum : int32_t {
    kCallbackNetworkReachable = 24,
    kCallbackNetworkUnreachable = 25,
};

// Models without a floating-point unit.
constexpr const char *kModelsWithoutFpu[] = {"iPhone1,1", "iPhone1,2", "iPod1,1",
                                             "iPod2,1",   "i386",      "x86_64"};

// Two letters plus terminator; tovDeviceLocaleToLang compares only the first two characters of the
// lowered locale against code.
struct LanguageCode {
    char code[3];
    int32_t id;
};
// Searched in order and the first match wins; both "iw" and "he" give 47.
constexpr LanguageCode kLanguages[] = {
    {"en", 1},  {"fr", 2},  {"de", 3},  {"es", 4},  {"it", 5},  {"pt", 6},  {"nl", 7},  {"tr", 8},
    {"hr", 9},  {"cs", 10}, {"da", 11}, {"fi", 12}, {"hu", 13}, {"no", 14}, {"pl", 15}, {"ru", 16},
    {"sr", 17}, {"sk", 18}, {"sl", 19}, {"sv", 20}, {"uk", 21}, {"el", 22}, {"ja", 23}, {"zn", 25},
    {"ko", 26}, {"is", 27}, {"th", 29}, {"af", 30}, {"sq", 31}, {"am", 32}, {"ar", 33}, {"hy", 34},
    {"az", 35}, {"tl", 36}, {"be", 37}, {"bn", 38}, {"bg", 39}, {"my", 40}, {"ca", 41}, {"et", 42},
    {"gd", 44}, {"ka", 45}, {"gu", 46}, {"iw", 47}, {"he", 47}, {"hi", 48}, {"in", 49}, {"ga", 50},
    {"kn", 51}, {"kk", 52}, {"lo", 54}, {"lv", 55}, {"lt", 56}, {"mk", 57}, {"ms", 58}, {"ml", 59},
    {"mr", 60}, {"mo", 61}, {"mn", 62}, {"pa", 63}, {"ro", 64}, {"so", 66}, {"sw", 67}, {"tg", 68},
    {"ta", 69}, {"bo", 71}, {"tk", 73}, {"ur", 74}, {"uz", 75}, {"vi", 76}, {"cy", 77}, {"zu", 78},
};
constexpr int32_t kChineseSimplified = 24;
constexpr int32_t kChineseTraditional = 25;

// The string properties and the hashes share this buffer; callers hold the global lock.
char g_text[64];

// Every failing property call records its code here against the device module id before returning
// its fallback value.
void setError(int32_t code) {
    tovErrorSet_internal(TOV_DEVICE_ID_DEVICE, code, 1);
}

// Keeps a hash from ever reading as 0, so 0 hashes to 1; large hashes read as negative ints after
// the cast.
int32_t nonZero(uint32_t hash) {
    return static_cast<int32_t>(hash ? hash : 1u);
}

// Kilobytes as bytes in an int: a failed query (-1 kB) stays -1024, and anything from 2 GB up
// reads as the largest int rather than wrapping round.
int32_t kilobytesAsBytes(int64_t kb) {
    // -1 kB gives -1 * 1024 = -1024.
    if (kb < 0)
        return static_cast<int32_t>(kb * 1024);
    // The bound is 2147483648 / 1024 = 2097152 kB: 2097151 kB gives 2147482624 bytes, and 2097152
    // kB or more gives INT_MAX.
    return kb >= (int64_t{INT_MAX} + 1) / 1024 ? INT_MAX : static_cast<int32_t>(kb * 1024);
}

// The same memory figures left in kilobytes: any negative answer becomes -1 and values above
// INT_MAX are clamped.
int32_t kilobytes(int64_t kb) {
    if (kb < 0)
        return -1;
    return kb > INT_MAX ? INT_MAX : static_cast<int32_t>(kb);
}

// The exit code is written by the game's threads under the global lock and read by the
// start-up module after the game: a relaxed atomic access is enough.
void setExitCode(int32_t code) {
    // The cast keeps the low byte only, so 256 stores 0 and -1 stores 255.
    __atomic_store_n(&g_tovDeviceGlobals.exitCode, static_cast<uint8_t>(code), __ATOMIC_RELAXED);
}

// A SysOverrideArch setting other than -1 replaces the architecture from the device facts.
int32_t architecture() {
    int32_t override = g_tovDeviceGlobals.architectureOverride;
    return override != -1 ? override : tov::device::deviceFacts().architecture;
}

// Without an override, an exact match of the model against the table gives 1 and anything else
// gives 3, including a null model; the default model "LinuxPC1,1" therefore gives 3.
int32_t fpuClass() {
    int32_t override = g_tovDeviceGlobals.fpuOverride;
    if (override != -1)
        return override;
    const char *model = tov::device::deviceFacts().model;
    for (const char *withoutFpu : kModelsWithoutFpu)
        if (model && QaStrcmp(model, withoutFpu) == 0)
            return 1;
    return 3;
}

// 0 when the host has no preferred language; otherwise the same mapping as tovDeviceLocaleToLang,
// e.g. "fr-CA" gives 2.
int32_t userLanguage() {
    char language[32];
    if (!tov::host::deviceInfo().preferredLanguage(language, sizeof language))
        return 0;
    return tovDeviceLocaleToLang(language);
}

// The hash is taken of the copy in g_text, so an identifier longer than 63 characters hashes only
// its first 63.
int32_t uniqueIdHash() {
    // The identifier text is read through the shared buffer, at most 63 characters.
    tov::qa::strlcpy(g_text, tov::device::seam::uniqueId(), sizeof g_text);
    return nonZero(tov::qa::djb2(g_text));
}

// The returned pointer stays valid only until the next property call writes g_text; a null text
// reads as "".
const char *keep(const char *text) {
    tov::qa::strlcpy(g_text, text ? text : "", sizeof g_text);
    return g_text;
}

} // namespace

// Property numbers without a case, such as 3, 14 or 20, fall to the default, which records
// kErrorBadArgument and returns -1.
extern "C" int32_t tovDeviceGetInt(int32_t property) noexcept {
    using namespace tov::device;
    switch (property) {
    case 0:
        return 14;
    case 1:
        return 12000;
    case 2:
        return static_cast<int32_t>(deviceIdHash());
    case 4:
        return userLanguage();
    case 5:
        return g_tovDeviceGlobals.state.load();
    case 6:
        return kilobytesAsBytes(tov::host::deviceInfo().freeMemoryKb());
    case 7:
        return kilobytesAsBytes(tov::host::deviceInfo().totalMemoryKb());
    case 8:
        return architecture();
    case 9:
        return kApiVersion;
    case 10:
        // The level is scaled and truncated: 0.756 gives 75.
        return static_cast<int32_t>(tov::host::deviceInfo().batteryLevel() * 100.0f);
    case 11:
        return seam::key210MappedTo73() ? 1 : 0;
    case 12:
        return tov::host::deviceInfo().batteryCharging() ? 1 : 0;
    case 13:
        return static_cast<int32_t>(deviceFacts().osVersion);
    case 15:
        return __atomic_load_n(&g_tovDeviceGlobals.previousExitCode, __ATOMIC_RELAXED);
    case 16:
        return fpuClass();
    case 17:
    case 18:
        // The soft key's number is turned by the user orientation and taken modulo 4.
        return (seam::softKey(property) + tovDeviceGetUserOrientation()) % 4;
    case 19:
        return 0x70402;
    case 22:
        return 1;
    case 23:
        return 0;
    case 24:
        return seam::proximity();
    case 25:
        return uniqueIdHash();
    case 27:
        return 0;
    case 28:
        return tov::host::deviceInfo().physicalCpus();
    case 29:
        return kilobytes(tov::host::deviceInfo().totalMemoryKb());
    case 30:
        return kilobytes(tov::host::deviceInfo().freeMemoryKb());
    case 33:
        return static_cast<int32_t>(getpid());
    case 34:
        return 1;
    case 35:
        return -1;
    default:
        setError(kErrorBadArgument);
        return -1;
    }
}

extern "C" const char *tovDeviceGetString(int32_t property) noexcept {
    using namespace tov::device;
    switch (property) {
    case 0:
        // Strings 0 to 2 are the device facts' texts copied into g_text, so a test's facts show
        // here too.
        return keep(deviceFacts().osName);
    case 1:
        return keep(deviceFacts().deviceClass);
    case 2:
        return keep(deviceFacts().model);
    case 3:
    case 26:
        setError(kErrorNotSupported);
        return keep("");
    case 8:
        return keep(tovDeviceArchitectureToString(architecture()));
    case 9:
        return keep(kApiVersionText);
    case 13: {
        uint32_t version = deviceFacts().osVersion;
        // Built from the facts: the defaults ("IPHONE", 9 << 16 | 0) give "IPHONE 9.0".
        QaSnprintf(g_text, sizeof g_text, "%s %u.%u", deviceFacts().osName, version >> 16,
                   version & 0xFFFF);
        return g_text;
    }
    case 14:
        return keep("");
    case 19:
        return keep(tov::debug::kVersionText);
    case 20:
        // Written straight into g_text by the host query, bounded by its size.
        tov::host::deviceInfo().localeIdentifier(g_text, sizeof g_text);
        return g_text;
    case 21:
        tov::host::deviceInfo().deviceName(g_text, sizeof g_text);
        return g_text;
    case 25:
        return keep(seam::uniqueId());
    case 31:
        return keep(tov::host::deviceInfo().timeZone().current);
    case 36:
        return keep(tov::host::deviceInfo().timeZone().standard);
    case 37:
        return keep(tov::host::deviceInfo().timeZone().daylight);
    default:
        setError(kErrorBadArgument);
        return keep("");
    }
}

// Only the exit code can be set; any other property fails with kErrorBadArgument.
extern "C" tovResult tovDeviceSetInt(int32_t property, int32_t value) noexcept {
    if (property != TOV_DEVICE_EXIT_CODE) {
        setError(kErrorBadArgument);
        return TOV_RESULT_ERROR;
    }
    setExitCode(value);
    return TOV_RESULT_SUCCESS;
}

extern "C" void tovDeviceExit(int32_t code) noexcept {
    setExitCode(code);
    // Cancels the other threads and leaves the game's entry; a thread that is no game thread
    // at all has nothing to return to.
    tovThreadExit_internal(1, code);
    // Reached only when tovThreadExit_internal returns, with the same code already stored.
    std::exit(code);
}

extern "C" tovResult tovDeviceExecPushNext(const char *, const char *, const char *,
                                           const char *) noexcept {
    setError(kErrorNotSupported);
    return TOV_RESULT_ERROR;
}

// Both answer 1 without touching the reachability monitor, whose start and stop are
// networkMonitorStart and networkMonitorStop.
extern "C" uint8_t tovDeviceNetworkCheckStart(void) noexcept {
    return 1;
}
extern "C" uint8_t tovDeviceNetworkCheckStop(void) noexcept {
    return 1;
}

// Nothing dims the display on this host while the loader runs.
extern "C" void tovDeviceBacklightOn(void) noexcept {}

extern "C" int32_t tovDeviceVersionCheck(int32_t major, int32_t minor) noexcept {
    return tov::device::versionCheck(major, minor);
}

extern "C" const char *tovDeviceGetFullVersionString() noexcept {
    return kFullVersionString;
}

extern "C" int32_t tovDeviceGetUserOrientation() noexcept {
    return tov::device::seam::userOrientation();
}

extern "C" int32_t tovDeviceLocaleToLang(const char *text) noexcept {
    if (!text)
        return 0;
    // At most 15 characters are lowered and compared; the rest of a longer text is ignored.
    char lower[16];
    size_t n = 0;
    for (; n < sizeof lower - 1 && text[n]; ++n)
        lower[n] = static_cast<char>(QaTolower(static_cast<unsigned char>(text[n])));
    lower[n] = '\0';
    if (n < 2)
        return 0;
    // Any "zh" shorter than 5 characters, such as "zh" or "zh-c", is simplified Chinese.
    if (lower[0] == 'z' && lower[1] == 'h') {
        if (n < 5)
            return kChineseSimplified;
        // Skips the separator at index 2 whatever it is: "zh-Hant_TW" lowers to "zh-hant_tw", rest
        // is "hant_tw" and the answer is 25, while "zh_CN" gives 24.
        const char *rest = lower + 3;
        if (QaStrncmp(rest, "tw", 2) == 0 || QaStrncmp(rest, "cht", 3) == 0 ||
            QaStrncmp(rest, "hant", 4) == 0)
            return kChineseTraditional;
        return kChineseSimplified;
    }
    for (const LanguageCode &language : kLanguages)
        if (lower[0] == language.code[0] && lower[1] == language.code[1])
            return language.id;
    return 0;
}

// A screen with no idiom counts as a phone, so only a pad screen reads as not an iPhone.
extern "C" int32_t tovDeviceIsAnIPhone() noexcept {
    tov::host::Idiom idiom = tov::host::mainScreen().idiom;
    return idiom == tov::host::Idiom::Phone || idiom == tov::host::Idiom::None ? 1 : 0;
}

extern "C" int32_t tovDeviceIsAnIPad() noexcept {
    return tov::host::mainScreen().idiom == tov::host::Idiom::Pad ? 1 : 0;
}

// ---- Network-reachability monitor.

namespace tov::device {

namespace {

// Set and cleared only inside functions run on the UI thread; networkMonitorRunning reads it from
// any thread.
std::atomic<bool> g_monitorRunning{false};
std::atomic<NetworkEventSink> g_networkSink{nullptr};

void queueDeviceEvent(int32_t callbackId) {
    tovCallbacksEnqueue(TOV_DEVICE_ID_DEVICE, callbackId, nullptr, 0, nullptr, 0, nullptr, nullptr);
}

// A sink installed by a test receives the callback id in place of the device event queue.
void onReachabilityChange(bool reachable, void *) {
    int32_t callbackId = reachable ? kCallbackNetworkReachable : kCallbackNetworkUnreachable;
    NetworkEventSink sink = g_networkSink.load(std::memory_order_acquire);
    (sink ? sink : queueDeviceEvent)(callbackId);
}

// Runs function on the UI thread and waits for its answer.
bool onUiThread(tovWord (*function)()) {
    // A nonzero answer from the function counts as success.
    return tovThreadRunOnOSVA(reinterpret_cast<void *>(function), 0, 0, nullptr) != 0;
}

// Starting while already running answers 1 without starting the source a second time; a source
// that fails to start leaves the flag false.
tovWord startOnUiThread() {
    if (g_monitorRunning.load())
        return 1;
    if (!tov::host::reachabilitySource().start(onReachabilityChange, nullptr))
        return 0;
    g_monitorRunning.store(true);
    return 1;
}

// The exchange stops the source only when it was running, so a second stop does nothing; the 0
// answer makes onUiThread report false, which networkMonitorStop ignores.
tovWord stopOnUiThread() {
    if (g_monitorRunning.exchange(false))
        tov::host::reachabilitySource().stop();
    return 0;
}

} // namespace

bool networkMonitorStart() noexcept {
    return onUiThread(startOnUiThread);
}

void networkMonitorStop() noexcept {
    onUiThread(stopOnUiThread);
}

bool networkMonitorRunning() noexcept {
    return g_monitorRunning.load();
}

// Null restores queuing through the device event queue.
void setNetworkEventSinkForTest(NetworkEventSink sink) noexcept {
    g_networkSink.store(sink, std::memory_order_release);
}

} // namespace tov::device
