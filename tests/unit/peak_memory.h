// Shared by tests that bound the memory a piece of work takes at its peak: the growth of this
// process's peak resident memory while the work runs (the kernel's high-water mark reset first),
// or, for work that needs no other thread, the growth of the peaks of a child process forked to
// run it, where the address space reserved counts as well as the memory touched.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace tovtest {

inline constexpr int64_t kMegabyte = 1024 * 1024;

// What an address sanitizer's shadow touches of a block of bytes taken from the system, which
// the block itself leaves untouched until it is written: an eighth under the sanitizer, else
// nothing.
inline constexpr int64_t sanitizerShadowOf(int64_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    return bytes / 8;
#else
    (void)bytes;
    return 0;
#endif
}

// A "Name:  1234 kB" line of /proc/self/status, in bytes; -1 when there is none.
inline int64_t processStatusBytes(const char *name) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(name) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atoll(line.c_str() + prefix.size()) * 1024;
    return -1;
}

// Brings this process's peak resident memory (its high-water mark) down to what it holds now;
// false when the system cannot.
inline bool resetResidentPeak() {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5" << std::flush;
    return static_cast<bool>(reset);
}

// How much the peak resident memory of this process grew while work ran, in bytes; -1 when the
// system cannot reset its high-water mark.
template <typename F> int64_t residentPeakGrowth(F work) {
    if (!resetResidentPeak())
        return -1;
    const int64_t before = processStatusBytes("VmRSS");
    work();
    return processStatusBytes("VmHWM") - before;
}

struct ChildPeaks {
    int64_t result;   // what the work answered
    int64_t resident; // growth of the peak resident memory, in bytes
    int64_t address;  // growth of the peak address space, in bytes
};

// Runs work (answering an int64_t) in a child process forked for it, whose peaks start from
// what this process holds now; nothing when it does not end within the time (it is killed) or
// dies. Only the calling thread goes on in the child: the work must need no other.
template <typename F>
std::optional<ChildPeaks> peaksInChild(F work,
                                       std::chrono::seconds limit = std::chrono::seconds(120)) {
    int channel[2];
    if (pipe(channel) != 0)
        return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        const int64_t resident = processStatusBytes("VmRSS");
        const int64_t address = processStatusBytes("VmSize");
        ChildPeaks peaks{work(), 0, 0};
        peaks.resident = processStatusBytes("VmHWM") - resident;
        peaks.address = processStatusBytes("VmPeak") - address;
        const bool written = write(channel[1], &peaks, sizeof peaks) == sizeof peaks;
        _exit(written ? 0 : 1);
    }
    close(channel[1]);
    if (pid < 0) {
        close(channel[0]);
        return std::nullopt;
    }
    ChildPeaks peaks{};
    pollfd ready{channel[0], POLLIN, 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    const bool got = poll(&ready, 1, static_cast<int>(ms)) == 1 &&
                     read(channel[0], &peaks, sizeof peaks) == sizeof peaks;
    close(channel[0]);
    if (!got)
        kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return got ? std::optional<ChildPeaks>(peaks) : std::nullopt;
}

} // namespace tovtest
