// Reachability from the kernel's routing messages: a netlink socket subscribed to link, address
// and route changes; after each batch the default routes are looked up again.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "host/device/reachability.h"

namespace tov::host {

namespace {

// Null means the netlink source is in use; the release store in setReachabilitySource pairs with
// the acquire load in reachabilitySource.
std::atomic<ReachabilitySource *> g_source{nullptr};
std::atomic<DescriptorWatch> g_watch{nullptr};

// Reads at most size - 1 bytes and always ends the buffer with a NUL, so a longer file is cut. A
// file that cannot be opened leaves an empty text, which hasDefaultRoute reads as no route.
bool readFile(const char *path, char *buffer, size_t size) {
    buffer[0] = '\0';
    FILE *file = std::fopen(path, "r");
    if (!file)
        return false;
    size_t n = std::fread(buffer, 1, size - 1, file);
    std::fclose(file);
    buffer[n] = '\0';
    return true;
}

bool currentlyReachable() {
    // Static buffers of 16 KiB each keep these reads off the stack, but two threads calling this
    // at once would share them.
    static char ipv4[16384], ipv6[16384]; // the UI thread only
    readFile("/proc/net/route", ipv4, sizeof ipv4);
    readFile("/proc/net/ipv6_route", ipv6, sizeof ipv6);
    return hasDefaultRoute(ipv4, ipv6);
}

void onReadable(void *context) {
    static_cast<NetlinkReachability *>(context)->readable();
}

} // namespace

// Scans each line on its own. A line whose fields do not match, such as a header or a short line,
// is passed over, and a default route on the loopback interface "lo" does not count.
bool hasDefaultRoute(const char *ipv4Routes, const char *ipv6Routes) noexcept {
    // IPv4 lines: interface, destination, gateway, ...; the default route has destination 0.
    for (const char *line = ipv4Routes; line && *line;) {
        char interface[32], destination[16];
        if (std::sscanf(line, "%31s %15s", interface, destination) == 2 &&
            std::strcmp(destination, "00000000") == 0 && std::strcmp(interface, "lo") != 0)
            return true;
        // A last line without a newline ends the scan here, because strchr returns null.
        line = std::strchr(line, '\n');
        if (line)
            ++line;
    }
    // IPv6 lines: destination, prefix length, ..., interface last; default is ::/0.
    for (const char *line = ipv6Routes; line && *line;) {
        char destination[40], prefix[4], interface[32] = "";
        // The seven %*s skip the fields between the prefix length and the interface, which is the
        // tenth field. For example, a line with destination 32 zeros, prefix "00" and interface
        // eth0 counts as a default route.
        if (std::sscanf(line, "%39s %3s %*s %*s %*s %*s %*s %*s %*s %31s", destination, prefix,
                        interface) == 3 &&
            std::strcmp(destination, "00000000000000000000000000000000") == 0 &&
            std::strcmp(prefix, "00") == 0 && std::strcmp(interface, "lo") != 0)
            return true;
        line = std::strchr(line, '\n');
        if (line)
            ++line;
    }
    return false;
}

bool NetlinkReachability::start(Listener listener, void *context) noexcept {
    // A second start while the socket is open succeeds but keeps the first listener and context.
    if (socket_ >= 0)
        return true;
    // The socket is non-blocking so that the drain loop in readable() ends once the queue is
    // empty.
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                        RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    socket_ = fd;
    listener_ = listener;
    context_ = context;
    // The state at the start becomes the baseline without a call of the listener, so only later
    // changes are reported.
    reachable_ = currentlyReachable();
    // With no watch set, the socket stays open but is never read, and no change is reported.
    if (DescriptorWatch watch = g_watch.load(std::memory_order_acquire))
        watch(socket_, true, onReadable, this);
    return true;
}

void NetlinkReachability::stop() noexcept {
    if (socket_ < 0)
        return;
    // The watch is removed before the close, so the run loop never watches a closed or reused
    // descriptor number.
    if (DescriptorWatch watch = g_watch.load(std::memory_order_acquire))
        watch(socket_, false, onReadable, this);
    ::close(socket_);
    socket_ = -1;
    listener_ = nullptr;
}

void NetlinkReachability::readable() noexcept {
    if (socket_ < 0)
        return;
    // The messages only say that something changed; the routes tell what.
    char buffer[8192];
    // Every queued message is discarded; the loop stops at EAGAIN or at any error, and the routes
    // are read again either way.
    while (::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    bool now = currentlyReachable();
    // Only a flip is reported: several batches that leave the result unchanged call nothing.
    if (now == reachable_)
        return;
    reachable_ = now;
    if (listener_)
        listener_(now, context_);
}

NetlinkReachability &netlinkReachability() noexcept {
    static NetlinkReachability source;
    return source;
}

ReachabilitySource &reachabilitySource() noexcept {
    ReachabilitySource *source = g_source.load(std::memory_order_acquire);
    return source ? *source : netlinkReachability();
}

void setReachabilitySource(ReachabilitySource *source) noexcept {
    g_source.store(source, std::memory_order_release);
}

void setDescriptorWatch(DescriptorWatch watch) noexcept {
    g_watch.store(watch, std::memory_order_release);
}

} // namespace tov::host
