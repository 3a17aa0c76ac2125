// The attribution services' local stand-ins.
#include "host/attribution/attribution.h"

#include <deque>
#include <mutex>

#include "host/identity/identity.h"
#include "host/runloop/runloop.h"
#include "host/standin/standin.h"

namespace tov::host::attribution {

namespace {

struct State {
    std::mutex mutex;
    standin::Journal<fake::Call> journal;
    std::string devKey, conversionKey;
    std::string deviceId;
    std::deque<fake::ConversionOutcome> conversions;
    Pairs conversionData = fake::defaultConversionData();
    std::deque<fake::TrackOutcome> tracks;
    // The default failure reported by Failed track outcomes; reset restores the same values, so
    // the two places must change together.
    event::Failure failure{true, 400, "Bad request", ""};
    // All null: tracker reports made while no delegate is set are dropped in answerTrack.
    event::Delegate delegate{nullptr, nullptr, nullptr};
    std::vector<event::Item> lastItems;
};

// Function-local static: built on the first call from any thread, with initialisation serialised
// by the language, and never destroyed before exit.
State &state() {
    static State s;
    return s;
}

using standin::later;
using standin::number;
using standin::text;

// Every public call writes exactly one journal entry through here; callers that receive a key pass
// no detail, so keys never reach the journal.
void note(Service service, const char *verb, std::string detail = {}) {
    state().journal.add({service, verb, std::move(detail)});
}

// The event tracker's answer to one request, reported to the delegate of the moment.
void answerTrack() {
    // The outcome is taken now, under the lock, so scripted outcomes are consumed in request order
    // even though the reports run later.
    State &s = state();
    fake::TrackOutcome outcome;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Takes the head of the script, or Tracked once it is used up. Example: after
        // scriptTracks({Failed}), the first trackUpdate reports failed and the second reports
        // succeeded.
        outcome = standin::next(s.tracks, fake::TrackOutcome::Tracked);
    }
    // Only the outcome is captured; the delegate and failure are read when the report runs, so a
    // delegate set or removed in between is the one that receives it.
    later([outcome] {
        State &st = state();
        event::Delegate delegate;
        event::Failure failure;
        {
            // Copied under the lock and called after it is released, so a delegate that calls back
            // into this module (setDelegate, for example) does not block on the non-recursive
            // mutex.
            std::lock_guard<std::mutex> lock(st.mutex);
            delegate = st.delegate;
            failure = st.failure;
        }
        if (outcome == fake::TrackOutcome::Tracked) {
            if (delegate.succeeded)
                delegate.succeeded(delegate.context, "{\"success\":true}");
        } else if (delegate.failed) {
            delegate.failed(delegate.context, failure);
        }
    });
}

} // namespace

namespace install {

void setDevKey(const char *key) noexcept {
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // Null becomes an empty key; fake::key then returns "".
        state().devKey = key ? key : "";
    }
    note(Service::Install, "setDevKey");
}
void setAppId(const char *appId) noexcept {
    note(Service::Install, "setAppId", text(appId));
}
void setHttps(bool on) noexcept {
    note(Service::Install, "setHttps", on ? "1" : "0");
}
void setTrackingDisabled(bool disabled) noexcept {
    note(Service::Install, "setTrackingDisabled", disabled ? "1" : "0");
}
void setDebug(bool on) noexcept {
    note(Service::Install, "setDebug", on ? "1" : "0");
}
void setCurrencyCode(const char *code) noexcept {
    note(Service::Install, "setCurrencyCode", text(code));
}
void setCustomerUserId(const char *id) noexcept {
    note(Service::Install, "setCustomerUserId", text(id));
}
void trackAppLaunch() noexcept {
    note(Service::Install, "trackAppLaunch");
}
void trackEvent(const char *name, const char *value) noexcept {
    note(Service::Install, "trackEvent", text(name) + "=" + text(value));
}

// The identifier is created on the first call and kept until reset.
std::string deviceId() noexcept {
    note(Service::Install, "deviceId");
    State &s = state();
    // Holding the lock across generation makes two threads racing on the first call both get the
    // same identifier.
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.deviceId.empty()) {
        // One extra byte for the terminator that newUuidText writes.
        char uuid[identity::kUuidTextLength + 1];
        identity::newUuidText(uuid);
        s.deviceId = uuid;
    }
    return s.deviceId;
}

void loadConversionData(const ConversionListener &listener) noexcept {
    note(Service::Install, "loadConversionData");
    State &s = state();
    fake::ConversionOutcome outcome;
    Pairs data;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Example: after scriptConversion({Failed, NoAnswer}), the first load reports failed, the
        // second is never answered and the third receives the conversion data.
        outcome = standin::next(s.conversions, fake::ConversionOutcome::Data);
        // The data is copied at request time, so a setConversionData made before the answer
        // arrives does not change it.
        data = s.conversionData;
    }
    // Nothing is scheduled, so neither listener function ever runs for this request.
    if (outcome == fake::ConversionOutcome::NoAnswer)
        return;
    // The listener is captured by value, so the caller's object need not outlive this call.
    later([listener, outcome, data] {
        if (outcome == fake::ConversionOutcome::Data) {
            if (listener.received)
                listener.received(data);
        } else if (listener.failed) {
            listener.failed("The conversion data could not be loaded.");
        }
    });
}

} // namespace install

namespace event {

void setDelegate(const Delegate *delegate) noexcept {
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // The delegate's contents are copied, so the pointer passed in need not stay valid after
        // the call.
        state().delegate = delegate ? *delegate : Delegate{nullptr, nullptr, nullptr};
    }
    note(Service::Event, "setDelegate", delegate ? "set" : "none");
}

void start(const char *advertiserId, const char *conversionKey) noexcept {
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // The conversion key is kept for fake::key, but only the advertiser id goes into the
        // journal.
        state().conversionKey = conversionKey ? conversionKey : "";
    }
    note(Service::Event, "start", text(advertiserId));
}

void trackInstall(const char *referenceId) noexcept {
    note(Service::Event, "trackInstall", referenceId ? referenceId : "");
    answerTrack();
}

void trackUpdate() noexcept {
    note(Service::Event, "trackUpdate");
    answerTrack();
}

void trackAction(const char *event, bool isId, const char *referenceId) noexcept {
    note(Service::Event, "trackAction",
         text(event) + (isId ? " id" : " name") + " ref=" + text(referenceId));
    answerTrack();
}

void trackAction(const char *event, bool isId, float revenue, const char *currency) noexcept {
    note(Service::Event, "trackAction",
         text(event) + (isId ? " id" : " name") + " revenue=" + number(revenue) + " " +
             text(currency));
    answerTrack();
}

void trackAction(const char *event, bool isId, const std::vector<Item> &items,
                 const char *referenceId, float revenue, const char *currency,
                 int32_t transactionState, const std::string &receipt) noexcept {
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // Items are stored whole for fake::lastItems; the journal records only their count.
        state().lastItems = items;
    }
    note(Service::Event, "trackActionWithItems",
         text(event) + (isId ? " id" : " name") + " items=" + std::to_string(items.size()) +
             " ref=" + text(referenceId) + " revenue=" + number(revenue) + " " + text(currency) +
             " state=" + std::to_string(transactionState) + " receipt=" + receipt);
    answerTrack();
}

void set(const char *name, const std::string &value) noexcept {
    note(Service::Event, "set", text(name) + "=" + value);
}

void set(const char *name, double value) noexcept {
    set(name, number(value));
}

void startAppToAppTracking(const char *targetAppId, const char *advertiserId, const char *offerId,
                           const char *publisherId, bool redirect) noexcept {
    note(Service::Event, "startAppToAppTracking",
         text(targetAppId) + " " + text(advertiserId) + " " + text(offerId) + " " +
             text(publisherId) + (redirect ? " redirect" : ""));
}

std::string sdkParameters() noexcept {
    note(Service::Event, "sdkParameters");
    return "{\"sdk\":\"local\"}";
}

} // namespace event

namespace fake {

// Replaces whatever is left of an earlier script rather than appending to it.
void scriptConversion(const std::vector<ConversionOutcome> &outcomes) noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().conversions.assign(outcomes.begin(), outcomes.end());
}

void setConversionData(const Pairs &data) noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().conversionData = data;
}

Pairs defaultConversionData() noexcept {
    return {{"install_status", "organic"}};
}

void scriptTracks(const std::vector<TrackOutcome> &outcomes) noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().tracks.assign(outcomes.begin(), outcomes.end());
}

void setFailure(const event::Failure &failure) noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().failure = failure;
}

std::vector<Call> journal() noexcept {
    return state().journal.calls();
}

std::string key(Service service) noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Any service other than Install reads the event tracker's conversion key.
    return service == Service::Install ? state().devKey : state().conversionKey;
}

std::vector<event::Item> lastItems() noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().lastItems;
}

void *delegateContext() noexcept {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().delegate.context;
}

// Restores the same values as State's initialisers. Track reports already scheduled still run, but
// they read the cleared delegate and are dropped; scheduled conversion answers still reach the
// listeners they captured.
void reset() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.journal.clear();
    s.devKey.clear();
    s.conversionKey.clear();
    s.deviceId.clear();
    s.conversions.clear();
    s.conversionData = defaultConversionData();
    s.tracks.clear();
    s.failure = {true, 400, "Bad request", ""};
    s.delegate = {nullptr, nullptr, nullptr};
    s.lastItems.clear();
}

} // namespace fake

} // namespace tov::host::attribution
