// Stand-ins for the application shell until it is in the tree; the Sound module answers the rest.
#include "ext/ext_seam.h"

#include "sound/sound.h"

namespace tov::ext::seam {

void *mainViewController() noexcept {
    return nullptr;
}
void *mainView() noexcept {
    return nullptr;
}
int32_t setAudioInputEnabled() noexcept {
    return tov::sound::setAudioInputEnabled();
}

} // namespace tov::ext::seam
