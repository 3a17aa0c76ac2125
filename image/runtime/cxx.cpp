// C++ support for game images: allocation over the game heap, and the hooks the compiler
// expects. Images are built without exceptions, so a failed allocation gives null.
#include "runtime.h"

static void *allocate(size_t size) {
    return size <= 0x7FFFFFFF ? tovMalloc(static_cast<int32_t>(size)) : nullptr;
}

void *operator new(size_t size) {
    return allocate(size);
}
void *operator new[](size_t size) {
    return allocate(size);
}
void operator delete(void *block) noexcept {
    tovFree(block);
}
void operator delete[](void *block) noexcept {
    tovFree(block);
}
void operator delete(void *block, size_t) noexcept {
    tovFree(block);
}
void operator delete[](void *block, size_t) noexcept {
    tovFree(block);
}

extern "C" void __cxa_pure_virtual() {
    for (;;)
        __builtin_trap();
}
