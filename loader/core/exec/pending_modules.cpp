// Stand-ins for the modules that later work builds: each does nothing yet and is replaced by a
// call of its module once that module is in the tree.
#include "exec/pending_modules.h"

#include "sound/sound.h"
#include "soundrecord/soundrecord.h"

namespace tov::exec::pending {

void initiateSplashScreens() noexcept {}
void loadingFinished() noexcept {}
void soundStop() noexcept {
    tovSoundStop();
}
void soundRecordStop() noexcept {
    tov::soundrecord::stopIfRecording();
}

} // namespace tov::exec::pending
