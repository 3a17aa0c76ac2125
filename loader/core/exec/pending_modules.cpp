// Stand-ins for the modules that later work builds: each does nothing yet and is replaced by a
// call of its module once that module is in the tree.
#include "exec/pending_modules.h"

#include "sound/sound.h"
#include "soundrecord/soundrecord.h"
#include "splash/splash.h"

namespace tov::exec::pending {

void initiateSplashScreens() noexcept {
    tovInitiateSplashScreens();
}
// The image has been read: the application splash, when one is configured, joins the queue
// before the wait for the splash screens.
void loadingFinished() noexcept {
    tovSplashNotifyApp();
    tovLoadingFinished();
}
void soundStop() noexcept {
    tovSoundStop();
}
void soundRecordStop() noexcept {
    tov::soundrecord::stopIfRecording();
}

} // namespace tov::exec::pending
