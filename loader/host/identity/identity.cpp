// Identifiers and the keychain store. Items are files named by a one-way hash of their service
// and account, so no text from a caller ever becomes part of a path.
#include "host/identity/identity.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include "file/file.h"
#include "host/durable/durable_file.h"

namespace tov::host::identity {

namespace {

// Fixed name spaces of the one-way identifiers made here.
constexpr uuid_t kDeviceNamespace = {0x6b, 0x2f, 0x91, 0xd4, 0x3a, 0x58, 0x4e, 0x0c,
                                     0x9d, 0x71, 0x25, 0xe8, 0xb0, 0x4c, 0x17, 0xa3};
// Name space for item file names. The hash is deterministic, so the same service and account
// always lead to the same file, across runs.
constexpr uuid_t kKeychainNamespace = {0x1e, 0x84, 0x5c, 0x2a, 0x77, 0xd0, 0x4b, 0x69,
                                       0xa2, 0x3f, 0xc8, 0x05, 0x91, 0x6e, 0xda, 0x42};
// Used only when no machine-id path has been set. They are tried in this order, and the first that
// yields a non-empty line is used.
constexpr const char *kMachineIdFiles[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
constexpr char kKeychainSubdirectory[] = "/.keychain";
// The item that keeps a random device identifier when no machine identity can be read.
constexpr char kFallbackService[] = "device-identifier";
constexpr char kFallbackAccount[] = "DEVICE_ID";
// Paths under the application's data directory: any the system accepts.
constexpr size_t kPathSize = PATH_MAX;
// These bounds size the name buffer in itemPath: 256 service bytes, 1 separator and 128 account
// bytes.
constexpr size_t kMaxServiceLength = 256;
constexpr size_t kMaxAccountLength = 128;

// Settings shared by every caller, each read or written only under mutex. An empty path means its
// default applies.
struct State {
    std::mutex mutex;
    char machineIdPath[kPathSize] = "";
    char keychainDirectory[kPathSize] = "";
    Advertising advertising{false, "00000000-0000-0000-0000-000000000000"};
};
// A function-local static, so the state is built on first use, whatever order other statics start
// in.
State &state() {
    static State s;
    return s;
}

// Copies text with its NUL only when it fits. Otherwise out is left untouched and the answer is
// false; for example, a 36-character UUID needs a size of 37.
bool copyText(char *out, size_t size, const char *text) {
    size_t length = std::strlen(text);
    if (length >= size)
        return false;
    std::memcpy(out, text, length + 1);
    return true;
}

// Reads a machine identity (one line of text) from path; false when missing or empty.
bool readMachineId(const char *path, char *out, size_t size) {
    FILE *file = std::fopen(path, "re");
    if (!file)
        return false;
    bool ok = std::fgets(out, static_cast<int>(size), file) != nullptr;
    std::fclose(file);
    if (!ok)
        return false;
    // Keeps the text up to the first blank or line end, so the file's trailing newline is not
    // hashed. A line that starts with whitespace yields empty text and counts as missing.
    size_t length = std::strcspn(out, " \t\r\n");
    out[length] = '\0';
    return length != 0;
}

bool makeDirectories(const char *path) {
    char partial[kPathSize];
    if (!copyText(partial, sizeof partial, path))
        return false;
    // Starts past the first character so a leading slash never leads to mkdir of an empty string.
    // Each slash is cut in turn, so every ancestor is created, and existing ones are accepted.
    for (char *p = partial + 1; *p; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        if (mkdir(partial, 0700) != 0 && errno != EEXIST)
            return false;
        *p = '/';
    }
    // The last component, which has no slash after it.
    return mkdir(partial, 0700) == 0 || errno == EEXIST;
}

// A directory set by setKeychainDirectory wins. The lock covers only that copy, not the
// application-data lookup.
bool keychainDirectory(char *out, size_t size) {
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.keychainDirectory[0])
            return copyText(out, size, s.keychainDirectory);
    }
    char base[kPathSize];
    if (tovFileGetApplicationDataLocation(base, sizeof base) != 0)
        return false;
    // For example, base /home/u/data gives /home/u/data/.keychain. The answer is false when the
    // result would be truncated.
    int written = std::snprintf(out, size, "%s%s", base, kKeychainSubdirectory);
    return written > 0 && static_cast<size_t>(written) < size;
}

// The item's file: in the directory (created), a name derived from service and account.
bool itemPath(const void *service, size_t serviceLength, const char *account, char *out,
              size_t size) {
    if (!service || !account || serviceLength > kMaxServiceLength)
        return false;
    size_t accountLength = std::strlen(account);
    if (accountLength > kMaxAccountLength)
        return false;
    // Hash input is the service bytes, a NUL separator, then the account without its NUL. The
    // separator keeps pairs such as ("ab","c") and ("a","bc") apart.
    char name[kMaxServiceLength + 1 + kMaxAccountLength];
    std::memcpy(name, service, serviceLength);
    name[serviceLength] = '\0';
    std::memcpy(name + serviceLength + 1, account, accountLength);
    uuid_t key;
    uuid_generate_sha1(key, kKeychainNamespace, name, serviceLength + 1 + accountLength);
    char keyText[kUuidTextLength + 1];
    uuid_unparse_lower(key, keyText);
    char directory[kPathSize];
    // Runs on every lookup, so a directory that does not exist yet is created, with mode 0700,
    // before any item is read or written.
    if (!keychainDirectory(directory, sizeof directory) || !makeDirectories(directory))
        return false;
    durable::removeStaleTemporaries(directory); // what writes cut short by a crash left
    // The path is the directory, a slash, then the 36-character lower-case UUID text.
    int written = std::snprintf(out, size, "%s/%s", directory, keyText);
    return written > 0 && static_cast<size_t>(written) < size;
}

} // namespace

// out must hold kUuidTextLength + 1 bytes; the unparse writes the NUL too.
void newUuidText(char *out) noexcept {
    uuid_t uuid;
    uuid_generate_random(uuid);
    uuid_unparse_upper(uuid, out);
}

bool deviceIdentifier(char *out, size_t size) noexcept {
    if (!out || size == 0)
        return false;
    // Cleared first so that every false answer leaves out empty.
    out[0] = '\0';
    char path[kPathSize];
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Copied under the lock so the file is read without holding it.
        std::memcpy(path, s.machineIdPath, sizeof path);
    }
    char machineId[128];
    bool found = false;
    // A set path is the only one tried; otherwise the system files are tried in order.
    if (path[0])
        found = readMachineId(path, machineId, sizeof machineId);
    else
        for (const char *file : kMachineIdFiles)
            if ((found = readMachineId(file, machineId, sizeof machineId)))
                break;
    char text[kUuidTextLength + 1];
    if (found) {
        uuid_t uuid;
        // Hashing the machine identity gives the same identifier on every run and to every reader
        // of that file, without handing the identity out.
        uuid_generate_sha1(uuid, kDeviceNamespace, machineId, std::strlen(machineId));
        uuid_unparse_upper(uuid, text);
    } else {
        size_t length = 0;
        const size_t serviceLength = sizeof kFallbackService - 1;
        // A stored item of exactly 36 bytes is reused. A missing item or one of any other length
        // leads to a new random identifier.
        if (!keychainFind(kFallbackService, serviceLength, kFallbackAccount, text, sizeof text,
                          &length) ||
            length != kUuidTextLength) {
            newUuidText(text);
            // The add's result is ignored: if another caller stored first, AddOnly refuses this
            // one and the reread below picks up the stored identifier. If the reread fails, the
            // new identifier is returned.
            keychainAdd(kFallbackService, serviceLength, kFallbackAccount, text, kUuidTextLength);
            // Another caller may have stored its identifier first: that one is kept.
            if (keychainFind(kFallbackService, serviceLength, kFallbackAccount, text, sizeof text,
                             &length) &&
                length != kUuidTextLength)
                return false;
        }
        // The item holds no NUL, so the text is ended after its 36 bytes.
        text[kUuidTextLength] = '\0';
    }
    // False, with out left empty, when size is under 37.
    return copyText(out, size, text);
}

// An overlong path leaves the field empty, which falls back to the system files.
void setMachineIdPath(const char *path) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.machineIdPath[0] = '\0';
    if (path)
        copyText(s.machineIdPath, sizeof s.machineIdPath, path);
}

Advertising advertising() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.advertising;
}

// A null identifier stores empty text. One over 36 characters leaves the previous identifier in
// place, while the tracking choice is still updated.
void setAdvertising(bool trackingEnabled, const char *identifier) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.advertising.trackingEnabled = trackingEnabled;
    copyText(s.advertising.identifier, sizeof s.advertising.identifier,
             identifier ? identifier : "");
}

// Reads until size bytes, end of file or an error, retrying on EINTR. An item larger than size
// comes back cut to size bytes and still answers true.
bool keychainFind(const void *service, size_t serviceLength, const char *account, void *out,
                  size_t size, size_t *length) noexcept {
    char path[kPathSize];
    if (!out || !length || !itemPath(service, serviceLength, account, path, sizeof path))
        return false;
    // O_NOFOLLOW refuses a symbolic link at the item's path.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    size_t used = 0;
    bool ok = true;
    while (used < size) {
        ssize_t n = read(fd, static_cast<uint8_t *>(out) + used, size - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        used += static_cast<size_t>(n);
    }
    close(fd);
    *length = used;
    return ok;
}

// Null data is accepted only with length 0. More than kKeychainMaxData (1024) bytes is refused
// before any path or directory work.
bool keychainAdd(const void *service, size_t serviceLength, const char *account, const void *data,
                 size_t length) noexcept {
    char path[kPathSize];
    if ((!data && length) || length > kKeychainMaxData ||
        !itemPath(service, serviceLength, account, path, sizeof path))
        return false;
    // Added only where no item is, so a stored item is never replaced, and it appears with its
    // whole content.
    return durable::writeFile(path, data, length, durable::Placement::AddOnly);
}

// An overlong directory leaves the field empty, so the application-data default applies.
void setKeychainDirectory(const char *directory) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.keychainDirectory[0] = '\0';
    if (directory)
        copyText(s.keychainDirectory, sizeof s.keychainDirectory, directory);
}

} // namespace tov::host::identity
