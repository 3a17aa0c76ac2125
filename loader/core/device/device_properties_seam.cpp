// Stand-ins for the modules the device properties ask that are not in the tree yet: Keyboard,
// Surface, the shell and the device identifier.
#include "device/device_properties_seam.h"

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
    return "";
}

} // namespace tov::device::seam
