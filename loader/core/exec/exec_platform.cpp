// The exec layer's operating-system half: the application's locations, the working directory,
// the device's start-up and shut-down hooks and the end of the process.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "exec/exec.h"
#include "file/file.h"

extern "C" int32_t tovExecSetupPaths() noexcept {
    // Kept for the whole run.
    static char installed[256];
    static char applicationData[256];
    if (tovFileGetInstalledLocation(installed, sizeof installed) != 0 ||
        tovFileGetApplicationDataLocation(applicationData, sizeof applicationData) != 0)
        return 1;
    tovFileSetDrivePrefix("rom://", installed);
    tovFileSetDrivePrefix("ram://", applicationData);
    // Relative native paths start from the installed files. The drives do not depend on it, so
    // a failure leaves the working directory as it was.
    [[maybe_unused]] int changed = chdir(installed);
    return 0;
}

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
