// Identifiers of the device and the user: the device identifier (stable across runs and
// applications), the advertising identifier with the user's tracking choice, and a small
// keychain of secret items kept in a private file store of this user.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tov::host::identity {

// Length of a UUID's standard text form, without the terminating NUL.
inline constexpr size_t kUuidTextLength = 36;

// A new random UUID in upper-case text form; out holds at least kUuidTextLength + 1 bytes.
void newUuidText(char *out) noexcept;

// The device identifier: an upper-case UUID text derived from the machine's identity by a
// one-way function (the machine identity itself is never handed out). Without a machine
// identity, a random one is made once and kept in the keychain. False (out empty) when no
// identifier could be had or it does not fit.
bool deviceIdentifier(char *out, size_t size) noexcept;
// Where the machine identity is read; null restores the system files.
void setMachineIdPath(const char *path) noexcept;

// The advertising identifier and whether the user allows tracking with it.
struct Advertising {
    bool trackingEnabled;
    char identifier[kUuidTextLength + 1];
};
Advertising advertising() noexcept;
// Sets what advertising() answers. Tracking is off and the identifier all zeroes until set.
void setAdvertising(bool trackingEnabled, const char *identifier) noexcept;

// Keychain items are found by service and account and hold up to kKeychainMaxData bytes.
inline constexpr size_t kKeychainMaxData = 1024;
// Copies the item's data into out (at most size bytes) and its length into length; false when
// there is no such item or it cannot be read.
bool keychainFind(const void *service, size_t serviceLength, const char *account, void *out,
                  size_t size, size_t *length) noexcept;
// Adds an item; false when one with that service and account exists already or it cannot be
// stored. An item is written whole or not at all.
bool keychainAdd(const void *service, size_t serviceLength, const char *account, const void *data,
                 size_t length) noexcept;
// The directory of the store (created with mode 0700, items 0600): ".keychain" in the
// application-data location unless set here; null restores it.
void setKeychainDirectory(const char *directory) noexcept;

} // namespace tov::host::identity
