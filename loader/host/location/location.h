// The device's position service: one location manager that reports fixes, compass headings and
// failures to its delegate on the UI thread. The headless back end delivers what a test or a
// replayed track scripts; the interactive build uses the same one (the desktop has no receiver).
#pragma once

#include <cstdint>

namespace tov::host {

// One position fix as the system reports it. Accuracies are negative when unknown.
struct LocationFix {
    double timestamp; // seconds since 1970
    double latitude;  // degrees
    double longitude; // degrees
    double altitude;  // metres
    double horizontalAccuracy;
    double verticalAccuracy;
    double speed;  // metres per second, negative when unknown
    double course; // degrees from true north, negative when unknown
};

struct LocationHeading {
    double x, y, z;         // raw magnetometer values
    double magneticHeading; // degrees
};

enum class LocationAccuracy : uint8_t { Best, BestForNavigation };

// Failure codes handed to the delegate.
enum : int32_t {
    kLocationErrorUnknown = 0,
    kLocationErrorDenied = 1, // the user refused access to the position
};

// Receives the manager's reports, always on the UI thread.
class LocationDelegate {
  public:
    // fix is null when the system reports an update without a location object.
    virtual void locationUpdated(const LocationFix *fix) noexcept = 0;
    virtual void headingUpdated(const LocationHeading &heading) noexcept = 0;
    virtual void locationFailed(int32_t code) noexcept = 0;

  protected:
    ~LocationDelegate() = default;
};

// The location manager. Every call is made on the UI thread.
class LocationManager {
  public:
    virtual void setDelegate(LocationDelegate *delegate) noexcept = 0;
    virtual void setDesiredAccuracy(LocationAccuracy accuracy) noexcept = 0;
    // Metres of movement between reports; 0 reports every change.
    virtual void setDistanceFilter(double metres) noexcept = 0;
    virtual void startUpdatingLocation() noexcept = 0;
    virtual void stopUpdatingLocation() noexcept = 0;
    // Heading updates report every change.
    virtual void startUpdatingHeading() noexcept = 0;
    virtual void stopUpdatingHeading() noexcept = 0;
    virtual bool servicesEnabled() const noexcept = 0;
    virtual bool headingAvailable() const noexcept = 0;

  protected:
    ~LocationManager() = default;
};

// The manager in use: the headless one until another is installed.
LocationManager &locationManager() noexcept;
// Installs a manager (kept by pointer; it must outlive its use); null restores the headless one.
void setLocationManager(LocationManager *manager) noexcept;

namespace headless_location {

// What the headless manager has been asked, for tests.
struct Status {
    bool hasDelegate;
    bool updatingLocation;
    bool updatingHeading;
    LocationAccuracy accuracy;
    double distanceFilter;
};
Status status() noexcept;

// Called on the UI thread: hands a fix (or an update without location object, null) to the
// delegate while location updates run; a heading while heading updates run; a failure at any
// time. Each returns false when nothing was delivered.
bool deliverFix(const LocationFix *fix) noexcept;
bool deliverHeading(const LocationHeading &heading) noexcept;
bool deliverFailure(int32_t code) noexcept;

// Answers of the headless system: whether location services are on and whether the user allows
// the application its position (a refusal is reported as a failure when updates start), both
// true after reset; and whether the device has a compass, false after reset: headings come only
// from a source that says so (a test delivering them).
void setServicesEnabled(bool enabled) noexcept;
void setAuthorised(bool authorised) noexcept;
void setHeadingAvailable(bool available) noexcept;

// Back to a fresh manager: no delegate, nothing running, the answers as above.
void reset() noexcept;

} // namespace headless_location

} // namespace tov::host
