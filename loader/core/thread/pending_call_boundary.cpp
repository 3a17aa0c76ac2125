// Weak stand-ins for the start-up module and the shell's halves of the device module until they
// are linked in; their real definitions replace these at link time.
#include <cstdio>
#include <cstdlib>

#include "device/device.h"
#include "fibre/fibre.h"

#define TOV_WEAK __attribute__((weak))

// The game's entry ends as if its main function had returned: its fibre ends and control goes
// back to whoever started it.
extern "C" TOV_WEAK void tovExecExit() noexcept {
    tovFibreExit(nullptr, 0);
    std::fputs("tovExecExit: no game entry to leave\n", stderr);
    std::abort();
}

// Operating-system hooks of the start-up layer: nothing to do on this system.
extern "C" TOV_WEAK int32_t tovDeviceInit_platform() noexcept {
    return 0;
}
extern "C" TOV_WEAK void tovDeviceTerminate_platform() noexcept {}
extern "C" TOV_WEAK void tovDeviceEnterSuspend_platform() noexcept {}
extern "C" TOV_WEAK void tovDeviceLeaveSuspend_platform() noexcept {}

// The shell's per-slice hook (nothing to renew on this system).
extern "C" TOV_WEAK void tovDeviceYield_platform(int32_t) noexcept {}
