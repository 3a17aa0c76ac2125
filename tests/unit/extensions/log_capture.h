// Shared by the bridges' tests: the lines the loader writes to the system log while a test runs.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "debug/debug_module.h"

namespace tovtest {

class LogCapture {
  public:
    // Starts capturing from an empty list.
    static void start() {
        take();
        tov::debug::setLogSink([](const char *entry, size_t length) {
            std::lock_guard<std::mutex> lock(mutex());
            lines().emplace_back(entry, length);
        });
    }
    static void stop() { tov::debug::setLogSink(nullptr); }
    // The lines captured since the last take, in order.
    static std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<std::string> taken;
        taken.swap(lines());
        return taken;
    }

  private:
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string> &lines() {
        static std::vector<std::string> l;
        return l;
    }
};

} // namespace tovtest
