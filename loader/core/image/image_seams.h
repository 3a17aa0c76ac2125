// The export table the start-up module hands the image reader once it has converted it; the
// imports bind to it. The digest and the signature check the Crypto module sets.
#pragma once

#include <cstdint>

#include "tov/tov_crypto.h"

namespace tov::image::seam {

// The export table the imports bind to: name hashes and entries (veneer addresses).
struct ExportTable {
    int32_t count;
    const uint32_t *hashes;
    const uintptr_t *entries;
};
ExportTable exportTable() noexcept;
// Installs the table exportTable() answers; null empties it.
void useExportTable(const ExportTable *table) noexcept;

// The image's SHA-1 digest and its signature check. The Crypto module stands above the core and
// sets them before main; until then no digest is made and no signature is accepted.
struct Crypto {
    tovSHA1 *(*sha1Init)();
    tovResult (*sha1Update)(tovSHA1 *context, const void *data, uint32_t length);
    tovResult (*sha1Final)(tovSHA1 *context, uint8_t *digest);
    tovResult (*verifyRsa)(const uint8_t *signature, uint32_t signatureLength,
                           const uint8_t *digest, uint32_t digestLength, const uint8_t *modulus,
                           uint32_t modulusLength, const uint8_t *exponent,
                           uint32_t exponentLength);
};
const Crypto &crypto() noexcept;
void useCrypto(const Crypto &crypto) noexcept;

} // namespace tov::image::seam
