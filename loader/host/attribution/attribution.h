// Attribution services as the attribution bridges use them: an install tracker (sessions,
// launches, in-app events, the install's conversion data, its own device identifier) and an
// event tracker (installs, updates and actions with revenue and items, user and device
// settings, success and failure reports to a delegate). No client of either service exists on
// this host, so each is a local stand-in: it keeps what it was given, writes a journal of the
// calls, and answers requests with scripted outcomes that it reports later from the UI run loop,
// as the service's delegate calls would arrive.
//
// Every function may be called from any thread; listeners run on the UI thread only. Keys
// handed to a service are kept (tests read them through fake::key) but never written to the
// journal or a log.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tov::host::attribution {

enum class Service : uint8_t { Install, Event };

// One key and value of the install's conversion data, the value written as text.
using Pairs = std::vector<std::pair<std::string, std::string>>;

namespace install {

void setDevKey(const char *key) noexcept;
void setAppId(const char *appId) noexcept;
void setHttps(bool on) noexcept;
void setTrackingDisabled(bool disabled) noexcept;
void setDebug(bool on) noexcept;
void setCurrencyCode(const char *code) noexcept;
void setCustomerUserId(const char *id) noexcept;
void trackAppLaunch() noexcept;
void trackEvent(const char *name, const char *value) noexcept;
// The service's identifier of this device: the same text for the whole run.
std::string deviceId() noexcept;

// Receives the answer to loadConversionData on the UI thread: the data, or a failure with the
// service's error text.
struct ConversionListener {
    void (*received)(const Pairs &data);
    void (*failed)(const std::string &error);
};
void loadConversionData(const ConversionListener &listener) noexcept;

} // namespace install

namespace event {

struct Item {
    std::string name;
    float unitPrice;
    int32_t quantity;
    float revenue;
    std::string attributes[5];
};

// The tracker's reports on the UI thread: the server's answer text, or a failure with the
// error's code, description and failing address (hasError false: no error object was given).
struct Failure {
    bool hasError;
    int32_t code;
    std::string description;
    std::string failedUrl;
};
struct Delegate {
    void (*succeeded)(void *context, const std::string &data);
    void (*failed)(void *context, const Failure &failure);
    void *context;
};
// Null removes the delegate; reports of requests made without one are dropped.
void setDelegate(const Delegate *delegate) noexcept;

void start(const char *advertiserId, const char *conversionKey) noexcept;
void trackInstall(const char *referenceId) noexcept;
void trackUpdate() noexcept;
void trackAction(const char *event, bool isId, const char *referenceId) noexcept;
void trackAction(const char *event, bool isId, float revenue, const char *currency) noexcept;
void trackAction(const char *event, bool isId, const std::vector<Item> &items,
                 const char *referenceId, float revenue, const char *currency,
                 int32_t transactionState, const std::string &receipt) noexcept;
// A setting the tracker sends with each event (name as the setter names it, value as text).
void set(const char *name, const std::string &value) noexcept;
void set(const char *name, double value) noexcept;
void startAppToAppTracking(const char *targetAppId, const char *advertiserId, const char *offerId,
                           const char *publisherId, bool redirect) noexcept;
// The data parameters the tracker sends, as one text.
std::string sdkParameters() noexcept;

} // namespace event

namespace fake {

// Outcome of the next conversion-data requests, in order, then the default (Data with
// defaultConversionData()). NoAnswer leaves the request unanswered.
enum class ConversionOutcome : uint8_t { Data, Failed, NoAnswer };
void scriptConversion(const std::vector<ConversionOutcome> &outcomes) noexcept;
void setConversionData(const Pairs &data) noexcept;
Pairs defaultConversionData() noexcept;

// Outcome of the next event-tracker requests, in order, then Tracked.
enum class TrackOutcome : uint8_t { Tracked, Failed };
void scriptTracks(const std::vector<TrackOutcome> &outcomes) noexcept;
// What a failure reports (the default: code 400, "Bad request", an empty address).
void setFailure(const event::Failure &failure) noexcept;

// One call a service was given; detail lists its arguments (never a key).
struct Call {
    Service service;
    std::string verb;
    std::string detail;
};
std::vector<Call> journal() noexcept;
// The key a service was last given: the install tracker's dev key, the event tracker's
// conversion key ("" for none).
std::string key(Service service) noexcept;
// The items of the last itemised action.
std::vector<event::Item> lastItems() noexcept;
// The event tracker's delegate as last set (context null: none).
void *delegateContext() noexcept;

// Everything back to the start.
void reset() noexcept;

} // namespace fake

} // namespace tov::host::attribution
