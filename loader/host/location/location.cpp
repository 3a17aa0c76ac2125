// The location manager in use and the headless one, which delivers scripted reports.
#include "host/location/location.h"

#include <mutex>

#include "host/installed/installed.h"

namespace tov::host {

namespace {

// One mutex guards every field. Delegates are always called after the lock is released, so a
// delegate may call back into the manager without deadlock.
class HeadlessLocationManager final : public LocationManager {
  public:
    void setDelegate(LocationDelegate *delegate) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        delegate_ = delegate;
    }
    void setDesiredAccuracy(LocationAccuracy accuracy) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        accuracy_ = accuracy;
    }
    void setDistanceFilter(double metres) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        distanceFilter_ = metres;
    }
    void startUpdatingLocation() noexcept override {
        LocationDelegate *refusedTo = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            updatingLocation_ = true;
            // Authorisation is judged at start. An unauthorised start still marks updates as
            // running, and with no delegate set the refusal reaches no one.
            if (!authorised_)
                refusedTo = delegate_;
        }
        // As on a device, a refusal reaches the delegate as a failure, not as an error of the
        // start itself.
        if (refusedTo)
            refusedTo->locationFailed(kLocationErrorDenied);
    }
    void stopUpdatingLocation() noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        updatingLocation_ = false;
    }
    void startUpdatingHeading() noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        updatingHeading_ = true;
    }
    void stopUpdatingHeading() noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        updatingHeading_ = false;
    }
    bool servicesEnabled() const noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        return servicesEnabled_;
    }
    bool headingAvailable() const noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        return headingAvailable_;
    }

    headless_location::Status status() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return {delegate_ != nullptr, updatingLocation_, updatingHeading_, accuracy_,
                distanceFilter_};
    }
    // running names a member flag, and null means deliver at any time, as failures do. For
    // example, deliverHeading passes &updatingHeading_, so after stopUpdatingHeading it gets null
    // and delivers nothing.
    LocationDelegate *delegateIf(bool HeadlessLocationManager::*running) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return running == nullptr || this->*running ? delegate_ : nullptr;
    }
    // field points at one of the public answer flags, written under the same lock as every other
    // field.
    void setAnswers(bool *field, bool value) {
        std::lock_guard<std::mutex> lock(mutex_);
        *field = value;
    }
    // Restores the same values the member initialisers give a new manager.
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        delegate_ = nullptr;
        updatingLocation_ = updatingHeading_ = false;
        accuracy_ = LocationAccuracy::Best;
        distanceFilter_ = 0;
        servicesEnabled_ = authorised_ = true;
        headingAvailable_ = false;
    }

    // Public so the free functions below can name them as member pointers and address them for
    // delegateIf and setAnswers. They are read and written only under mutex_.
    bool updatingLocation_ = false;
    bool updatingHeading_ = false;
    bool servicesEnabled_ = true;
    bool authorised_ = true;
    // A desktop has no magnetometer: without a heading source the compass is unavailable.
    bool headingAvailable_ = false;

  private:
    mutable std::mutex mutex_;
    LocationDelegate *delegate_ = nullptr;
    LocationAccuracy accuracy_ = LocationAccuracy::Best;
    double distanceFilter_ = 0;
};

// Built on first use. The same object serves as the fallback of locationManager() and as the
// target of every headless_location call.
HeadlessLocationManager &headless() {
    static HeadlessLocationManager manager;
    return manager;
}

// Holds an installed manager by pointer; while it is empty, the headless one is used.
Installed<LocationManager> g_manager;

} // namespace

LocationManager &locationManager() noexcept {
    // headless runs only when no manager is installed.
    return g_manager.get(headless);
}

void setLocationManager(LocationManager *manager) noexcept {
    g_manager.set(manager);
}

namespace headless_location {

Status status() noexcept {
    return headless().status();
}

// True only when a delegate was found with location updates running and was handed the fix.
bool deliverFix(const LocationFix *fix) noexcept {
    LocationDelegate *delegate = headless().delegateIf(&HeadlessLocationManager::updatingLocation_);
    if (delegate)
        delegate->locationUpdated(fix);
    return delegate != nullptr;
}

bool deliverHeading(const LocationHeading &heading) noexcept {
    LocationDelegate *delegate = headless().delegateIf(&HeadlessLocationManager::updatingHeading_);
    if (delegate)
        delegate->headingUpdated(heading);
    return delegate != nullptr;
}

bool deliverFailure(int32_t code) noexcept {
    LocationDelegate *delegate = headless().delegateIf(nullptr);
    if (delegate)
        delegate->locationFailed(code);
    return delegate != nullptr;
}

void setServicesEnabled(bool enabled) noexcept {
    // headless() always returns the same object, so the flag written is the one whose lock is
    // taken.
    headless().setAnswers(&headless().servicesEnabled_, enabled);
}
void setAuthorised(bool authorised) noexcept {
    headless().setAnswers(&headless().authorised_, authorised);
}
void setHeadingAvailable(bool available) noexcept {
    headless().setAnswers(&headless().headingAvailable_, available);
}

// Drops the delegate, so reports delivered afterwards reach no one until a new one is set.
void reset() noexcept {
    headless().reset();
}

} // namespace headless_location

} // namespace tov::host
