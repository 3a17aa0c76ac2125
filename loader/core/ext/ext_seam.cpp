// The application shell's views for extensions, and the Sound module's audio-input switch.
#include "ext/ext_seam.h"

#include "shell/shell.h"
#include "sound/sound.h"

namespace tov::ext::seam {

void *mainViewController() noexcept {
    return tov::shell::mainViewController();
}
void *mainView() noexcept {
    return tov::shell::topView();
}
int32_t setAudioInputEnabled() noexcept {
    return tov::sound::setAudioInputEnabled();
}

} // namespace tov::ext::seam
