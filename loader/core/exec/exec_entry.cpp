// The game entry's own fibre (its start and its early exit), the exec globals and the layer's
// message display.
#include <cstdarg>

#include "debug/debug_module.h"
#include "exec/exec.h"
#include "fibre/fibre.h"
#include "qa/qa.h"
#include "stackswitch/stackswitch.h"

tovExecGlobals g_tovExecGlobals;

namespace {

constexpr char kMsgNoExit[] = "tovExecExit: no game entry to return to";

tov::exec::MessageHook g_messageHook = nullptr;

} // namespace

namespace tov::exec {

void show(const char *format, ...) noexcept {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    QaVsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (MessageHook hook = g_messageHook)
        hook(text);
    QaDebugErrorShow("%s", text);
}

void setMessageHook(MessageHook hook) noexcept {
    g_messageHook = hook;
}

} // namespace tov::exec

extern "C" int32_t tovExecStart(void *entry, int32_t stackSize) noexcept {
    g_tovExecGlobals.savedFibre = tovFibreGetCurrent();
    int32_t result;
    return tov::stackswitch::runOnNewFibre(entry, nullptr, stackSize, nullptr, &result) ? 0 : 1;
}

extern "C" void tovExecExit() noexcept {
    tovFibreExit(g_tovExecGlobals.savedFibre, 0);
    // Only reached when no game entry is running on this thread.
    QaDebugErrorShow("%s", kMsgNoExit);
    tovDeviceExitLoader(1);
}
