// Calls from the image reader into other modules: the image's version, architecture and FPU
// flag in the device globals, where the exec layer's compatibility check reads them; the
// application size for the exec layer; the export table the exec layer hands over.
#include "image/image_seams.h"

#include <cstdarg>

#include "crypto/crypto.h"
#include "debug/debug_module.h"
#include "device/device.h"
#include "device/device_facts.h"
#include "exec/exec.h"
#include "qa/qa.h"

namespace tov::image::seam {

namespace {
ExportTable g_exports = {};
} // namespace

void show(const char *format, ...) noexcept {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    QaVsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    QaDebugErrorShow("%s", text);
}

void setImageVersion(uint8_t major, uint8_t minor) noexcept {
    tov::device::setImageApiVersion(major, minor);
    g_tovDeviceGlobals.apiVersionMajor = major;
    g_tovDeviceGlobals.apiVersionMinor = minor;
}

void setImageArchitecture(int32_t architecture, uint8_t fpuNeeded) noexcept {
    g_tovDeviceGlobals.architecture = architecture;
    g_tovDeviceGlobals.fpu = fpuNeeded;
}

int32_t versionCheck(int32_t major, int32_t minor) noexcept {
    return tov::device::versionCheck(major, minor);
}

// The exec layer's warnings about a newer API, another architecture or a missing FPU.
void checkCompat(int32_t revision) noexcept {
    tovExecCheckCompat(revision);
}

void setApplicationSize(uint32_t size) noexcept {
    g_tovExecGlobals.applicationSize = size;
}

ExportTable exportTable() noexcept {
    return g_exports;
}

void useExportTable(const ExportTable *table) noexcept {
    g_exports = table ? *table : ExportTable{};
}

tovSHA1 *sha1Init() noexcept {
    return tovCryptoSha1Init();
}

void sha1Update(tovSHA1 *context, const void *data, uint32_t length) noexcept {
    tovCryptoSha1Update(context, data, length);
}

void sha1Final(tovSHA1 *context, uint8_t *digest) noexcept {
    tovCryptoSha1Final(context, digest);
}

int32_t verifyRsa(const uint8_t *signature, uint32_t signatureLength, const uint8_t *digest,
                  uint32_t digestLength, const uint8_t *modulus, uint32_t modulusLength,
                  const uint8_t *exponent, uint32_t exponentLength) noexcept {
    return tovCryptoVerifyRsa(signature, signatureLength, digest, digestLength, modulus,
                              modulusLength, exponent, exponentLength);
}

} // namespace tov::image::seam
