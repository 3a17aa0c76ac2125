// Device settings read at start-up: the architecture and FPU overrides and the drive locations
// of "tmp://" and "cache://" (and, on request, "ram://" moved into the caches directory).
//
// "tmp://" is a private directory of this user (mode 0700), never the shared temporary
// directory, so that no other user can supply files the loader reads without a drive prefix.
// One the process made itself lies inside a run directory of its own, so that the game sees
// nothing of what the loader keeps there; it goes with that directory when the loader ends, and
// one that a killed or crashed run left goes at a later start. A directory setting that can't be
// used is named with the directory taken instead. Moving "ram://" entries never replaces an entry
// that already exists in the caches directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "device/device.h"
#include "host/durable/durable_file.h"
#include "host/durable/run_directory.h"
#include "host/environment/environment.h"
#include "qa/qa.h"

namespace tov::device {
namespace {

namespace environment = tov::host::environment;

constexpr size_t kTmpPrefixMax = 254;   // characters
constexpr size_t kCachePrefixMax = 255; // characters

constexpr char kRuntimeVariable[] = "XDG_RUNTIME_DIR";
constexpr char kTmpVariable[] = "TMPDIR";
constexpr char kCacheVariable[] = "XDG_CACHE_HOME";
constexpr char kHomeVariable[] = "HOME";
constexpr char kSystemTmp[] = "/tmp";

DriveLocations g_drives;
char g_applicationName[64] = "tov";
// The run directory this process made, whose files' directory later reads reuse until it is
// removed. The process's end may remove it from another thread than the loader's.
std::mutex g_createdMutex;
char g_createdTmp[256];
int g_createdHolder = -1; // holds it in use while the process lives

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

// A directory that only this user can reach: ours, not a link, no access for others.
bool isPrivateDirectory(const char *path) {
    struct stat info;
    return lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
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
    if (stat(path, &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode))
        errno = ENOTDIR;
    return S_ISDIR(info.st_mode);
}

// Why a directory setting was not used, said once the drive's directory is known.
struct Unusable {
    const char *name = nullptr;
    const char *value = nullptr;
    char why[PATH_MAX + 128];
};

[[gnu::format(printf, 4, 5)]] void note(Unusable *unusable, const char *name, const char *value,
                                        const char *format, ...) {
    unusable->name = name;
    unusable->value = value;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(unusable->why, sizeof unusable->why, format, arguments);
    va_end(arguments);
}

void say(const Unusable &unusable, const char *drive, const char *directory) {
    if (!unusable.name)
        return;
    if (*directory)
        environment::sayUnusable(unusable.name, unusable.value, "%s: %s is %s", unusable.why, drive,
                                 directory);
    else
        environment::sayUnusable(unusable.name, unusable.value, "%s: %s has no directory",
                                 unusable.why, drive);
}

// out = the files' directory of the run directory this process made.
bool filesOfCreated(char *out, size_t size) {
    return join(out, size, g_createdTmp, "/", tov::host::durable::kRunFilesName);
}

// The files' directory of base/<app>-XXXXXX, made with a unique name and held; the process's own
// from then on.
bool makeUniqueDirectory(char *out, size_t size, const char *base) {
    // One made before and gone meanwhile is let go.
    if (g_createdHolder >= 0)
        tov::host::durable::removeRunDirectory(g_createdTmp, g_createdHolder);
    g_createdTmp[0] = '\0';
    g_createdHolder = -1;
    char made[PATH_MAX];
    int holder = -1;
    if (!tov::host::durable::makeRunDirectory(base, g_applicationName, made, sizeof made, &holder))
        return false;
    if (!join(g_createdTmp, sizeof g_createdTmp, made, "") || !filesOfCreated(out, size)) {
        tov::host::durable::removeRunDirectory(made, holder);
        g_createdTmp[0] = '\0';
        errno = ENAMETOOLONG;
        return false;
    }
    g_createdHolder = holder;
    return true;
}

// What a directory setting that would give "tmp://" too long a path is told.
void noteTooLong(Unusable *unusable, const char *variable, const char *value) {
    note(unusable, variable, value, "gives a temporary directory of more than %zu characters",
         kTmpPrefixMax);
}

// A fresh directory of our own in $TMPDIR, else in /tmp; the one made before while it lasts.
bool temporaryDirectoryOfOurOwn(char *out, size_t size, Unusable *unusable) {
    std::lock_guard<std::mutex> lock(g_createdMutex);
    if (g_createdTmp[0] && filesOfCreated(out, size) && isPrivateDirectory(out))
        return true;
    if (const char *base = environment::value(kTmpVariable)) {
        const size_t length = tov::host::durable::runFilesLength(base, g_applicationName);
        if (const char *problem = environment::directoryProblem(base))
            note(unusable, kTmpVariable, base, "%s", problem);
        else if (length > kTmpPrefixMax)
            noteTooLong(unusable, kTmpVariable, base);
        else if (makeUniqueDirectory(out, size, base))
            return true;
        else
            note(unusable, kTmpVariable, base, "cannot hold a directory of the loader (%s)",
                 std::strerror(errno));
    }
    return makeUniqueDirectory(out, size, kSystemTmp);
}

// The directories of this application that runs which ended without removing them left where
// it makes its own, $TMPDIR and /tmp, go at every start.
void removeEndedRuns() {
    const char *base = environment::value(kTmpVariable);
    if (base && !environment::directoryProblem(base))
        tov::host::durable::removeEndedRunDirectories(base, g_applicationName);
    tov::host::durable::removeEndedRunDirectories(kSystemTmp, g_applicationName);
}

// The user's runtime directory when there is a usable one, else a directory of our own.
bool privateTemporaryDirectory(char *out, size_t size) {
    removeEndedRuns();
    Unusable runtimeUnusable, tmpUnusable;
    bool found = false;
    if (const char *runtime = environment::value(kRuntimeVariable)) {
        if (const char *problem = environment::directoryProblem(runtime))
            note(&runtimeUnusable, kRuntimeVariable, runtime, "%s", problem);
        else if (!joinPath(out, size, runtime, g_applicationName) || QaStrlen(out) > kTmpPrefixMax)
            noteTooLong(&runtimeUnusable, kRuntimeVariable, runtime);
        else if (mkdir(out, 0700) != 0 && errno != EEXIST)
            note(&runtimeUnusable, kRuntimeVariable, runtime,
                 "cannot hold a directory of the loader (%s)", std::strerror(errno));
        else if (!isPrivateDirectory(out))
            note(&runtimeUnusable, kRuntimeVariable, runtime,
                 "holds %s, which is not a private directory of this user", out);
        else if (access(out, W_OK | X_OK) != 0)
            note(&runtimeUnusable, kRuntimeVariable, runtime, "holds %s, which is not writable",
                 out);
        else
            found = true;
    }
    if (!found)
        found = temporaryDirectoryOfOurOwn(out, size, &tmpUnusable);
    if (!found)
        out[0] = '\0';
    say(runtimeUnusable, "tmp://", out);
    say(tmpUnusable, "tmp://", out);
    return found;
}

// base + between + <app> as the caches directory, base from the variable, made when missing.
bool cachesUnder(char *out, size_t size, const char *variable, const char *between,
                 Unusable *unusable) {
    const char *base = environment::value(variable);
    if (!base)
        return false;
    if (base[0] != '/') {
        note(unusable, variable, base, "is not an absolute path");
        return false;
    }
    if (!join(out, size, base, between, g_applicationName) || QaStrlen(out) > kCachePrefixMax) {
        note(unusable, variable, base, "gives a caches directory of more than %zu characters",
             kCachePrefixMax);
        return false;
    }
    if (!makeDirectories(out) || access(out, W_OK | X_OK) != 0) {
        note(unusable, variable, base, "cannot hold a directory of the loader (%s)",
             std::strerror(errno));
        return false;
    }
    return true;
}

// $XDG_CACHE_HOME/<app>, else ~/.cache/<app>.
bool cachesDirectory(char *out, size_t size) {
    Unusable cacheUnusable, homeUnusable;
    bool found = cachesUnder(out, size, kCacheVariable, "/", &cacheUnusable) ||
                 cachesUnder(out, size, kHomeVariable, "/.cache/", &homeUnusable);
    if (!found)
        out[0] = '\0';
    say(cacheUnusable, "cache://", out);
    say(homeUnusable, "cache://", out);
    return found;
}

void removeTree(const char *path);

// Copies a tree of directories and regular files; never replaces an existing entry. The copy is
// on the disk when it reports success, so that the tree it was made from may go.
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
        ok = ok && got == 0 && fsync(out) == 0;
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
    ok = ok && tov::host::durable::syncDirectory(to);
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

// Where copies to another file system are made before they take their names in the caches
// directory: a run directory of the move's own there, held while the move lasts, that a later
// start removes where this one was killed first.
constexpr char kMovePrefix[] = ".tov-move";

// The directory the copies of one move are made in, made when the first copy is needed.
struct Staging {
    char path[PATH_MAX] = "";
    int holder = -1;
};

// Moves the entry from, named name, into the directory target; an entry of the same name there
// stays and the source is kept. An entry on another file system is copied into staging and takes
// its name in target only once whole and on the disk, so that a start killed meanwhile leaves
// nothing there; the source goes only once that name is on the disk too, and a copy whose name
// cannot get there goes again, so that a later start moves the entry.
void moveEntry(const char *from, const char *name, const char *target, Staging *staging) {
    namespace durable = tov::host::durable;
    char to[PATH_MAX], files[PATH_MAX], copy[PATH_MAX];
    struct stat there;
    if (!joinPath(to, sizeof to, target, name) || durable::renameExclusive(AT_FDCWD, from, to) ||
        errno != EXDEV || lstat(to, &there) == 0)
        return;
    if (staging->holder < 0 && !durable::makeRunDirectory(target, kMovePrefix, staging->path,
                                                          sizeof staging->path, &staging->holder))
        return;
    if (!joinPath(files, sizeof files, staging->path, durable::kRunFilesName) ||
        !joinPath(copy, sizeof copy, files, name) || !copyTree(from, copy))
        return;
    if (!durable::renameExclusive(AT_FDCWD, copy, to)) {
        removeTree(copy);
        return;
    }
    if (durable::syncDirectory(target))
        removeTree(from);
    else
        removeTree(to);
}

// Every entry of the "ram://" directory goes into the caches directory; failures are left.
void moveDataToCache(const char *ram, const char *cache) {
    tov::host::durable::removeEndedRunDirectories(cache, kMovePrefix);
    DIR *directory = opendir(ram);
    if (!directory)
        return;
    Staging staging;
    while (dirent *entry = readdir(directory)) {
        char from[PATH_MAX];
        if (!isDotEntry(entry->d_name) && joinPath(from, sizeof from, ram, entry->d_name))
            moveEntry(from, entry->d_name, cache, &staging);
    }
    closedir(directory);
    if (staging.holder >= 0)
        tov::host::durable::removeRunDirectory(staging.path, staging.holder);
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
    if (!cachesDirectory(path, sizeof path))
        return;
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
    // The directory made under the old name is not this name's.
    removeTemporaryDirectory();
    if (!name || !*name || !join(g_applicationName, sizeof g_applicationName, name, ""))
        join(g_applicationName, sizeof g_applicationName, "tov", "");
    if (auto set = fileHooks().setApplicationName)
        set(g_applicationName); // "ram://" lives under the same name
}

void removeTemporaryDirectory() noexcept {
    std::lock_guard<std::mutex> lock(g_createdMutex);
    // Only while its name is still the directory that was made: never through a link.
    if (g_createdTmp[0])
        tov::host::durable::removeRunDirectory(g_createdTmp, g_createdHolder);
    g_createdTmp[0] = '\0';
    g_createdHolder = -1;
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
