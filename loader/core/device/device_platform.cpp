// Device settings read at start-up: the architecture and FPU overrides and the drive locations
// of "tmp://" and "cache://" (and, on request, "ram://" moved into the caches directory).
//
// "tmp://" is a private directory of this user (mode 0700), never the shared temporary
// directory, so that no other user can supply files the loader reads without a drive prefix.
// Moving "ram://" entries never replaces an entry that already exists in the caches directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "device/device.h"
#include "qa/qa.h"

namespace tov::device {
namespace {

constexpr size_t kTmpPrefixMax = 254;   // characters
constexpr size_t kCachePrefixMax = 255; // characters

DriveLocations g_drives;
char g_applicationName[64] = "tov";
char g_createdTmp[256]; // the private directory this process made, reused by later reads

// out = first + second + third, when it fits in size (terminator included).
bool join(char *out, size_t size, const char *first, const char *second, const char *third = "") {
    size_t a = QaStrlen(first), b = QaStrlen(second), c = QaStrlen(third);
    if (a + b + c >= size)
        return false;
    QaMemmove(out, first, a);
    QaMemcpy(out + a, second, b);
    QaMemcpy(out + a + b, third, c + 1);
    return true;
}

bool joinPath(char *out, size_t size, const char *directory, const char *name) {
    char withSlash[PATH_MAX];
    return join(withSlash, sizeof withSlash, directory, "/") && join(out, size, withSlash, name);
}

bool isDotEntry(const char *name) {
    return !QaStrcmp(name, ".") || !QaStrcmp(name, "..");
}

const char *environment(const char *name) {
    const char *value = std::getenv(name);
    return value && value[0] == '/' ? value : nullptr;
}

// A directory that only this user can reach: ours, not a link, no access for others.
bool isPrivateDirectory(const char *path) {
    struct stat info;
    return lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

bool makePrivateDirectory(const char *path) {
    if (mkdir(path, 0700) != 0 && errno != EEXIST)
        return false;
    return isPrivateDirectory(path);
}

// Creates every missing directory of path (mode 0700).
bool makeDirectories(const char *path) {
    char partial[PATH_MAX];
    size_t length = QaStrlen(path);
    if (!join(partial, sizeof partial, path, ""))
        return false;
    for (size_t i = 1; i <= length; ++i) {
        if (partial[i] != '/' && partial[i] != '\0')
            continue;
        char saved = partial[i];
        partial[i] = '\0';
        if (mkdir(partial, 0700) != 0 && errno != EEXIST)
            return false;
        partial[i] = saved;
    }
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The user's runtime directory when there is one, else a fresh directory of our own in the
// temporary directory.
bool privateTemporaryDirectory(char *out, size_t size) {
    if (const char *runtime = environment("XDG_RUNTIME_DIR")) {
        if (joinPath(out, size, runtime, g_applicationName) && makePrivateDirectory(out))
            return true;
    }
    if (g_createdTmp[0] && isPrivateDirectory(g_createdTmp))
        return join(out, size, g_createdTmp, "");
    const char *base = environment("TMPDIR");
    char name[sizeof g_applicationName + 8];
    if (!join(name, sizeof name, g_applicationName, "-XXXXXX") ||
        !joinPath(out, size, base ? base : "/tmp", name) || !mkdtemp(out))
        return false;
    return join(g_createdTmp, sizeof g_createdTmp, out, "");
}

// $XDG_CACHE_HOME/<app>, or ~/.cache/<app>.
bool cachesDirectory(char *out, size_t size) {
    if (const char *cache = environment("XDG_CACHE_HOME"))
        return joinPath(out, size, cache, g_applicationName);
    const char *home = environment("HOME");
    return home && join(out, size, home, "/.cache/", g_applicationName);
}

void removeTree(const char *path);

// Copies a tree of directories and regular files; never replaces an existing entry.
bool copyTree(const char *from, const char *to) {
    struct stat info;
    if (lstat(from, &info) != 0)
        return false;
    if (S_ISREG(info.st_mode)) {
        int in = open(from, O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return false;
        int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
        bool ok = out >= 0;
        char buffer[65536];
        ssize_t got;
        while (ok && (got = read(in, buffer, sizeof buffer)) > 0)
            ok = write(out, buffer, static_cast<size_t>(got)) == got;
        ok = ok && got == 0;
        close(in);
        if (out >= 0 && close(out) != 0)
            ok = false;
        if (!ok && out >= 0)
            unlink(to);
        return ok;
    }
    if (!S_ISDIR(info.st_mode) || mkdir(to, info.st_mode & 07777) != 0)
        return false;
    DIR *directory = opendir(from);
    bool ok = directory != nullptr;
    while (ok) {
        dirent *entry = readdir(directory);
        if (!entry)
            break;
        if (isDotEntry(entry->d_name))
            continue;
        char source[PATH_MAX], target[PATH_MAX];
        ok = joinPath(source, sizeof source, from, entry->d_name) &&
             joinPath(target, sizeof target, to, entry->d_name) && copyTree(source, target);
    }
    if (directory)
        closedir(directory);
    if (!ok)
        removeTree(to);
    return ok;
}

void removeTree(const char *path) {
    struct stat info;
    if (lstat(path, &info) != 0)
        return;
    if (S_ISDIR(info.st_mode)) {
        if (DIR *directory = opendir(path)) {
            while (dirent *entry = readdir(directory)) {
                if (isDotEntry(entry->d_name))
                    continue;
                char child[PATH_MAX];
                if (joinPath(child, sizeof child, path, entry->d_name))
                    removeTree(child);
            }
            closedir(directory);
        }
        rmdir(path);
    } else {
        unlink(path);
    }
}

// Moves one entry; an entry of the same name in the target stays and the source is kept.
void moveEntry(const char *from, const char *to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return;
    if (errno == EXDEV && copyTree(from, to))
        removeTree(from);
}

// Every entry of the "ram://" directory goes into the caches directory; failures are left.
void moveDataToCache(const char *ram, const char *cache) {
    DIR *directory = opendir(ram);
    if (!directory)
        return;
    while (dirent *entry = readdir(directory)) {
        if (isDotEntry(entry->d_name))
            continue;
        char from[PATH_MAX], to[PATH_MAX];
        if (joinPath(from, sizeof from, ram, entry->d_name) &&
            joinPath(to, sizeof to, cache, entry->d_name))
            moveEntry(from, to);
    }
    closedir(directory);
}

void setDrivePrefix(const char *driveName, const char *directory) {
    if (auto set = fileHooks().setDrivePrefix)
        set(driveName, directory);
}

void readDriveLocations() {
    g_drives = DriveLocations{};
    char path[PATH_MAX];
    if (privateTemporaryDirectory(path, sizeof path)) {
        size_t length = QaStrlen(path);
        if (length > 0 && length <= kTmpPrefixMax &&
            join(g_drives.tmp, sizeof g_drives.tmp, path, ""))
            setDrivePrefix("tmp://", g_drives.tmp);
    }
    if (!cachesDirectory(path, sizeof path) || QaStrlen(path) > kCachePrefixMax)
        return;
    makeDirectories(path);
    join(g_drives.cache, sizeof g_drives.cache, path, "");
    setDrivePrefix("cache://", g_drives.cache);
    if (settingBool("IOSFileMoveDataToCache", false)) {
        char ram[PATH_MAX];
        auto dataLocation = fileHooks().applicationDataLocation;
        if (dataLocation && dataLocation(ram, sizeof ram) == 0)
            moveDataToCache(ram, g_drives.cache);
    }
    if (settingBool("IOSFileUseCacheForRam", false)) {
        g_drives.ramUsesCache = true;
        setDrivePrefix("ram://", g_drives.cache);
    }
}

} // namespace

const DriveLocations &driveLocations() noexcept {
    return g_drives;
}

void setApplicationName(const char *name) noexcept {
    if (!name || !*name || !join(g_applicationName, sizeof g_applicationName, name, ""))
        join(g_applicationName, sizeof g_applicationName, "tov", "");
    g_createdTmp[0] = '\0';
    if (auto set = fileHooks().setApplicationName)
        set(g_applicationName); // "ram://" lives under the same name
}

} // namespace tov::device

extern "C" void tovDeviceReadConfig() noexcept {
    int32_t architecture = tov::device::settingInt("SysOverrideArch", -1);
    if (architecture != -1)
        g_tovDeviceGlobals.architectureOverride = architecture;
    int32_t fpu = tov::device::settingInt("SysOverrideVfp", -1);
    if (fpu != -1)
        g_tovDeviceGlobals.fpuOverride = fpu;
    tov::device::readDriveLocations();
}
