// A fuzz program that never finishes the inputs it is told to, for checking that the bounds on
// one input catch it: "spin" loops on the CPU, on a thread of its own as a target's worker
// would; "wait" blocks without using any. Every other input returns at once.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

bool is(const uint8_t *data, size_t size, const char *word) {
    return size == std::strlen(word) && std::memcmp(data, word, size) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (is(data, size, "spin")) {
        std::thread worker([] {
            for (volatile uint64_t turns = 0;; turns = turns + 1) {
            }
        });
        worker.join();
    }
    if (is(data, size, "wait")) {
        for (;;)
            pause();
    }
    return 0;
}
