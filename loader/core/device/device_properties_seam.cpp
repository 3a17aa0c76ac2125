// What the device properties ask of other modules: the soft keys come from the Keyboard module
// (through its hook), the user orientation from the Surface module, the device identifier from
// the host.
#include "device/device_properties_seam.h"

#include "device/device.h"
#include "host/identity/identity.h"
#include "tov/tov_surface.h"

namespace tov::device::seam {

int32_t softKey(int32_t property) noexcept {
    const int32_t key17 = g_tovDeviceGlobals.softKey17, key18 = g_tovDeviceGlobals.softKey18;
    if (key17 == 0 && key18 == 0)
        return property == 17 ? 0 : 1; // the Keyboard module has not set them
    return property == 17 ? key17 : key18;
}
bool key210MappedTo73() noexcept {
    auto mapping = hooks().keyboardGameKeyMapping;
    return mapping && mapping(210) == 73;
}
int32_t userOrientation() noexcept {
    return tovSurfaceGetInt(TOV_SURFACE_USER_ORIENTATION) & 3;
}
// No proximity sensor on this machine.
int32_t proximity() noexcept {
    return -1;
}
const char *uniqueId() noexcept {
    // Callers hold the global lock and copy the text at once.
    static char text[64];
    if (!tov::host::identity::deviceIdentifier(text, sizeof text))
        text[0] = '\0';
    return text;
}

} // namespace tov::device::seam
