// Device information from Linux: /proc/meminfo, the CPU topology, the locale variables,
// the host name, the time zone database and the power supply class.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/device/device_info.h"

namespace tov::host {

namespace linux_info {

// Scans the text line by line. A line matches only when the field name is followed at once by ':',
// so "MemTotal" never matches a longer name that starts the same way. strtoll skips the spaces and
// stops before the unit, so "MemTotal:   16318440 kB" gives 16318440. A line with no digits gives
// -1, and so does a negative number.
int64_t meminfoKb(const char *text, const char *field) noexcept {
    size_t length = std::strlen(field);
    for (const char *line = text; line && *line;) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            char *end = nullptr;
            long long value = std::strtoll(line + length + 1, &end, 10);
            return end != line + length + 1 && value >= 0 ? value : -1;
        }
        line = std::strchr(line, '\n');
        if (line)
            ++line;
    }
    return -1;
}

// out is emptied before any check, so every false return leaves it empty. The value is cut at the
// first ':', '.' or '@': "de_DE@euro" gives "de_DE". A value that starts with one of these
// characters gives n == 0 and so false. snprintf cuts the result to fit size.
bool languageOf(const char *value, char *out, size_t size) noexcept {
    if (size == 0)
        return false;
    out[0] = '\0';
    if (!value || !*value)
        return false;
    size_t n = std::strcspn(value, ":.@");
    if (n == 0)
        return false;
    if ((n == 1 && value[0] == 'C') || (n == 5 && std::strncmp(value, "POSIX", 5) == 0)) {
        std::snprintf(out, size, "en");
        return true;
    }
    std::snprintf(out, size, "%.*s", static_cast<int>(n), value);
    return true;
}

} // namespace linux_info

namespace {

// Reads at most size - 1 bytes and always ends them with a terminator. A file that exists but
// reads no bytes counts as a failure.
bool readFile(const char *path, char *buffer, size_t size) {
    FILE *file = std::fopen(path, "r");
    if (!file)
        return false;
    size_t n = std::fread(buffer, 1, size - 1, file);
    std::fclose(file);
    buffer[n] = '\0';
    return n > 0;
}

int64_t meminfoField(const char *field) {
    // Only the first 8191 bytes are read, so a field that lies past them reads as missing (-1).
    char text[8192];
    return readFile("/proc/meminfo", text, sizeof text) ? linux_info::meminfoKb(text, field) : -1;
}

// The first of LANGUAGE, LC_ALL, LC_MESSAGES and LANG that is set.
const char *localeVariable(bool withLanguageList) {
    const char *names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char *name : names) {
        // The comparison is between pointers, so only the first entry, LANGUAGE, is skipped. It is
        // skipped for the locale identifier because its value can be a list of languages. An empty
        // variable counts as unset.
        if (!withLanguageList && name == names[0])
            continue;
        const char *value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return nullptr;
}

// Batteries under the power supply class: the first one found.
bool batteryFile(const char *leaf, char *out, size_t size) {
    // Tries BAT0 through BAT3 in order and uses the first file that reads.
    for (int i = 0; i < 4; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "/sys/class/power_supply/BAT%d/%s", i, leaf);
        if (readFile(path, out, size))
            return true;
    }
    return false;
}

class LinuxDeviceInfo final : public DeviceInfoProvider {
  public:
    int64_t totalMemoryKb() const noexcept override { return meminfoField("MemTotal"); }
    int64_t freeMemoryKb() const noexcept override { return meminfoField("MemAvailable"); }

    int32_t physicalCpus() const noexcept override {
        // Distinct (package, core) pairs of the online processors; the online count when the
        // topology cannot be read.
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        if (online <= 0)
            return -1;
        constexpr int kMaxCpus = 1024;
        // Only the first 1024 online processors are looked at. Earlier keys are searched one by
        // one, which costs little at this size.
        long seen[kMaxCpus];
        int distinct = 0;
        for (long cpu = 0; cpu < online && cpu < kMaxCpus; ++cpu) {
            char path[96], text[32];
            std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%ld/topology/core_id",
                          cpu);
            if (!readFile(path, text, sizeof text))
                return static_cast<int32_t>(online);
            long core = std::strtol(text, nullptr, 10);
            std::snprintf(path, sizeof path,
                          "/sys/devices/system/cpu/cpu%ld/topology/physical_package_id", cpu);
            // When the package id cannot be read, it is taken as package 0.
            long package = readFile(path, text, sizeof text) ? std::strtol(text, nullptr, 10) : 0;
            // Package 1 with core 3 gives key 65539. Two keys stay distinct as long as core ids
            // are below 65536.
            long key = package * 65536 + core;
            bool known = false;
            for (int i = 0; i < distinct && !known; ++i)
                known = seen[i] == key;
            if (!known)
                seen[distinct++] = key;
        }
        return distinct > 0 ? distinct : static_cast<int32_t>(online);
    }

    bool preferredLanguage(char *out, size_t size) const noexcept override {
        return linux_info::languageOf(localeVariable(true), out, size);
    }

    // LANGUAGE is left out here. Only the codeset and the modifier are cut off: "en_US.UTF-8"
    // gives "en_US". Unlike languageOf, a ':' is kept.
    bool localeIdentifier(char *out, size_t size) const noexcept override {
        if (size)
            out[0] = '\0';
        const char *value = localeVariable(false);
        if (!value || size == 0)
            return false;
        size_t n = std::strcspn(value, ".@");
        std::snprintf(out, size, "%.*s", static_cast<int>(n), value);
        return n > 0;
    }

    bool deviceName(char *out, size_t size) const noexcept override {
        if (size == 0 || gethostname(out, size) != 0) {
            if (size)
                out[0] = '\0';
            return false;
        }
        // gethostname need not end a name that was cut short with a terminator, so one is forced
        // at the buffer's end.
        out[size - 1] = '\0';
        return true;
    }

    TimeZoneNames timeZone() const noexcept override {
        TimeZoneNames names{};
        // tzset loads tzname and daylight from TZ before they are read. names{} leaves daylight
        // empty for a zone that has no daylight time.
        tzset();
        std::time_t now = std::time(nullptr);
        std::tm local{};
        if (localtime_r(&now, &local) && local.tm_zone)
            std::snprintf(names.current, sizeof names.current, "%s", local.tm_zone);
        std::snprintf(names.standard, sizeof names.standard, "%s", tzname[0] ? tzname[0] : "");
        if (daylight)
            std::snprintf(names.daylight, sizeof names.daylight, "%s", tzname[1] ? tzname[1] : "");
        return names;
    }

    float batteryLevel() const noexcept override {
        char text[32];
        if (!batteryFile("capacity", text, sizeof text))
            return -1.0f;
        // capacity holds a percentage: "87" gives 0.87.
        return static_cast<float>(std::strtol(text, nullptr, 10)) / 100.0f;
    }

    bool batteryCharging() const noexcept override {
        char text[32];
        // A prefix test: "Charging" and "Full" give true, while "Discharging" and "Not charging"
        // give false.
        return batteryFile("status", text, sizeof text) &&
               (std::strncmp(text, "Charging", 8) == 0 || std::strncmp(text, "Full", 4) == 0);
    }
};

// Null stands for the system provider. The release store in setDeviceInfoProvider pairs with the
// acquire load in deviceInfo, so a reader on another thread sees a provider that was fully built
// before it was installed.
std::atomic<const DeviceInfoProvider *> g_provider{nullptr};

} // namespace

const DeviceInfoProvider &systemDeviceInfo() noexcept {
    // A function-local static, built once on first use and then shared by every caller.
    static const LinuxDeviceInfo info;
    return info;
}

const DeviceInfoProvider &deviceInfo() noexcept {
    const DeviceInfoProvider *provider = g_provider.load(std::memory_order_acquire);
    return provider ? *provider : systemDeviceInfo();
}

void setDeviceInfoProvider(const DeviceInfoProvider *provider) noexcept {
    g_provider.store(provider, std::memory_order_release);
}

} // namespace tov::host
