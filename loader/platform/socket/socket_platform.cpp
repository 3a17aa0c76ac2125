// The Socket module's operating-system half: socket addresses to and from the game's records,
// the readiness poll, the resolver, host names and network reachability.
#include "socket/socket_platform.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "host/device/device_info.h"
#include "host/device/reachability.h"
#include "qa/qa.h"

namespace tov::socket::platform {

namespace {

// Size of the header in front of sun_path; every local address length below is measured from this
// offset.
constexpr size_t kPathOffset = offsetof(sockaddr_un, sun_path);
constexpr size_t kPathCapacity = sizeof(sockaddr_un{}.sun_path);

// Counts characters up to the first zero byte but never past capacity, so a name that fills its
// whole array without a terminator gives capacity.
size_t boundedLength(const char *text, size_t capacity) {
    size_t n = 0;
    while (n < capacity && text[n])
        ++n;
    return n;
}

} // namespace

bool toSystem(const tovInetAddress &address, bool hostOrderPort, SystemAddress *out) noexcept {
    // The zero fill is what supplies the abstract name's leading zero byte and the file path's
    // terminator; neither copy below writes them.
    QaMemset(out, 0, sizeof *out);
    if (!address.local) {
        auto *in = reinterpret_cast<sockaddr_in *>(&out->storage);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = address.ip;
        // Without hostOrderPort the record's port is taken as already in network order and stored
        // unchanged.
        in->sin_port = hostOrderPort ? htons(address.port) : address.port;
        out->length = sizeof(sockaddr_in);
        return true;
    }
    auto *un = reinterpret_cast<sockaddr_un *>(&out->storage);
    un->sun_family = AF_UNIX;
    size_t n = boundedLength(address.name, sizeof address.name);
    if (n == 0) {
        // An empty name gives a length covering the family field alone, which the system reads as
        // an unnamed local address.
        out->length = static_cast<socklen_t>(kPathOffset); // the header alone
        return true;
    }
    if (address.abstract) {
        // An abstract name: one zero byte, then the name; its length ends it.
        if (n + 1 > kPathCapacity)
            return false;
        QaMemcpy(un->sun_path + 1, address.name, n);
        // The length counts the leading zero and the name with no terminator, so "ab" gives
        // kPathOffset + 3; a longer length would make trailing zeros part of the name.
        out->length = static_cast<socklen_t>(kPathOffset + 1 + n);
        return true;
    }
    // A file path needs one spare byte for its terminator, so at most kPathCapacity - 1 characters
    // fit.
    if (n + 1 > kPathCapacity)
        return false;
    QaMemcpy(un->sun_path, address.name, n);
    // Here the terminator is counted: "/tmp/s" (6 characters) gives kPathOffset + 7.
    out->length = static_cast<socklen_t>(kPathOffset + n + 1);
    return true;
}

void fromSystem(const SystemAddress &address, bool hostOrderPort, tovInetAddress *out) noexcept {
    if (address.storage.ss_family == AF_UNIX) {
        const auto *un = reinterpret_cast<const sockaddr_un *>(&address.storage);
        // The path length comes only from the address length, clamped to sun_path, so a short or
        // header-only address reads as unnamed.
        size_t pathLength =
            address.length > kPathOffset ? static_cast<size_t>(address.length) - kPathOffset : 0;
        if (pathLength > kPathCapacity)
            pathLength = kPathCapacity;
        out->local = 1;
        out->abstract = 0;
        size_t n = 0;
        // A nonzero first byte means a file path; its length may include the terminator, which
        // boundedLength stops at, and the name is cut to fit the record with room for its own
        // terminator.
        if (pathLength > 0 && un->sun_path[0] != 0) {
            n = boundedLength(un->sun_path, pathLength);
            if (n > sizeof out->name - 1)
                n = sizeof out->name - 1;
            QaMemcpy(out->name, un->sun_path, n);
        } else if (pathLength > 1 && un->sun_path[1] != 0) {
            out->abstract = 1;
            n = pathLength - 1;
            if (n > sizeof out->name - 1)
                n = sizeof out->name - 1;
            QaMemcpy(out->name, un->sun_path + 1, n);
        }
        // An unnamed or header-only address leaves local set with an empty name.
        out->name[n] = 0;
        return;
    }
    // Any family other than AF_UNIX is read as an IPv4 address.
    const auto *in = reinterpret_cast<const sockaddr_in *>(&address.storage);
    out->local = 0;
    out->ip = in->sin_addr.s_addr;
    out->port = hostOrderPort ? ntohs(in->sin_port) : in->sin_port;
}

void removeSocketFile(int descriptor) noexcept {
    SystemAddress address{};
    // getsockname takes the buffer size in and returns the real address length in the same field.
    address.length = sizeof address.storage;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address.storage),
                      &address.length) != 0 ||
        address.storage.ss_family != AF_UNIX)
        return;
    const auto *un = reinterpret_cast<const sockaddr_un *>(&address.storage);
    // A file path must start with a nonzero byte; a header-only or abstract address has nothing on
    // disk.
    if (address.length <= kPathOffset || un->sun_path[0] == 0)
        return; // unnamed or abstract: no file
    // One byte more than sun_path, so a path filling all of it still gets a terminator.
    char path[kPathCapacity + 1];
    size_t n = boundedLength(un->sun_path, address.length - kPathOffset);
    QaMemcpy(path, un->sun_path, n);
    path[n] = 0;
    unlinkSocketFile(path);
}

bool unlinkSocketFile(const char *path) noexcept {
    // Only a socket file goes: a name that the game got wrong must not remove other files.
    struct stat status;
    // lstat does not follow a symbolic link, so a link named by path is not a socket and is left
    // in place.
    if (::lstat(path, &status) != 0 || !S_ISSOCK(status.st_mode))
        return false;
    return ::unlink(path) == 0;
}

// Entries past kPollMax are neither polled nor written.
int pollReadiness(PollEntry *entries, int32_t count) noexcept {
    pollfd fds[kPollMax];
    if (count > kPollMax)
        count = kPollMax;
    for (int32_t i = 0; i < count; ++i) {
        fds[i].fd = entries[i].descriptor;
        fds[i].events = static_cast<short>(((entries[i].interest & kReadable) ? POLLIN : 0) |
                                           ((entries[i].interest & kWritable) ? POLLOUT : 0));
        fds[i].revents = 0;
    }
    int result;
    do {
        // A zero timeout makes this a check, not a wait; a call cut short by a signal is simply
        // repeated.
        result = ::poll(fds, static_cast<nfds_t>(count), 0);
    } while (result < 0 && errno == EINTR);
    if (result <= 0)
        return result < 0 ? -errno : 0;
    for (int32_t i = 0; i < count; ++i) {
        // An error or hang-up counts as ready for what was asked: the call that follows
        // reports it.
        short r = fds[i].revents;
        bool broken = (r & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        entries[i].ready = 0;
        if ((entries[i].interest & kReadable) && ((r & POLLIN) || broken))
            entries[i].ready |= kReadable;
        if ((entries[i].interest & kWritable) && ((r & POLLOUT) || broken))
            entries[i].ready |= kWritable;
    }
    // The count is poll's own, so it includes descriptors reported only through an error or
    // hang-up.
    return result;
}

bool systemResolve(const char *host, uint32_t *ipNetworkOrder) noexcept {
    addrinfo hints{};
    // Only IPv4 answers are asked for; fixing the socket type keeps getaddrinfo from returning one
    // entry per type for the same address.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *answer = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &answer) != 0 || !answer)
        return false;
    bool found = false;
    for (addrinfo *a = answer; a && !found; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            *ipNetworkOrder = reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr.s_addr;
            // An all-zero address does not end the search: the loop goes on to the next answer,
            // and none found means false.
            found = *ipNetworkOrder != 0;
        }
    }
    ::freeaddrinfo(answer);
    return found;
}

bool systemReachability(uint32_t *flags) noexcept {
    // A default route on an interface other than loopback: reachable, not direct, no
    // connection needed, not a mobile network.
    static char ipv4[16384], ipv6[16384]; // loader threads hold the global lock here
    tov::host::linux_info::readFile("/proc/net/route", ipv4, sizeof ipv4);
    tov::host::linux_info::readFile("/proc/net/ipv6_route", ipv6, sizeof ipv6);
    *flags = tov::host::hasDefaultRoute(ipv4, ipv6) ? kReachable : 0u;
    // Reading the route tables counts as success even when no default route is found; only the
    // reachable bit is ever set.
    return true;
}

bool hostName(char *buffer, size_t size) noexcept {
    // size must be at least 1, as the last byte is written below.
    if (::gethostname(buffer, size) != 0)
        return false;
    // gethostname may leave a truncated name without a terminator, so the last byte is forced to
    // zero.
    buffer[size - 1] = 0;
    return true;
}

bool domainName(char *buffer, size_t size) noexcept {
    if (::getdomainname(buffer, size) != 0)
        return false;
    // Same forced terminator for a truncated domain name.
    buffer[size - 1] = 0;
    return true;
}

} // namespace tov::socket::platform
