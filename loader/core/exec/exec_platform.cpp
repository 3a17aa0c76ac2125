// The exec layer's operating-system half: the device's start-up and shut-down hooks and the end
// of the process.
#include <cstdio>
#include <cstdlib>

#include "exec/exec.h"

extern "C" int32_t tovDeviceStartup() noexcept {
    return 0;
}

extern "C" void tovDeviceShutdown() noexcept {}

extern "C" int32_t tovDeviceInit_platform() noexcept {
    return 0;
}

extern "C" void tovDeviceEnterSuspend_platform() noexcept {}
extern "C" void tovDeviceLeaveSuspend_platform() noexcept {}

extern "C" void tovDeviceExitLoader(int32_t status) noexcept {
    std::fflush(nullptr);
    std::exit(status);
}

extern "C" void DummyBreakPoint() noexcept {}
