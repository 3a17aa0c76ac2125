// Stand-ins for the modules that later work builds: each does nothing yet and is replaced by a
// call of its module once that module is in the tree.
#include "exec/pending_modules.h"

#include "sound/sound.h"

namespace tov::exec::pending {

void surfaceReadConfig() noexcept {}
void surfaceSetup(int32_t) noexcept {}
void surfaceBlank(int32_t) noexcept {}
void initiateSplashScreens() noexcept {}
void loadingFinished() noexcept {}
void soundStop() noexcept {
    tovSoundStop();
}
void soundRecordStop() noexcept {}

} // namespace tov::exec::pending
