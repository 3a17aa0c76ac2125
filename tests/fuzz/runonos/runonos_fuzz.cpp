// Fuzz target for run-on-UI requests: a function of each declared type (no words up to twelve,
// 32-bit arguments, no result) gets any argument count and words. Each must see the words
// the request carried, zero beyond the count, and be called as it is declared.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "thread/run_on_os.h"

namespace {

using W = tovWord;

constexpr int kWords = 12;
W g_seen[kWords];
int g_taken; // how many words the function called last takes

W none() {
    g_taken = 0;
    return 100;
}
W one(W a) {
    g_taken = 1;
    g_seen[0] = a;
    return 101;
}
W three(W a, W b, W c) {
    g_taken = 3;
    g_seen[0] = a, g_seen[1] = b, g_seen[2] = c;
    return 103;
}
W twelve(W a, W b, W c, W d, W e, W f, W g, W h, W i, W j, W k, W l) {
    g_taken = 12;
    const W all[kWords] = {a, b, c, d, e, f, g, h, i, j, k, l};
    std::memcpy(g_seen, all, sizeof all);
    return 112;
}
// Seven words: one of them on the stack.
W seven(W a, W b, W c, W d, W e, W f, W g) {
    g_taken = 7;
    const W all[7] = {a, b, c, d, e, f, g};
    std::memcpy(g_seen, all, sizeof all);
    return 107;
}
// 32-bit arguments read the low half of their words (narrower ones are no words at all: the
// caller would owe them an extension).
int32_t narrow(int32_t a, uint32_t b) {
    g_taken = 0; // checked through the result
    return a ^ static_cast<int32_t>(b);
}
void nothing(W a) {
    g_taken = 1;
    g_seen[0] = a;
}

struct Target {
    void *function;
    W result; // 0: the result is checked otherwise, or carries nothing
};
const Target kTargets[] = {
    {reinterpret_cast<void *>(none), 100},  {reinterpret_cast<void *>(one), 101},
    {reinterpret_cast<void *>(three), 103}, {reinterpret_cast<void *>(twelve), 112},
    {reinterpret_cast<void *>(seven), 107}, {reinterpret_cast<void *>(narrow), 0},
    {reinterpret_cast<void *>(nothing), 0},
};
constexpr size_t kTargetCount = sizeof kTargets / sizeof kTargets[0];

} // namespace

// Input: the target, the argument count (any signed byte) and up to twelve words.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const Target &target = kTargets[data[0] % kTargetCount];
    const int32_t count = static_cast<int8_t>(data[1]);
    W words[kWords] = {};
    std::memcpy(words, data + 2, size - 2 < sizeof words ? size - 2 : sizeof words);

    g_taken = -1;
    const W result = tovThreadRunOnOSVA(target.function, 0, count, words);
    if (g_taken < 0)
        __builtin_trap(); // not called
    const int32_t carried = count < 0 ? 0 : count > kWords ? kWords : count;
    for (int i = 0; i < g_taken; ++i)
        if (g_seen[i] != (i < carried ? words[i] : 0))
            __builtin_trap();
    if (target.result && result != target.result)
        __builtin_trap();
    if (target.function == reinterpret_cast<void *>(narrow)) {
        const W a = carried > 0 ? words[0] : 0, b = carried > 1 ? words[1] : 0;
        const int32_t expected = static_cast<int32_t>(a) ^ static_cast<int32_t>(b);
        if (static_cast<int32_t>(result) != expected)
            __builtin_trap();
    }
    return 0;
}
