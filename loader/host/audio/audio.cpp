// Choice of the audio output service.
#include "host/audio/audio.h"

#include "host/audio/input.h"
#include "host/installed/installed.h"

namespace tov::host::audio {
namespace {
Installed<OutputService> g_service;
} // namespace

OutputService &output() noexcept {
    // Falls back to the headless service while none is installed.
    return g_service.get(headless::service);
}

void setOutput(OutputService *service) noexcept {
    g_service.set(service);
}

void choose(BackEnd backEnd) noexcept {
    // The input service is chosen from the back end independently of output. When SDL output is
    // missing, the headless clock is started so open streams are still pulled in real time.
    OutputService *sdl = backEnd == BackEnd::Sdl ? sdlOutput() : nullptr;
    setOutput(sdl);
    setInput(backEnd == BackEnd::Sdl ? sdlInput() : nullptr);
    if (!sdl)
        headless::startClock();
}

} // namespace tov::host::audio
