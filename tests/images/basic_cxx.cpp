// The C++ side of the basic test image: a global object built by its constructor, and
// allocation through the game heap.
#include <stdint.h>

namespace {

struct Counter {
    Counter() : value(99) {}
    virtual ~Counter() = default;
    virtual int get() const { return value; }
    int value;
};

struct Doubled : Counter {
    int get() const override { return value * 2; }
};

Counter global;
// Stores through it keep the compiler from leaving out the allocations.
Counter *volatile kept;

} // namespace

extern "C" int cxxCheck() {
    if (global.get() != 99)
        return 1;
    kept = new Doubled;
    if (!kept)
        return 2;
    int v = kept->get();
    delete kept;
    kept = new Counter[3];
    v += kept[2].get();
    delete[] kept;
    return v == 198 + 99 ? 0 : 3;
}
