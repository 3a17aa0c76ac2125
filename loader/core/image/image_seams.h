// What the image reader needs of other loader modules, in one place: messages, the device's
// image-version fields, the exec layer's compatibility check and export table, and SHA-1 and
// RSA from the crypto module.
#pragma once

#include <cstdint>

struct tovSHA1;

namespace tov::image::seam {

// Shows a loader message (the debug module's error dialog).
void show(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));

// Image version bytes, architecture and FPU flag in the device globals.
void setImageVersion(uint8_t major, uint8_t minor) noexcept;
void setImageArchitecture(int32_t architecture, uint8_t fpuNeeded) noexcept;
// 1 when the stored image version is at least major.minor.
int32_t versionCheck(int32_t major, int32_t minor) noexcept;
// Warns about a version, architecture or FPU mismatch; never stops the read.
void checkCompat(int32_t revision) noexcept;
// The image's end, tail included, for the insufficient-memory message.
void setApplicationSize(uint32_t size) noexcept;

// The export table the imports bind to: name hashes and entries (veneer addresses).
struct ExportTable {
    int32_t count;
    const uint32_t *hashes;
    const uintptr_t *entries;
};
ExportTable exportTable() noexcept;
// Installs the table exportTable() answers (the exec layer's table once it is built).
void useExportTable(const ExportTable *table) noexcept;

tovSHA1 *sha1Init() noexcept;
void sha1Update(tovSHA1 *context, const void *data, uint32_t length) noexcept;
void sha1Final(tovSHA1 *context, uint8_t *digest) noexcept;
// 0 when the signature verifies.
int32_t verifyRsa(const uint8_t *signature, uint32_t signatureLength, const uint8_t *digest,
                  uint32_t digestLength, const uint8_t *modulus, uint32_t modulusLength,
                  const uint8_t *exponent, uint32_t exponentLength) noexcept;

} // namespace tov::image::seam
