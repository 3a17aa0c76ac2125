// The ping-pong context of the hand-written switch.
#include "bench_switch.h"

#include <cstdint>

extern "C" {
// Saves the current context, its stack pointer into *save, and resumes the one at next.
void tovBenchSwitch(void **save, void *next);
void tovBenchStart();
}

namespace tov::bench {

PingPong::PingPong() : stack_(64 * 1024) {
    // The first frame tovBenchSwitch pops: r15, r14, r13 (the function), r12 (its argument),
    // rbx, rbp, then the return into tovBenchStart, placed so that the function is entered with
    // the stack aligned as a call leaves it.
    auto top = reinterpret_cast<uintptr_t>(stack_.data() + stack_.size()) & ~uintptr_t{15};
    auto *frame = reinterpret_cast<void **>(top - 72);
    frame[0] = nullptr;
    frame[1] = nullptr;
    frame[2] = reinterpret_cast<void *>(&PingPong::other);
    frame[3] = this;
    frame[4] = nullptr;
    frame[5] = nullptr;
    frame[6] = reinterpret_cast<void *>(&tovBenchStart);
    otherSp_ = frame;
}

void PingPong::round() {
    tovBenchSwitch(&mainSp_, otherSp_);
}

void PingPong::other(void *self) {
    auto *p = static_cast<PingPong *>(self);
    for (;;) {
        ++p->resumed_;
        tovBenchSwitch(&p->otherSp_, p->mainSp_);
    }
}

} // namespace tov::bench
