// Fibres: stacks of their own with a saved register context, switched cooperatively on one
// thread. Game code runs on a fibre while the thread's own stack stays free for loader code.
#pragma once

#include <cstddef>
#include <cstdint>

// The first code a fibre runs: its start function with its start argument; the result ends
// the fibre.
typedef int32_t (*tovFibreStartFunction)(void *argument);

// One fibre. The switch code reads savedStackPointer at offset 0.
struct tovFibre {
    void *savedStackPointer; // where its register context lies while it is switched away
    uint8_t *stack;          // lowest address of its stack; null for the main fibre
    intptr_t stackSize;      // -1 for the main fibre
    uint8_t guarded;         // the stack came from the guarded allocator
    uint8_t ownsStack;       // the stack is freed with the record
    tovFibreStartFunction startFunction;
    void *startArgument;
    int32_t result;
    uint8_t finished;
    tovFibre *creator; // the fibre that was current when this one was created
    // Stack bounds and the fake-stack handle that AddressSanitizer's fibre annotations need.
    const void *sanitizerStackBottom;
    size_t sanitizerStackSize;
    void *sanitizerFakeStack;
};

enum { TOV_FIBRE_SLOTS = 3 };

// The module's globals block; the per-thread blocks live in thread-local storage.
struct tovFibreGlobals {
    uint8_t started;
};

// The per-thread block. The switch code reads current at offset 0.
struct tovFibreBlock {
    tovFibre *current;
    tovFibre *main; // stands for the thread's own stack
    uint8_t inUse[TOV_FIBRE_SLOTS];
    tovFibre records[TOV_FIBRE_SLOTS];
    uint32_t slotCounter; // where the next search for a free slot starts
};

static_assert(offsetof(tovFibre, savedStackPointer) == 0, "the switch code reads offset 0");
static_assert(offsetof(tovFibreBlock, current) == 0, "the switch code reads offset 0");

extern "C" {

// The calling thread's block; read by the switch code through the thread pointer.
extern thread_local tovFibreBlock *tovFibreTLSBlock __attribute__((tls_model("initial-exec")));

int32_t tovFibreInit() noexcept;
void tovFibreTerminate() noexcept;
// Gives the calling thread a zeroed block with its main fibre; returns the block (null when
// out of memory). A thread that already has a block keeps it.
void *tovFibreInitTLS() noexcept;
void tovFibreTermTLS() noexcept;

// A new fibre that will run startFunction(startArgument) on stackSize bytes: on stack when it
// is given (not owned), otherwise on a new block (guarded: with a guard page below it).
// Null when no slot is free, the size can't hold a context or memory runs out.
tovFibre *tovFibreCreate(tovFibreStartFunction startFunction, int32_t stackSize,
                         void *startArgument, void *stack, int32_t guarded) noexcept;
tovFibre *tovFibreGetCurrent() noexcept;
tovFibre *tovFibreGetMain() noexcept;
// Runs fibre until it has finished, releases it and returns its result. A record that is not
// an in-use fibre of the calling thread gives 0 at once.
int32_t tovFibreJoin(tovFibre *fibre) noexcept;
// Ends the current fibre with value and switches to target (null: its creator, else the main
// fibre). Returns without effect towards an invalid, finished or current target, or from the
// main fibre.
void tovFibreExit(tovFibre *target, int32_t value) noexcept;

// The switch: saves the context on the current stack, makes target current and resumes it.
void tovFibreSwitch_asm(tovFibre *target) noexcept;
// The switch's three steps, for code that drives it by hand.
void tovFibreSaveCurrentStackPtr(void *stackPointer) noexcept;
void *tovFibreGetStackPtr(tovFibre *record) noexcept;
void tovFibreSetCurrent(tovFibre *record) noexcept;
// The first code a new fibre runs.
void tovFibreCallStartFunc() noexcept;

} // extern "C"

namespace tov::fibre {

// Size of the register context a switch leaves on the stack: rbx, rbp, r12 to r15, the
// return address and one word holding MXCSR and the x87 control word.
constexpr size_t kContextSize = 8 * sizeof(void *);

// Smallest stack a fibre accepts: its initial context and one frame of the start function.
constexpr int32_t kMinimumStackSize = 256;

// The saved stack pointer of a new fibre whose stack ends at top: the context sits so that
// the start function is entered with the stack aligned as a call leaves it (rsp + 8 a
// multiple of 16), with a null return address above it that ends backtraces.
uintptr_t initialStackPointer(uintptr_t top) noexcept;

// Switches from the current fibre to target with the sanitizer told about the new stack;
// finishing: the current fibre never runs again.
void switchTo(tovFibre *target, bool finishing) noexcept;

} // namespace tov::fibre
