// A hand-written context switch for the benchmarks to compare with: a context that switches
// back to its starter each time it is resumed, as a coroutine yields to its scheduler.
#pragma once

#include <cstdint>
#include <vector>

namespace tov::bench {

class PingPong {
  public:
    PingPong();
    // Resumes the other context, which switches straight back: two switches.
    void round();
    // The times the other context has been resumed.
    uint64_t resumed() const { return resumed_; }

  private:
    static void other(void *self);
    std::vector<char> stack_;
    void *mainSp_ = nullptr;
    void *otherSp_ = nullptr;
    uint64_t resumed_ = 0;
};

} // namespace tov::bench
