// The HighResTimer extension: the monotonic clock in nanoseconds, on the fast call path.
#include "ext/ext.h"
#include "timer/timer.h"

extern "C" void tovHighResTimerRegisterExt() noexcept {
    const tovWord table[] = {reinterpret_cast<tovWord>(&tovTimerGetUSTNanoseconds)};
    const uint32_t flags[] = {TOV_EXT_FLAG_FAST};
    tovExtRegister("tovHighResTimer", table, static_cast<int32_t>(sizeof table), flags, nullptr,
                   nullptr, 0);
}
