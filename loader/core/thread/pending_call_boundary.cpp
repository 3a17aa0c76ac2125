// Weak stand-in for the shell's half of the device module's yield until the shell is linked
// in; its real definition replaces this at link time.
#include "device/device.h"

// The shell's per-slice hook (nothing to renew on this system).
extern "C" __attribute__((weak)) void tovDeviceYield_platform(int32_t) noexcept {}
