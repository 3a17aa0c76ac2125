// Stand-ins for the application shell and the Sound module, until they are in the tree.
#include "ext/ext_seam.h"

namespace tov::ext::seam {

void *mainViewController() noexcept {
    return nullptr;
}
void *mainView() noexcept {
    return nullptr;
}
int32_t setAudioInputEnabled() noexcept {
    return 0;
}

} // namespace tov::ext::seam
