/*
 * Unit tests for the per-thread fibre module: each fixture test starts with a fresh fibre block,
 * where the main fibre already holds one record, and terminates the block afterwards. Tests create
 * fibres on heap or caller-supplied stacks and run them through join, a direct switch or exit,
 * then check slot usage, return values and which fibre is current. Inline assembly calls
 * tovFibreSwitch_asm directly, with the callee-saved registers and floating-point control words
 * set from a seed, to check that a switch keeps them on both sides. A last test repeats create and
 * join on several threads at once, each with its own block.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "fibre/fibre.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define TOV_TEST_SANITIZER 1
#endif

namespace {

// Stack size for every created fibre, and also the size of the caller-supplied static stack.
constexpr int32_t kStackSize = 64 * 1024;

// Every test runs with a fresh fibre block on its thread.
class Fibres : public ::testing::Test {
  protected:
    // The tests rely on the block existing and the main fibre already taking one slot.
    void SetUp() override { ASSERT_NE(tovFibreInitTLS(), nullptr); }
    void TearDown() override { tovFibreTermTLS(); }
};

// Integers travel through the pointer argument, so (void *)3 makes the fibre return 3.
int32_t returnArgument(void *argument) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(argument));
}

// Sums the inUse flags of the current thread's block, one per record taken.
int usedSlots() {
    int used = 0;
    for (uint8_t inUse : tovFibreTLSBlock->inUse)
        used += inUse;
    return used;
}

TEST_F(Fibres, ThreeRecordsPerThreadOneOfThemTheMainFibre) {
    EXPECT_EQ(usedSlots(), 1);
    EXPECT_EQ(tovFibreGetCurrent(), tovFibreGetMain());
    tovFibre *a =
        tovFibreCreate(returnArgument, kStackSize, reinterpret_cast<void *>(1), nullptr, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(usedSlots(), 2);
    // The creator is whichever fibre called create, here the main fibre.
    EXPECT_EQ(a->creator, tovFibreGetMain());
    tovFibre *b =
        tovFibreCreate(returnArgument, kStackSize, reinterpret_cast<void *>(2), nullptr, 1);
    ASSERT_NE(b, nullptr);
    // Main, a and b hold all three records, so a fourth create is expected to fail.
    EXPECT_EQ(tovFibreCreate(returnArgument, kStackSize, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(tovFibreJoin(b), 2);
    // Joining b released its record, leaving main and a.
    EXPECT_EQ(usedSlots(), 2);
    EXPECT_EQ(tovFibreJoin(a), 1);
    EXPECT_EQ(usedSlots(), 1);
    // Slots are searched round robin from the counter, so freed ones are found again.
    tovFibre *c =
        tovFibreCreate(returnArgument, kStackSize, reinterpret_cast<void *>(3), nullptr, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(tovFibreJoin(c), 3);
}

TEST_F(Fibres, CreateRefusesSizesThatCannotHoldAContext) {
    // Each size is refused and no slot is taken, as the count of one below confirms.
    for (int32_t size : {-4096, 0, 64}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(tovFibreCreate(returnArgument, size, nullptr, nullptr, 0), nullptr);
    }
    EXPECT_EQ(usedSlots(), 1);
}

TEST_F(Fibres, ACallerSuppliedStackIsUsedAndLeftAlone) {
    // Not heap memory: freeing it would crash.
    alignas(16) static uint8_t stack[kStackSize];
    struct Probe {
        uintptr_t local;
    } probe{};
    auto start = [](void *argument) -> int32_t {
        int marker = 0;
        // The address of a local shows which stack the start function actually ran on.
        static_cast<Probe *>(argument)->local = reinterpret_cast<uintptr_t>(&marker);
        return 5;
    };
    tovFibre *fibre = tovFibreCreate(start, kStackSize, &probe, stack, 0);
    ASSERT_NE(fibre, nullptr);
    EXPECT_EQ(fibre->ownsStack, 0);
    EXPECT_EQ(tovFibreJoin(fibre), 5);
    EXPECT_GE(probe.local, reinterpret_cast<uintptr_t>(stack));
    EXPECT_LT(probe.local, reinterpret_cast<uintptr_t>(stack) + kStackSize);
}

TEST_F(Fibres, ExitWithoutTargetReturnsToTheCreatorAndJoinGivesTheValue) {
    struct Trip {
        int steps = 0;
    } trip;
    auto start = [](void *argument) -> int32_t {
        auto *t = static_cast<Trip *>(argument);
        t->steps = 1;
        tovFibreExit(nullptr, 42);
        t->steps = 2; // never reached
        return 0;
    };
    tovFibre *fibre = tovFibreCreate(start, kStackSize, &trip, nullptr, 0);
    ASSERT_NE(fibre, nullptr);
    // Switching directly, instead of joining, shows where exit with a null target sends control:
    // back to main, the creator.
    tov::fibre::switchTo(fibre, false);
    EXPECT_EQ(tovFibreGetCurrent(), tovFibreGetMain());
    EXPECT_EQ(trip.steps, 1);
    EXPECT_EQ(fibre->finished, 1);
    EXPECT_EQ(tovFibreJoin(fibre), 42);
}

TEST_F(Fibres, ExitWithoutEffectReturns) {
    struct Case {
        const char *name;
        tovFibre *(*target)(tovFibre *other);
    };
    // A zeroed record that belongs to no thread's block.
    static tovFibre s_foreign{};
    const Case cases[] = {
        {"towards itself", [](tovFibre *) { return tovFibreGetCurrent(); }},
        {"towards a finished fibre", [](tovFibre *other) { return other; }},
        {"towards a record of no thread", [](tovFibre *) { return &s_foreign; }},
    };
    struct Run {
        const Case *c;
        tovFibre *finished;
        bool returned;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tovFibre *done = tovFibreCreate(returnArgument, kStackSize, nullptr, nullptr, 0);
        ASSERT_NE(done, nullptr);
        // Run to completion first so this fibre is a finished exit target.
        tov::fibre::switchTo(done, false);
        ASSERT_EQ(done->finished, 1);
        Run run{&c, done, false};
        auto start = [](void *argument) -> int32_t {
            auto *r = static_cast<Run *>(argument);
            tovFibreExit(r->c->target(r->finished), 9);
            r->returned = true;
            return 7;
        };
        tovFibre *fibre = tovFibreCreate(start, kStackSize, &run, nullptr, 0);
        ASSERT_NE(fibre, nullptr);
        // The join yields 7, the start function's own return, not the 9 given to exit, so exit had
        // no effect and execution went on.
        EXPECT_EQ(tovFibreJoin(fibre), 7);
        EXPECT_TRUE(run.returned);
        EXPECT_EQ(tovFibreJoin(done), 0);
    }
    // From the main fibre.
    tovFibre *main = tovFibreGetMain();
    // Exit from the main fibre also has no effect: main is not marked finished and stays current.
    tovFibreExit(nullptr, 3);
    EXPECT_EQ(main->finished, 0);
    EXPECT_EQ(tovFibreGetCurrent(), main);
}

TEST_F(Fibres, JoinRejectsARecordThatIsNotInUse) {
    tovFibre foreign{};
    // A record not taken in this thread's block, null, and the main fibre all make join return 0.
    EXPECT_EQ(tovFibreJoin(&foreign), 0);
    EXPECT_EQ(tovFibreJoin(nullptr), 0);
    EXPECT_EQ(tovFibreJoin(tovFibreGetMain()), 0);
}

TEST(FibreStart, InitialStackPointerLeavesTheStartCodeAlignedBelowTheTop) {
    // rsp + 8 must be a multiple of 16 when the start code is entered, one word below it holds
    // the null return address.
    for (uintptr_t top : {0x10000u, 0x10004u, 0x10008u, 0x1000Cu}) {
        SCOPED_TRACE(top);
        uintptr_t sp = tov::fibre::initialStackPointer(top);
        // The start code begins where the saved context ends, kContextSize bytes above the initial
        // stack pointer.
        uintptr_t entry = sp + tov::fibre::kContextSize;
        EXPECT_EQ(entry % 16, 8u);
        EXPECT_LE(entry + 8, top);
        // Together with the previous check, at most one 16-byte step lies between the entry word
        // and the top.
        EXPECT_GT(entry + 24, top); // no more than one alignment step wasted
    }
    EXPECT_EQ(0x10000u - tov::fibre::initialStackPointer(0x10000u), 72u);
}

// Called only through its address, so the compiler can't assume less than the ABI's alignment.
int32_t recordFrame(void *argument) {
    *static_cast<uintptr_t *>(argument) = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return 0;
}

TEST_F(Fibres, StartFunctionRunsOnItsOwnStackWithAnAlignedFrame) {
    struct Seen {
        uintptr_t frame;
    } seen{};
    auto start = recordFrame;
    tovFibre *fibre = tovFibreCreate(start, kStackSize, &seen, nullptr, 0);
    ASSERT_NE(fibre, nullptr);
    uintptr_t low = reinterpret_cast<uintptr_t>(fibre->stack);
    tovFibreJoin(fibre);
    // A 16-byte-aligned frame address shows the stack met the ABI's alignment when the start
    // function was entered.
    EXPECT_EQ(seen.frame % 16, 0u);
    EXPECT_GT(seen.frame, low);
    EXPECT_LT(seen.frame, low + kStackSize);
}

// Switches to target with the callee-saved registers, MXCSR and the x87 control word set to
// values derived from seed, and records what they hold when this side is resumed.
struct Registers {
    uint64_t gpr[6]; // rbx, rbp, r12, r13, r14, r15
    // The asm stores the six registers at offsets 0 to 40, MXCSR at 48 and the x87 word at 52.
    uint32_t mxcsr;
    uint16_t x87;
};

void switchWithValues(tovFibre *target, uint64_t seed, Registers *out) {
    // MXCSR: all exceptions masked, rounding from the seed; x87: precision and rounding too.
    uint32_t mxcsr = 0x1F80u | static_cast<uint32_t>((seed & 3) << 13);
    uint16_t x87 =
        static_cast<uint16_t>(0x037F & ~0x0C00) | static_cast<uint16_t>((seed & 3) << 10);
    uint32_t savedMxcsr;
    uint16_t savedX87;
    // The caller's control words are saved so they can be put back once this side resumes.
    __asm__ volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(savedMxcsr), "=m"(savedX87));
    // One pointer in rdi carries every input: with all other registers in use, the compiler
    // may have no register left to address them.
    struct Inputs {
        tovFibre *target;
        uint64_t seed;
        uint32_t mxcsr;
        uint16_t x87;
        Registers *out;
    } inputs{target, seed, mxcsr, x87, out};
    // The asm reads the fields by these fixed offsets from rdi.
    static_assert(offsetof(Inputs, seed) == 8 && offsetof(Inputs, mxcsr) == 16 &&
                  offsetof(Inputs, x87) == 20 && offsetof(Inputs, out) == 24);
    Inputs *in = &inputs;
#if TOV_TEST_SANITIZER
    void *fakeStack = nullptr;
    // Under AddressSanitizer the switch onto the target's stack is announced first and finished
    // after resuming.
    __sanitizer_start_switch_fiber(&fakeStack, target->sanitizerStackBottom,
                                   target->sanitizerStackSize);
#endif
    // The asm moves below the red zone, saves rbp (it can't be listed as clobbered), aligns to 16
    // and pushes the old rsp and the out pointer, which keeps the call aligned; it then sets rbx
    // to r15 to seed+1 to seed+6 and calls the switch; on resumption it stores the registers
    // through the out pointer and unwinds in reverse order.
    __asm__ volatile("movq 24(%%rdi), %%rsi\n\t"
                     "movq 8(%%rdi), %%rax\n\t"
                     "ldmxcsr 16(%%rdi)\n\t"
                     "fldcw 20(%%rdi)\n\t"
                     "movq 0(%%rdi), %%rdi\n\t"
                     "leaq -128(%%rsp), %%rsp\n\t" // past the red zone
                     "pushq %%rbp\n\t"
                     "movq %%rsp, %%rcx\n\t"
                     "andq $-16, %%rsp\n\t"
                     "pushq %%rcx\n\t"
                     "pushq %%rsi\n\t"
                     "leaq 1(%%rax), %%rbx\n\t"
                     "leaq 2(%%rax), %%rbp\n\t"
                     "leaq 3(%%rax), %%r12\n\t"
                     "leaq 4(%%rax), %%r13\n\t"
                     "leaq 5(%%rax), %%r14\n\t"
                     "leaq 6(%%rax), %%r15\n\t"
                     "call tovFibreSwitch_asm\n\t"
                     "movq (%%rsp), %%rax\n\t"
                     "movq %%rbx, 0(%%rax)\n\t"
                     "movq %%rbp, 8(%%rax)\n\t"
                     "movq %%r12, 16(%%rax)\n\t"
                     "movq %%r13, 24(%%rax)\n\t"
                     "movq %%r14, 32(%%rax)\n\t"
                     "movq %%r15, 40(%%rax)\n\t"
                     "stmxcsr 48(%%rax)\n\t"
                     "fnstcw 52(%%rax)\n\t"
                     "movq 8(%%rsp), %%rsp\n\t"
                     "popq %%rbp\n\t"
                     "leaq 128(%%rsp), %%rsp\n\t"
                     : "+D"(in)
                     :
                     : "rax", "rbx", "rcx", "rdx", "rsi", "r8", "r9", "r10", "r11", "r12", "r13",
                       "r14", "r15", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",
                       "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15",
                       "memory", "cc");
#if TOV_TEST_SANITIZER
    __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#endif
    // Restores the caller's control words so the seeded rounding modes don't leak into later test
    // code.
    __asm__ volatile("ldmxcsr %0\n\tfldcw %1" : : "m"(savedMxcsr), "m"(savedX87));
}

void expectValues(const Registers &seen, uint64_t seed) {
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(seen.gpr[i], seed + 1 + i) << "register " << i;
    // Only the exception-mask and rounding bits of MXCSR are compared, so status flags raised by
    // code on the other side don't count.
    EXPECT_EQ(seen.mxcsr & 0x7F80u, 0x1F80u | static_cast<uint32_t>((seed & 3) << 13));
    EXPECT_EQ(seen.x87 & 0x0F3Fu, (0x033F & ~0x0C00) | static_cast<uint16_t>((seed & 3) << 10));
}

struct PingPong {
    tovFibre *main;
    Registers fibreSaw[2];
};

// The low two bits choose the rounding mode: main's first switch sets 1 while the fibre then sets
// 3, so a control word leaking across the switch shows up.
constexpr uint64_t kMainSeed[] = {0x1000000000000001ull, 0x2000000000000002ull};
constexpr uint64_t kFibreSeed[] = {0x3000000000000003ull, 0x7000000000000002ull};

int32_t pingPong(void *argument) {
    auto *p = static_cast<PingPong *>(argument);
    // Each call returns only when main switches back to the fibre.
    switchWithValues(p->main, kFibreSeed[0], &p->fibreSaw[0]);
    switchWithValues(p->main, kFibreSeed[1], &p->fibreSaw[1]);
    return 0;
}

TEST_F(Fibres, SwitchesKeepCalleeSavedRegistersAndControlWordsOnBothSides) {
    PingPong p{tovFibreGetMain(), {}};
    tovFibre *fibre = tovFibreCreate(pingPong, kStackSize, &p, nullptr, 0);
    ASSERT_NE(fibre, nullptr);
    Registers mainSaw[2];
    switchWithValues(fibre, kMainSeed[0], &mainSaw[0]);
    switchWithValues(fibre, kMainSeed[1], &mainSaw[1]);
    // The fibre is suspended in its second switch; the join resumes it so it can return.
    tovFibreJoin(fibre);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        expectValues(mainSaw[round], kMainSeed[round]);
    }
    // The fibre's second resumption sees what it set before its first switch back, and so on.
    expectValues(p.fibreSaw[0], kFibreSeed[0]);
    expectValues(p.fibreSaw[1], kFibreSeed[1]);
}

TEST(FibreThreads, EachThreadHasItsOwnBlockAndFibres) {
    constexpr int kThreads = 4;
    std::vector<int32_t> results(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread needs its own block; fibres from different threads must not share records.
        threads.emplace_back([t, &results] {
            tovFibreInitTLS();
            int32_t sum = 0;
            for (int round = 0; round < 50; ++round) {
                tovFibre *fibre =
                    tovFibreCreate(returnArgument, kStackSize,
                                   reinterpret_cast<void *>(intptr_t{t + 1}), nullptr, 0);
                // An early return leaves the result at -1, which fails the check below.
                if (!fibre)
                    return;
                sum += tovFibreJoin(fibre);
            }
            // Fifty rounds each returning t+1: thread 2 must sum to 150.
            results[t] = sum;
            tovFibreTermTLS();
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(results[t], 50 * (t + 1));
}

} // namespace
