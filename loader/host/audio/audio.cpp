// Choice of the audio output service.
#include "host/audio/audio.h"
#include "host/audio/input.h"

#include <atomic>

namespace tov::host::audio {
namespace {
std::atomic<OutputService *> g_service{nullptr};
} // namespace

OutputService &output() noexcept {
    OutputService *service = g_service.load(std::memory_order_acquire);
    return service ? *service : headless::service();
}

void setOutput(OutputService *service) noexcept {
    g_service.store(service, std::memory_order_release);
}

void choose(BackEnd backEnd) noexcept {
    OutputService *sdl = backEnd == BackEnd::Sdl ? sdlOutput() : nullptr;
    setOutput(sdl);
    setInput(backEnd == BackEnd::Sdl ? sdlInput() : nullptr);
    if (!sdl)
        headless::startClock();
}

} // namespace tov::host::audio
