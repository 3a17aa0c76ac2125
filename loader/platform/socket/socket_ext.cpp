// The tovSocketOpt extension: the socket option calls, registered under two names.
#include "ext/ext.h"
#include "socket/socket.h"

extern "C" void tovSocketOptRegisterExt() noexcept {
    const tovWord table[] = {reinterpret_cast<tovWord>(&tovSocketSetOpt),
                             reinterpret_cast<tovWord>(&tovSocketGetOpt)};
    const uint32_t flags[] = {0, 0};
    for (const char *name : {"tovSocketOpt", "tovExtSocketOpt"})
        tovExtRegister(name, table, static_cast<int32_t>(sizeof table), flags, nullptr, nullptr, 0);
}
