// The application shell's views for extensions, and the Sound module's audio-input switch.
#include "ext/ext_seam.h"

namespace tov::ext::seam {

namespace {
constinit Hooks g_hooks{};
} // namespace

Hooks &hooks() noexcept {
    return g_hooks;
}

void *mainViewController() noexcept {
    return g_hooks.mainViewController ? g_hooks.mainViewController() : nullptr;
}
void *mainView() noexcept {
    return g_hooks.mainView ? g_hooks.mainView() : nullptr;
}
int32_t setAudioInputEnabled() noexcept {
    return g_hooks.setAudioInputEnabled ? g_hooks.setAudioInputEnabled() : 0;
}

} // namespace tov::ext::seam
