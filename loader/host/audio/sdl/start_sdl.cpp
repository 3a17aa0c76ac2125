// SDL's audio, started once for output and input alike. The sound library that SDL loads for
// ALSA prints its own errors on standard error (eight lines for a machine without a sound
// card); they are dropped here, and an output that cannot open says so in one line instead.
#include <SDL.h>
#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include "host/audio/audio.h"

namespace tov::host::audio {
namespace {

void dropAlsaError(const char *, int, const char *, int, const char *, ...) {}

// The library is loaded first, by the name SDL loads it by, so that SDL gets this same copy
// with the handler set; it stays loaded. Without the library there is nothing to quieten.
void quietenAlsa() {
    void *library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return;
    auto setHandler = reinterpret_cast<decltype(&snd_lib_error_set_handler)>(
        dlsym(library, "snd_lib_error_set_handler"));
    if (setHandler)
        setHandler(dropAlsaError);
}

} // namespace

bool startSdlAudio() noexcept {
    static const bool started = [] {
        quietenAlsa();
        return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }();
    return started;
}

} // namespace tov::host::audio
