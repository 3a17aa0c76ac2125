// The Socket module's operating-system half, used by socket.cpp only.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "socket/socket.h"

namespace tov::socket::platform {

struct SystemAddress {
    sockaddr_storage storage;
    socklen_t length;
};

// The system address of a game record; false when a local name does not fit. The port is
// swapped to network order when hostOrderPort is set. An abstract local name (no file) is placed
// after one zero byte.
bool toSystem(const tovInetAddress &address, bool hostOrderPort, SystemAddress *out) noexcept;
// Writes a system address into a game record.
void fromSystem(const SystemAddress &address, bool hostOrderPort, tovInetAddress *out) noexcept;

// Removes the file a local socket is bound to (nothing for unnamed or abstract names).
void removeSocketFile(int descriptor) noexcept;
// Removes path when it is a socket file; false otherwise.
bool unlinkSocketFile(const char *path) noexcept;

enum : uint8_t { kReadable = 1, kWritable = 2 };
inline constexpr int32_t kPollMax = 32;
struct PollEntry {
    int descriptor;
    uint8_t interest; // kReadable | kWritable
    uint8_t ready;    // filled by pollReadiness
};
// Polls without waiting: the number of ready descriptors, or -errno.
int pollReadiness(PollEntry *entries, int32_t count) noexcept;

bool systemResolve(const char *host, uint32_t *ipNetworkOrder) noexcept;
bool systemReachability(uint32_t *flags) noexcept;
// Terminated texts of at most size - 1 characters; false when the system call fails.
bool hostName(char *buffer, size_t size) noexcept;
bool domainName(char *buffer, size_t size) noexcept;

} // namespace tov::socket::platform
