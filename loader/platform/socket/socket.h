// The Socket module: 32 non-blocking sockets behind game handles, their readiness polled by the
// device tick and reported as Socket callbacks, host-name lookup on a worker thread and the
// tovSocketOpt extension.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "tov/tov_socket.h"

// One (function, user data) pair of a socket's callback table.
struct tovSocketCallbackPair {
    void *function;
    void *userData;
};

// One socket slot; zero-filled while free.
struct tovSocket {
    int32_t descriptor; // -1 after close
    uint8_t type;       // 0 stream, 1 datagram
    uint8_t bound;      // has a local address
    uint8_t local;      // local domain
    uint8_t acceptArmed;
    tovSocketCallbackPair *callbacks; // 5 pairs (ids 0 to 4) with flag 0x100, else null
    tovInetAddress connectTarget;
};

inline constexpr int32_t kSocketSlots = 32;

struct tovSocketGlobals {
    uint8_t inUse[kSocketSlots];
    tovSocket sockets[kSocketSlots];
    int32_t roundRobin; // where the next search for a free slot starts
};
extern tovSocketGlobals g_tovSocketGlobals;

extern "C" {

int32_t tovSocketInit() noexcept;
void tovSocketTerminate() noexcept;
int32_t tovSocketTick() noexcept;

// The option calls, handed to the game by the tovSocketOpt extension.
tovResult tovSocketSetOpt(int32_t handle, int32_t option, const void *value,
                          int32_t length) noexcept;
tovResult tovSocketGetOpt(int32_t handle, int32_t option, void *value, int32_t *length) noexcept;
void tovSocketOptRegisterExt() noexcept;

} // extern "C"

namespace tov::socket {

inline constexpr int32_t kGlobalsSlot = 17;

// The device tick's hook: the tick, while the module runs.
void deviceTick() noexcept;

// A Socket error code for a system error number (0 for one the module does not name).
int32_t errorCode(int error) noexcept;

// Resolves an IPv4 host name or dotted address; false when it has none. Runs on the lookup
// thread, so it must be thread-safe. Tests install their own; null restores the system one.
using Resolver = bool (*)(const char *host, uint32_t *ipNetworkOrder);
void setResolver(Resolver resolver) noexcept;

// Reachability flags of the network as the network properties read them.
enum : uint32_t {
    kReachable = 1u << 0,
    kDirect = 1u << 1,
    kTransient = 1u << 2,
    kConnectionRequired = 1u << 3,
    kWwan = 1u << 4,
};
// False when the flags cannot be read. Tests install their own; null restores the system one.
using ReachabilityReader = bool (*)(uint32_t *flags);
void setReachabilityReader(ReachabilityReader reader) noexcept;

} // namespace tov::socket
