// The install-attribution extension. The service's answers arrive on the UI thread; each
// conversion result is copied into a record whose arrays and texts the game reads through the
// posted payload. A record stays allocated until a newer result has replaced it and its event
// is done with (delivered to every registered thread, dropped, or never queued for lack of a
// registration), so that an event still queued never points at freed texts and a replaced
// result nobody holds goes at once.
#include "extensions/attribution_a/attribution_a.h"

#include <atomic>
#include <mutex>
#include <string>

#include "config/config.h"
#include "host/attribution/attribution.h"
#include "qa/qa.h"
#include "tov/tov_debug.h"

namespace {

using tov::attribution_a::kBridge;
namespace tracker = tov::host::attribution::install;
using tov::host::attribution::Pairs;

constexpr char kValueTrue[] = "true";
constexpr int32_t kBecameActive = 101;
constexpr size_t kConfigText = 256;

struct Record {
    tovAppsFlyerConversionData data;
    uint64_t serial; // names the record to its event's completion
    bool current;    // the latest result
    bool done;       // its event's completion has run
    Record *next;
};

std::mutex g_recordsMutex;
Record *g_records = nullptr; // newest first
char *g_uid = nullptr;       // the last identifier handed out
std::atomic<bool> g_active{false};
uint64_t g_nextSerial = 1;

char *copyText(const char *text, size_t length) {
    auto *copy = static_cast<char *>(tovEdkMallocOS(length + 1, 0));
    if (copy) {
        QaMemcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

void freeRecord(Record *record) {
    tovAppsFlyerConversionData &data = record->data;
    for (int32_t i = 0; i < data.count; ++i) {
        if (data.keys)
            tovEdkFreeOS(data.keys[i]);
        if (data.values)
            tovEdkFreeOS(data.values[i]);
    }
    tovEdkFreeOS(data.keys);
    tovEdkFreeOS(data.values);
    tovEdkFreeOS(record);
}

// Frees the records that are neither current nor waiting for their event. Called with the
// mutex held.
void sweep() {
    Record **link = &g_records;
    while (Record *record = *link) {
        if (!record->current && record->done) {
            *link = record->next;
            freeRecord(record);
        } else {
            link = &record->next;
        }
    }
}

// The current record is replaced by a newer one (or by none at terminate).
void free_g_conversionData() {
    std::lock_guard<std::mutex> lock(g_recordsMutex);
    for (Record *record = g_records; record; record = record->next)
        record->current = false;
    sweep();
}

// The record's event is done with: the record may go once it is no longer current.
void onCallbackCompleted(uint32_t, int32_t, void *, void *, int32_t, void *completionUserData) {
    const auto serial = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(completionUserData));
    std::lock_guard<std::mutex> lock(g_recordsMutex);
    for (Record *record = g_records; record; record = record->next) {
        if (record->serial == serial) {
            record->done = true;
            break;
        }
    }
    sweep();
}

// Allocates the next record with room for count pairs; null when memory runs out.
Record *newRecord(int32_t count) {
    auto *record = static_cast<Record *>(tovEdkMallocOS(sizeof(Record), 0));
    if (!record)
        return nullptr;
    *record = {{nullptr, nullptr, 0}, 0, true, false, nullptr};
    if (count > 0) {
        const size_t bytes = static_cast<size_t>(count) * sizeof(char *);
        record->data.keys = static_cast<char **>(tovEdkMallocOS(bytes, 0));
        record->data.values = static_cast<char **>(tovEdkMallocOS(bytes, 0));
        if (!record->data.keys || !record->data.values) {
            freeRecord(record);
            return nullptr;
        }
        QaMemset(record->data.keys, 0, bytes);
        QaMemset(record->data.values, 0, bytes);
    }
    return record;
}

void postRecord(Record *record) {
    const tovAppsFlyerConversionData data = record->data;
    uint64_t serial;
    {
        std::lock_guard<std::mutex> lock(g_recordsMutex);
        serial = g_nextSerial++;
        record->serial = serial;
        record->next = g_records;
        g_records = record;
    }
    tov::bridge::PostOptions options;
    options.completion = onCallbackCompleted;
    options.completionUserData = reinterpret_cast<void *>(static_cast<uintptr_t>(serial));
    tov::bridge::post(kBridge, TOV_APPSFLYER_CALLBACK_CONVERSION_DATA, data, options);
}

std::string describe(const Pairs &data) {
    std::string text = "{";
    for (const auto &[key, value] : data)
        text += " " + key + " = " + value + ";";
    return text + " }";
}

// The delegate's two reports (UI thread).
void onConversionDataReceived(const Pairs &data) {
    if (!g_active.load())
        return;
    tovDebugOutputString(describe(data).c_str());
    free_g_conversionData();
    const int32_t count = data.size() > INT32_MAX ? INT32_MAX : static_cast<int32_t>(data.size());
    Record *record = newRecord(count);
    if (!record)
        return;
    for (int32_t i = 0; i < count; ++i) {
        const auto &[key, value] = data[static_cast<size_t>(i)];
        record->data.keys[i] = copyText(key.c_str(), key.size());
        record->data.values[i] = copyText(value.c_str(), value.size());
        if (!record->data.keys[i] || !record->data.values[i]) {
            record->data.count = i + 1;
            freeRecord(record);
            return;
        }
    }
    record->data.count = count;
    postRecord(record);
}

void onConversionDataRequestFailure(const std::string &error) {
    if (!g_active.load())
        return;
    tovDebugOutputString(error.c_str());
    free_g_conversionData();
    if (Record *record = newRecord(0))
        postRecord(record);
}

const tracker::ConversionListener kDelegate{onConversionDataReceived,
                                            onConversionDataRequestFailure};

// Device 200, event 101, on the UI thread.
int32_t applicationDidBecomeActiveCallback(void *, void *) {
    tracker::trackAppLaunch();
    return 0;
}

// A configured value of the group into out (kConfigText bytes, zeroed when absent). Read
// without recording an error: a missing key is an ordinary answer here.
void readSetting(const char *key, char *out) {
    QaMemset(out, 0, kConfigText);
    const char *text =
        tov::config::findText(tov::config::settingHash(tov::attribution_a::kConfigGroup, key));
    if (text)
        tov::qa::strlcpy(out, text, kConfigText);
}

const tov::bridge::StaticRegistration g_registration{tovAppsFlyerRegisterExt};

} // namespace

namespace tov::attribution_a {
int32_t recordsHeld() noexcept {
    std::lock_guard<std::mutex> lock(g_recordsMutex);
    int32_t count = 0;
    for (Record *record = g_records; record; record = record->next)
        ++count;
    return count;
}
} // namespace tov::attribution_a

extern "C" tovResult tovAppsFlyerStartSession_internal(const char *appId, const char *devKey,
                                                       const char *currencyCode, uint8_t https,
                                                       const char *customerUserId,
                                                       uint8_t autoStart) noexcept {
    char setting[kConfigText];
    if (autoStart) {
        readSetting("autoStart", setting);
        if (QaStrcmp(setting, kValueTrue) != 0)
            return TOV_RESULT_SUCCESS;
    }
    char configuredAppId[kConfigText], configuredDevKey[kConfigText];
    readSetting("appleAppId", configuredAppId);
    readSetting("devKey", configuredDevKey);
    readSetting("isHTTPS", setting);
    const bool httpsOn = QaStrcmp(setting, kValueTrue) == 0 || https != 0;
    if (!configuredAppId[0] && !appId)
        return TOV_RESULT_ERROR;
    if (!configuredDevKey[0] && !devKey)
        return TOV_RESULT_ERROR;
    tracker::setDevKey(devKey ? devKey : configuredDevKey);
    tracker::setAppId(appId ? appId : configuredAppId);
    if (httpsOn)
        tracker::setHttps(true);
    if (currencyCode)
        tracker::setCurrencyCode(currencyCode);
    if (customerUserId)
        tracker::setCustomerUserId(customerUserId);
    tracker::trackAppLaunch();
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovAppsFlyerRegister(int32_t callbackId, tovCallbackFn function,
                                          void *userData) noexcept {
    return tov::bridge::registerCallback(kBridge, callbackId, reinterpret_cast<void *>(function),
                                         userData);
}

extern "C" tovResult tovAppsFlyerUnRegister(int32_t callbackId, tovCallbackFn function) noexcept {
    return tov::bridge::unregisterCallback(kBridge, callbackId, reinterpret_cast<void *>(function));
}

extern "C" tovResult tovAppsFlyerStartSession(const char *appId, const char *devKey,
                                              const char *currencyCode, uint8_t https,
                                              const char *customerUserId) noexcept {
    return tov::bridge::runOnUI([=] {
        return tovAppsFlyerStartSession_internal(appId, devKey, currencyCode, https, customerUserId,
                                                 0);
    });
}

extern "C" void tovAppsFlyerSetHTTPS(uint8_t on) noexcept {
    tov::bridge::runOnUI([on] { tracker::setHttps(on != 0); });
}

extern "C" void tovAppsFlyerSetTrackingDisable(uint8_t disabled) noexcept {
    tov::bridge::runOnUI([disabled] { tracker::setTrackingDisabled(disabled != 0); });
}

extern "C" void tovAppsFlyerSetIsDebug(uint8_t debug) noexcept {
    tov::bridge::runOnUI([debug] { tracker::setDebug(debug != 0); });
}

extern "C" void tovAppsFlyerSetCurrencyCode(const char *currencyCode) noexcept {
    tov::bridge::runOnUI([currencyCode] {
        if (currencyCode)
            tracker::setCurrencyCode(currencyCode);
    });
}

extern "C" void tovAppsFlyerSetCustomerUserID(const char *customerUserId) noexcept {
    tov::bridge::runOnUI([customerUserId] {
        if (customerUserId)
            tracker::setCustomerUserId(customerUserId);
    });
}

extern "C" void tovAppsFlyerTrackEvent(const char *name, const char *value) noexcept {
    tov::bridge::runOnUI([name, value] {
        if (name)
            tracker::trackEvent(name, value ? value : "");
    });
}

extern "C" const char *getAppsFlyerUID(void) noexcept {
    return tov::bridge::runOnUI([]() -> const char * {
        const std::string uid = tracker::deviceId();
        tovEdkFreeOS(g_uid);
        g_uid = uid.empty() ? nullptr : copyText(uid.c_str(), uid.size());
        return g_uid;
    });
}

extern "C" void tovAppsFlyerLoadConversionData(void) noexcept {
    tov::bridge::runOnUI([] { tracker::loadConversionData(kDelegate); });
}

extern "C" int32_t tovAppsFlyerInit(void) noexcept {
    tovEdkFreeOS(g_uid);
    g_uid = nullptr;
    g_active.store(true);
    tov::bridge::onLifecycle(kBecameActive,
                             reinterpret_cast<void *>(applicationDidBecomeActiveCallback), nullptr);
    tovAppsFlyerStartSession_internal(nullptr, nullptr, nullptr, 0, nullptr, 1);
    return 0;
}

extern "C" void tovAppsFlyerTerminate(void) noexcept {
    g_active.store(false);
    tovEdkFreeOS(g_uid);
    g_uid = nullptr;
    // A record an event still holds goes with that event's completion, which runs at the latest
    // when the callback system stops.
    free_g_conversionData();
    tovEdkCallbacksUnRegister(
        tov::bridge::kLifecycleGroup, tov::bridge::kLifecycleCount, kBecameActive,
        reinterpret_cast<void *>(applicationDidBecomeActiveCallback), nullptr);
}

extern "C" void tovAppsFlyerRegisterExt(void) noexcept {
    using tov::bridge::entry;
    const tovWord table[] = {
        entry(tovAppsFlyerRegister),           entry(tovAppsFlyerUnRegister),
        entry(tovAppsFlyerStartSession),       entry(tovAppsFlyerSetHTTPS),
        entry(tovAppsFlyerSetTrackingDisable), entry(tovAppsFlyerSetIsDebug),
        entry(tovAppsFlyerSetCurrencyCode),    entry(tovAppsFlyerSetCustomerUserID),
        entry(tovAppsFlyerTrackEvent),         entry(getAppsFlyerUID),
        entry(tovAppsFlyerLoadConversionData),
    };
    tov::bridge::registerTable(kBridge.name, table, tovAppsFlyerInit, tovAppsFlyerTerminate);
}
