// The SecureStorage module: one checksummed block of application data kept in a file between
// runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tov/tov_securestorage.h"

namespace tov::securestorage {

// The stored file, a path without drive: written to ram://, read from the first drive that
// has it.
constexpr char kFileName[] = "appdata.qdx";
// A put writes the new record here first and renames it over the stored file once it is
// complete, so that a failed put leaves the previous record as it was.
constexpr char kNewFileName[] = "appdata.qdx.new";
constexpr size_t kChecksumSize = 4;

// Adler-32 of a block (1 for an empty one).
uint32_t adler32(const uint8_t *data, size_t size) noexcept;

} // namespace tov::securestorage

extern "C" {

int32_t tovSecureStorageInit() noexcept;
void tovSecureStorageTerminate() noexcept;
// The file halves: 0 on success, otherwise the module's error code for the failure.
int32_t tovSecureStoragePut_platform(const void *data, uint32_t size) noexcept;
int32_t tovSecureStorageGet_platform(void *destination, uint32_t size) noexcept;
}
