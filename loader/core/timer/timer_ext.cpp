// The HighResTimer extension: the monotonic clock in nanoseconds, on the fast call path.
#include "timer/timer.h"

// The extension registry's entry point.
extern "C" void tovExtRegister(const char *name, const tovWord *functionTable, int32_t tableSize,
                               const uint32_t *flagTable, int32_t (*init)(), void (*terminate)(),
                               int32_t globalsSize) noexcept;

namespace {
constexpr uint32_t kFastCall = 0x10;
}

extern "C" void tovHighResTimerRegisterExt() noexcept {
    const tovWord table[] = {reinterpret_cast<tovWord>(&tovTimerGetUSTNanoseconds)};
    const uint32_t flags[] = {kFastCall};
    tovExtRegister("tovHighResTimer", table, static_cast<int32_t>(sizeof table), flags, nullptr,
                   nullptr, 0);
}
