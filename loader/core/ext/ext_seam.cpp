// The application shell's views for extensions, and a stand-in for the Sound module until it is
// in the tree.
#include "ext/ext_seam.h"

#include "shell/shell.h"

namespace tov::ext::seam {

void *mainViewController() noexcept {
    return tov::shell::mainViewController();
}
void *mainView() noexcept {
    return tov::shell::topView();
}
int32_t setAudioInputEnabled() noexcept {
    return 0;
}

} // namespace tov::ext::seam
