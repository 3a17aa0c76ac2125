// Stand-ins for the modules the device properties ask that are not in the tree yet: Keyboard,
// Surface, the shell, the device identifier and the start-up module's architecture names.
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

const char *architectureName(int32_t id) noexcept {
    static const char *const kNames[] = {"ARM4T", "ARM4",  "ARM5T",  "ARM5TE", "ARM5TEJ",
                                         "ARM6",  "ARM6K", "ARM6T2", "ARM6Z",  "X86",
                                         "PPC",   "AMD64", "ARM7A",  "MIPS"};
    return id >= 0 && id < 14 ? kNames[id] : "";
}

} // namespace tov::device::seam
