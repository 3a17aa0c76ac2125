// What the host tells about the machine: memory, processors, the user's language and locale,
// the device's name, the time zone and the battery. The system back end reads Linux; tests
// install a scripted provider.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tov::host {

struct TimeZoneNames {
    char current[16];  // the abbreviation in effect now
    char standard[16]; // the standard-time abbreviation
    char daylight[16]; // the daylight-saving abbreviation (empty where there is none)
};

class DeviceInfoProvider {
  public:
    // Kilobytes, or -1 when the query fails.
    virtual int64_t totalMemoryKb() const noexcept = 0;
    virtual int64_t freeMemoryKb() const noexcept = 0;
    // Physical processors, or -1 when the query fails.
    virtual int32_t physicalCpus() const noexcept = 0;
    // The first preferred language ("fr", "zh-Hant", "pt_BR"...), the current locale's
    // identifier ("en_US") and the device's name; false (out empty) when unknown.
    virtual bool preferredLanguage(char *out, size_t size) const noexcept = 0;
    virtual bool localeIdentifier(char *out, size_t size) const noexcept = 0;
    virtual bool deviceName(char *out, size_t size) const noexcept = 0;
    virtual TimeZoneNames timeZone() const noexcept = 0;
    // Battery level from 0 to 1, or -1 when there is no battery or it is not known; and
    // whether it is charging or full.
    virtual float batteryLevel() const noexcept = 0;
    virtual bool batteryCharging() const noexcept = 0;

  protected:
    ~DeviceInfoProvider() = default;
};

// The provider in use: the system one until another is installed.
const DeviceInfoProvider &deviceInfo() noexcept;
// Installs a provider (kept by pointer; it must outlive its use); null restores the system one.
void setDeviceInfoProvider(const DeviceInfoProvider *provider) noexcept;
const DeviceInfoProvider &systemDeviceInfo() noexcept;

namespace linux_info {
// Parsers of the system back end, exposed for tests.
// "MemTotal" or "MemAvailable" of a /proc/meminfo text, in kilobytes; -1 when missing.
int64_t meminfoKb(const char *text, const char *field) noexcept;
// The language of a locale variable's value: "zh_TW.UTF-8" -> "zh_TW", "fr:en" -> "fr" (the
// first of a list); "C" and "POSIX" -> "en". False for an empty value.
bool languageOf(const char *value, char *out, size_t size) noexcept;
} // namespace linux_info

} // namespace tov::host
