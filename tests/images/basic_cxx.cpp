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

} // namespace

extern "C" int cxxCheck() {
    if (global.get() != 99)
        return 1;
    Counter *c = new Doubled;
    if (!c)
        return 2;
    int v = c->get();
    delete c;
    return v == 198 ? 0 : 3;
}
