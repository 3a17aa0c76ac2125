// The exec layer's operating-system half: the device's start-up and shut-down hooks and the end
// of the process.
#include <cstdio>
#include <cstdlib>

#include "device/device.h"
#include "exec/exec.h"

extern "C" int32_t tovDeviceStartup() noexcept {
    return 0;
}

// The loader's end, whichever way it came: the temporary directory it made goes.
extern "C" void tovDeviceShutdown() noexcept {
    tov::device::removeTemporaryDirectory();
}

extern "C" int32_t tovDeviceInit_platform() noexcept {
    return 0;
}

extern "C" void tovDeviceEnterSuspend_platform() noexcept {}
extern "C" void tovDeviceLeaveSuspend_platform() noexcept {}

extern "C" void tovDeviceExitLoader(int32_t status) noexcept {
    // Also when the process ends from inside the loader (an error that ends the run).
    tov::device::removeTemporaryDirectory();
    std::fflush(nullptr);
    std::exit(status);
}

extern "C" void DummyBreakPoint() noexcept {}
