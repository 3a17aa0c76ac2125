// The install and event attribution extension. Every entry runs on the UI thread, writes its
// trace line and hands its values to the event tracker. Identifiers of the user and the device
// and the purchase receipt are written to the log as "(hidden)": the log is readable by anyone
// who can read the system's diagnostics.
#include "extensions/attribution_b/attribution_b.h"

#include <cstring>
#include <vector>

#include "host/attribution/attribution.h"
#include "qa/qa.h"
#include "tov/tov_debug.h"

namespace {

namespace tracker = tov::host::attribution::event;
using tov::attribution_b::floatFromText;

// Logged when either start argument is null; the tracker is then not started.
constexpr char kStartError[] =
    "MAT Error! MAT Advertiser ID and MAT Conversion Key cannot be NULL.";
// Printed in place of device and user identifiers and the purchase receipt, so the trace line
// shows that a value was passed without showing the value.
constexpr char kHidden[] = "(hidden)";
// Size of the stack buffer each trace line is formatted into.
constexpr size_t kLine = 512;

// The extension's one delegate object: kept by MATSetDelegate(true) or made anew by each
// itemised action; the previous one goes when it is replaced.
struct MATSDKDelegate {
    // The record the tracker is handed: success hook, failure hook and a context that
    // replaceDelegate points back at the owning object.
    tracker::Delegate hooks;
};
// Owned by this file. It is null until MATSetDelegate(1) or an itemised action makes one, and it
// is only read or replaced inside UI-thread bodies.
MATSDKDelegate *g_delegate = nullptr;

// Gives every %s argument a printable text, so a null pointer is never passed to the formatter.
const char *orNull(const char *text) {
    return text ? text : "(null)";
}

// The format attribute lets the compiler check each call's arguments against its format string.
void logLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char *format, ...) {
    char line[kLine];
    va_list arguments;
    va_start(arguments, format);
    QaVsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    tovDebugOutputString(line);
}

// Item text fields may fill their whole width with no terminator. strnlen stops the read at
// TOV_MAT_TEXT_FIELD bytes, so a name that uses every byte is still copied whole.
std::string field(const char *text) {
    return std::string(text, strnlen(text, TOV_MAT_TEXT_FIELD));
}

void succeeded(void *, const std::string &data) {
    std::string ascii;
    for (unsigned char c : data)
        ascii += c < 0x80 ? static_cast<char>(c) : '?';
    tovDebugOutputString(ascii.c_str());
}

// The failure hook writes the failure as the one-line JSON object built by failureJson.
void failed(void *, const tracker::Failure &failure) {
    tovDebugOutputString(tov::attribution_b::failureJson(failure.hasError, failure.code,
                                                         failure.description, failure.failedUrl)
                             .c_str());
}

// Replaces the delegate with a new one (or none) and hands it to the tracker.
void replaceDelegate(bool makeNew) {
    // The old delegate is deleted only after the tracker has been given its replacement. The
    // tracker therefore never holds hooks that were already freed.
    MATSDKDelegate *old = g_delegate;
    // The context starts null and is filled in just below, once the object's address is known.
    g_delegate = makeNew ? new MATSDKDelegate{{succeeded, failed, nullptr}} : nullptr;
    if (g_delegate) {
        g_delegate->hooks.context = g_delegate;
        tracker::setDelegate(&g_delegate->hooks);
    } else {
        tracker::setDelegate(nullptr);
    }
    delete old;
}

// A null value is sent as an empty text rather than skipped.
void setText(const char *name, const char *value) {
    tracker::set(name, value ? value : "");
}

// Flags travel as text: any nonzero byte is sent as "1", and zero is sent as "0".
void setFlag(const char *name, uint8_t on) {
    tracker::set(name, on ? "1" : "0");
}

// Integer settings such as age and gender are widened to double on the way to the tracker.
void setNumber(const char *name, double value) {
    tracker::set(name, value);
}

void appendEscaped(std::string &out, const std::string &text) {
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            QaSnprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
}

// Entries 27 and 28: a valid UUID text is handed over; anything else sets nothing.
void setUuid(const char *name, const char *text) {
    if (tov::attribution_b::isUuidText(text))
        tracker::set(name, text);
}

// Built when this file's statics are constructed, with tovMATSDKRegisterExt as the function that
// registers the entry table.
const tov::bridge::StaticRegistration g_registration{tovMATSDKRegisterExt};

} // namespace

namespace tov::attribution_b {

// Parses the leading number with the qa strtod and ignores the rest, so "12.5abc" gives 12.5f. The
// double is narrowed to float.
float floatFromText(const char *text) noexcept {
    if (!text)
        return 0.0f;
    return static_cast<float>(tov::qa::strtod(text, nullptr));
}

bool isUuidText(const char *text) noexcept {
    // Only exactly 36 characters can match the 8-4-4-4-12 layout.
    if (!text || QaStrlen(text) != 36)
        return false;
    for (int i = 0; i < 36; ++i) {
        const char c = text[i];
        // Positions 8, 13, 18 and 23 must be '-'. Every other position must be a hexadecimal digit
        // of either case.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex)
            return false;
    }
    return true;
}

// All three keys are always written. Without an error each value is empty, giving
// {"code":"","localizedDescription":"","failedURL":""}. With an error the code is quoted as text,
// so -1009 becomes "-1009".
std::string failureJson(bool hasError, int32_t code, const std::string &description,
                        const std::string &failedUrl) {
    std::string json = "{\"code\":\"";
    if (hasError)
        json += std::to_string(code);
    json += "\",\"localizedDescription\":\"";
    if (hasError)
        appendEscaped(json, description);
    json += "\",\"failedURL\":\"";
    if (hasError)
        appendEscaped(json, failedUrl);
    return json + "\"}";
}

} // namespace tov::attribution_b

// The null check runs inside the UI-thread body. If either value is null, only kStartError is
// logged.
extern "C" void MATStartMobileAppTracker(const char *advertiserId,
                                         const char *conversionKey) noexcept {
    tov::bridge::runOnUI([=] {
        tovDebugOutputString("Native: Starting MAT");
        if (!advertiserId || !conversionKey) {
            tovDebugOutputString(kStartError);
            return;
        }
        tracker::start(advertiserId, conversionKey);
    });
}

// Tracks an install with a null reference id; MATTrackInstallWithReferenceId passes one through.
extern "C" void MATTrackInstall(void) noexcept {
    tov::bridge::runOnUI([] {
        tovDebugOutputString("Native: trackInstall");
        tracker::trackInstall(nullptr);
    });
}

extern "C" void MATTrackUpdate(void) noexcept {
    tov::bridge::runOnUI([] {
        tovDebugOutputString("Native: trackUdpate");
        tracker::trackUpdate();
    });
}

extern "C" void MATTrackInstallWithReferenceId(const char *referenceId) noexcept {
    tov::bridge::runOnUI([=] {
        // A null reference id is logged as "(null)" and still passed to the tracker as null.
        logLine("Native: trackInstallWithRef: %s", orNull(referenceId));
        tracker::trackInstall(referenceId);
    });
}

// A nonzero isId tells the tracker that event is an id rather than a name.
extern "C" void MATTrackActionForEventIdOrName(const char *event, uint8_t isId,
                                               const char *referenceId) noexcept {
    tov::bridge::runOnUI([=] {
        tovDebugOutputString("Native: MATTrackActionForEventIdOrName");
        tracker::trackAction(event, isId != 0, referenceId);
    });
}

// The last text argument is accepted but not used. A null receipt is sent as an empty text.
extern "C" void MATTrackActionForEventIdOrNameItems(const char *event, uint8_t isId,
                                                    const MATArray *items, const char *referenceId,
                                                    const char *revenue, const char *currencyCode,
                                                    uint8_t transactionState, const char *receipt,
                                                    const char *) noexcept {
    tov::bridge::runOnUI([=] {
        // A missing item list counts as an empty one.
        const uint32_t count = items && items->items ? items->count : 0;
        tovDebugOutputString("Native: trackActionForEventIdOrNameItems");
        logLine("eventName        = %s", orNull(event));
        logLine("refId            = %s", orNull(referenceId));
        logLine("revenueAmount    = %s", orNull(revenue));
        logLine("transactionState = %i", transactionState);
        logLine("currCode         = %s", orNull(currencyCode));
        logLine("receipt          = %s", receipt ? kHidden : "(null)");
        // The count is cast to int so that it matches the %i conversion.
        logLine("MATSDK events array: %i", static_cast<int>(count));
        std::vector<tracker::Item> list;
        for (uint32_t i = 0; i < count; ++i) {
            // Items are only read below count, and count is zero whenever the list or its item
            // pointer is null.
            const MATItem &item = items->items[i];
            // Unit price and revenue are parsed from their bounded text, so a blank or non-numeric
            // field becomes 0. The attributes are filled in by the loop below.
            tracker::Item entry{field(item.name),
                                floatFromText(field(item.unitPrice).c_str()),
                                item.quantity,
                                floatFromText(field(item.revenue).c_str()),
                                {}};
            for (int a = 0; a < TOV_MAT_ITEM_ATTRIBUTES; ++a)
                entry.attributes[a] = field(item.attributes[a]);
            // The trace shows the raw unit price and revenue texts rather than the parsed numbers.
            logLine("Item name = %s, unitPrice = %s, quantity = %i, revenue = %s, attribute1 = %s, "
                    "attribute2 = %s, attribute3 = %s, attribute4 = %s, attribute5 = %s",
                    entry.name.c_str(), field(item.unitPrice).c_str(), item.quantity,
                    field(item.revenue).c_str(), entry.attributes[0].c_str(),
                    entry.attributes[1].c_str(), entry.attributes[2].c_str(),
                    entry.attributes[3].c_str(), entry.attributes[4].c_str());
            list.push_back(std::move(entry));
        }
        // Every itemised action installs a fresh delegate, replacing any kept by MATSetDelegate.
        // Reports for this action arrive through the new object.
        replaceDelegate(true);
        // The revenue text is parsed the same way as the item fields, so a null revenue is sent as
        // 0.
        tracker::trackAction(event, isId != 0, list, referenceId, floatFromText(revenue),
                             currencyCode, transactionState, receipt ? receipt : "");
    });
}

extern "C" void MATTrackAction(const char *event, uint8_t isId, const char *revenue,
                               const char *currencyCode) noexcept {
    tov::bridge::runOnUI([=] {
        tovDebugOutputString("Native: MATTrackAction");
        // The plain action sends no items, and a null or non-numeric revenue becomes 0.
        tracker::trackAction(event, isId != 0, floatFromText(revenue), currencyCode);
    });
}

// The setters: a trace line (value, or "(hidden)" for an identifier), then the tracker.
#define TOV_MAT_TEXT_SETTER(entry, name, format, shown)                                            \
    extern "C" void entry(const char *text) noexcept {                                             \
        tov::bridge::runOnUI([=] {                                                                 \
            logLine(format, shown);                                                                \
            setText(name, text);                                                                   \
        });                                                                                        \
    }
// The raw byte is logged, so on=2 logs 2 while setFlag sends "1".
#define TOV_MAT_FLAG_SETTER(entry, name, format)                                                   \
    extern "C" void entry(uint8_t on) noexcept {                                                   \
        tov::bridge::runOnUI([=] {                                                                 \
            logLine(format, on);                                                                   \
            setFlag(name, on);                                                                     \
        });                                                                                        \
    }

// Each setter passes its quoted key name to the tracker. Null text is logged as "(null)", unless
// the setter shows kHidden, and is sent as an empty value.
TOV_MAT_TEXT_SETTER(MATSetPackageName, "packageName", "Native: setPackageName = %s", orNull(text))
TOV_MAT_TEXT_SETTER(MATSetCurrencyCode, "currencyCode", "Native: setCurrencyCode = %s",
                    orNull(text))
TOV_MAT_TEXT_SETTER(MATSetOpenDeviceIdentifier, "openDeviceIdentifier",
                    "Native: setOpenDeviceIdentifier = %s", kHidden)
TOV_MAT_TEXT_SETTER(MATSetUIID, "uiid", "Native: setUIID = %s", kHidden)
TOV_MAT_TEXT_SETTER(MATSetUserId, "userId", "Native: setUserId = %s", kHidden)
TOV_MAT_TEXT_SETTER(MATSetSiteId, "siteId", "Native: setSiteId = %s", orNull(text))
TOV_MAT_TEXT_SETTER(MATSetTRUSTeId, "trusteId", "Native: setTRUSTeId = %s", orNull(text))
TOV_MAT_TEXT_SETTER(MATSetMACAddress, "macAddress", "Native: setMacAddress = %s", kHidden)
TOV_MAT_TEXT_SETTER(MATSetODIN1, "odin1", "Native: setODIN1: %s", kHidden)
TOV_MAT_TEXT_SETTER(MATSetRedirectUrl, "redirectUrl", "Native: setRedirectUrl = %s", orNull(text))

TOV_MAT_FLAG_SETTER(MATSetAppAdTracking, "appAdTracking", "Native: setAppAdTracking: %d")
TOV_MAT_FLAG_SETTER(MATSetJailbroken, "jailbroken", "Native: setJailbroken: %d")
TOV_MAT_FLAG_SETTER(MATSetShouldAutoDetectJailbroken, "shouldAutoDetectJailbroken",
                    "Native: setShouldAutoDetectJailbroken: %d")
TOV_MAT_FLAG_SETTER(MATSetUseCookieTracking, "useCookieTracking",
                    "Native: setUseCookieTracking: %d")
TOV_MAT_FLAG_SETTER(MATSetShouldAutoGenerateAppleVendorIdentifier,
                    "shouldAutoGenerateVendorIdentifier",
                    "Native: setShouldAutoGenerateAppleVendorIdentifier: %d")
TOV_MAT_FLAG_SETTER(MATSetShouldAutoGenerateAppleAdvertisingIdentifier,
                    "shouldAutoGenerateAdvertisingIdentifier",
                    "Native: setShouldAutoGenerateAppleAdvertisingIdentifier: %d")
TOV_MAT_FLAG_SETTER(MATSetDebugMode, "debugMode", "Native: setDebug mode = %d")
TOV_MAT_FLAG_SETTER(MATSetAllowDuplicates, "allowDuplicates", "Native: setAllowDuplicates: %d")

extern "C" void MATSetRevenue(const char *) noexcept {
    tov::bridge::runOnUI([] {});
}

// Zero drops the delegate. A nonzero value keeps an existing delegate, including one made by an
// itemised action, and only makes one when there is none.
extern "C" void MATSetDelegate(uint8_t on) noexcept {
    tov::bridge::runOnUI([=] {
        logLine("Native: setDelegate = %d", on);
        if (!on)
            replaceDelegate(false);
        else if (!g_delegate)
            replaceDelegate(true);
    });
}

extern "C" void MATSetAge(int32_t age) noexcept {
    tov::bridge::runOnUI([=] {
        logLine("Native: setAge = %d", age);
        // The age goes to the tracker under the "age" key as a number, not as text.
        setNumber("age", age);
    });
}

extern "C" void MATSetGender(int32_t gender) noexcept {
    tov::bridge::runOnUI([=] {
        logLine("Native: setGender = %d", gender);
        setNumber("gender", gender);
    });
}

// Each coordinate is parsed on its own. ("1.5", null, "x") sends latitude 1.5, longitude 0 and
// altitude 0.
extern "C" void MATSetLocation(const char *latitude, const char *longitude,
                               const char *altitude) noexcept {
    tov::bridge::runOnUI([=] {
        logLine("Native: setLocation = %s, %s, %s", orNull(latitude), orNull(longitude),
                orNull(altitude));
        setNumber("latitude", floatFromText(latitude));
        setNumber("longitude", floatFromText(longitude));
        setNumber("altitude", floatFromText(altitude));
    });
}

extern "C" void MATStartAppToAppTracking(const char *targetAppId, const char *advertiserId,
                                         const char *offerId, const char *publisherId,
                                         uint8_t redirect) noexcept {
    tov::bridge::runOnUI([=] {
        logLine("Native: startAppToAppTracking: %s, %s, %s, %s, %d", orNull(targetAppId),
                orNull(advertiserId), orNull(offerId), orNull(publisherId), redirect);
        // Any nonzero redirect byte becomes true.
        tracker::startAppToAppTracking(targetAppId, advertiserId, offerId, publisherId,
                                       redirect != 0);
    });
}

extern "C" void MATSetAppleAdvertisingIdentifier(const char *uuid) noexcept {
    tov::bridge::runOnUI([=] {
        logLine("Native: setAppleAdvertisingIdentifier: %s", kHidden);
        // Only a well-formed UUID text is handed over. Otherwise no set call is made and the
        // tracker keeps whatever value it had.
        setUuid("advertisingIdentifier", uuid);
    });
}

extern "C" void MATSetAppleVendorIdentifier(const char *uuid) noexcept {
    tov::bridge::runOnUI([=] {
        logLine("Native: setAppleVendorIdentifier: %s", kHidden);
        setUuid("vendorIdentifier", uuid);
    });
}

// The tracker's parameter text is only logged, cut to the trace-line buffer; nothing is returned
// to the caller.
extern "C" void MATSDKParameters(void) noexcept {
    tov::bridge::runOnUI(
        [] { logLine("Native: get SDK data parameters = %s", tracker::sdkParameters().c_str()); });
}

// Has nothing to set up and returns 0 every time; the delegate is made later, on demand.
extern "C" int32_t tovMATSDKInit(void) noexcept {
    return 0;
}

extern "C" void tovMATSDKTerminate(void) noexcept {}

// Entries are handed to the registry in this array order, so each function's position in the table
// is its index there.
extern "C" void tovMATSDKRegisterExt(void) noexcept {
    using tov::bridge::entry;
    const tovWord table[] = {
        entry(MATStartMobileAppTracker),
        entry(MATTrackInstall),
        entry(MATTrackUpdate),
        entry(MATTrackInstallWithReferenceId),
        entry(MATTrackActionForEventIdOrName),
        entry(MATTrackActionForEventIdOrNameItems),
        entry(MATTrackAction),
        entry(MATSetPackageName),
        entry(MATSetCurrencyCode),
        entry(MATSetOpenDeviceIdentifier),
        entry(MATSetUIID),
        entry(MATSetUserId),
        entry(MATSetRevenue),
        entry(MATSetSiteId),
        entry(MATSetTRUSTeId),
        entry(MATSetAppAdTracking),
        entry(MATSetDelegate),
        entry(MATSetJailbroken),
        entry(MATSetShouldAutoDetectJailbroken),
        entry(MATSetMACAddress),
        entry(MATSetODIN1),
        entry(MATSetUseCookieTracking),
        entry(MATSetAge),
        entry(MATSetGender),
        entry(MATSetLocation),
        entry(MATStartAppToAppTracking),
        entry(MATSetRedirectUrl),
        entry(MATSetAppleAdvertisingIdentifier),
        entry(MATSetAppleVendorIdentifier),
        entry(MATSetShouldAutoGenerateAppleVendorIdentifier),
        entry(MATSetShouldAutoGenerateAppleAdvertisingIdentifier),
        entry(MATSDKParameters),
        entry(MATSetDebugMode),
        entry(MATSetAllowDuplicates),
    };
    // Registers the table under the bridge name "tovMATSDK", with this file's init and terminate
    // functions.
    tov::bridge::registerTable(tov::attribution_b::kBridge.name, table, tovMATSDKInit,
                               tovMATSDKTerminate);
}
