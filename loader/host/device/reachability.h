// Network reachability changes from the host. The system source listens to the kernel's
// routing messages and reports a change whenever the machine gains or loses its default route;
// tests install a scripted source.
#pragma once

namespace tov::host {

class ReachabilitySource {
  public:
    using Listener = void (*)(bool reachable, void *context);
    // Starts reporting changes (not the state at the start) to listener; false on failure.
    virtual bool start(Listener listener, void *context) noexcept = 0;
    virtual void stop() noexcept = 0;

  protected:
    ~ReachabilitySource() = default;
};

// The source in use: the netlink one until another is installed.
ReachabilitySource &reachabilitySource() noexcept;
// Installs a source (kept by pointer); null restores the netlink one.
void setReachabilitySource(ReachabilitySource *source) noexcept;

// The netlink source's socket is read by the UI thread's run loop: while it runs, the run loop
// watches descriptor() and calls readable() when it can be read.
class NetlinkReachability final : public ReachabilitySource {
  public:
    bool start(Listener listener, void *context) noexcept override;
    void stop() noexcept override;
    int descriptor() const noexcept { return socket_; }
    void readable() noexcept;

  private:
    int socket_ = -1;
    bool reachable_ = false;
    Listener listener_ = nullptr;
    void *context_ = nullptr;
};
NetlinkReachability &netlinkReachability() noexcept;

// Whether a /proc/net/route or /proc/net/ipv6_route text holds a default route.
bool hasDefaultRoute(const char *ipv4Routes, const char *ipv6Routes) noexcept;

// Hands the netlink socket to the UI run loop (set by the run loop when it exists): watch
// true starts watching descriptor for reading, false stops. Without it nothing is watched.
using DescriptorWatch = void (*)(int descriptor, bool watch, void (*readable)(void *),
                                 void *context);
void setDescriptorWatch(DescriptorWatch watch) noexcept;

} // namespace tov::host
