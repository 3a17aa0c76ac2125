// The export table the start-up module hands the image reader: the imports bind to it. The
// digest and the signature check the Crypto module sets.
#include "image/image_seams.h"

namespace tov::image::seam {

namespace {
ExportTable g_exports = {};

tovSHA1 *noDigest() {
    return nullptr;
}
tovResult noUpdate(tovSHA1 *, const void *, uint32_t) {
    return TOV_RESULT_ERROR;
}
tovResult noFinal(tovSHA1 *, uint8_t *) {
    return TOV_RESULT_ERROR;
}
tovResult noSignature(const uint8_t *, uint32_t, const uint8_t *, uint32_t, const uint8_t *,
                      uint32_t, const uint8_t *, uint32_t) {
    return TOV_RESULT_ERROR;
}
constinit Crypto g_crypto = {noDigest, noUpdate, noFinal, noSignature};
} // namespace

ExportTable exportTable() noexcept {
    return g_exports;
}

void useExportTable(const ExportTable *table) noexcept {
    g_exports = table ? *table : ExportTable{};
}

const Crypto &crypto() noexcept {
    return g_crypto;
}

void useCrypto(const Crypto &crypto) noexcept {
    g_crypto = crypto;
}

} // namespace tov::image::seam
