// Stand-ins for the modules the device properties ask that are not in the tree yet: Keyboard,
// Surface and the shell; the device identifier comes from the host.
#include "device/device_properties_seam.h"

#include "host/identity/identity.h"

namespace tov::device::seam {

int32_t softKey(int32_t property) noexcept {
    return property == 17 ? 0 : 1;
}
bool key210MappedTo73() noexcept {
    return false;
}
int32_t userOrientation() noexcept {
    return 0;
}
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
