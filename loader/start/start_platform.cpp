// The main sequence's operating-system half: the application's locations and the working
// directory.
#include <unistd.h>

#include "file/file.h"
#include "start/start.h"

extern "C" int32_t tovExecSetupPaths() noexcept {
    // Kept for the whole run; any directory the system accepts.
    static char installed[tov::file::kNativePathSize];
    static char applicationData[tov::file::kNativePathSize];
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
