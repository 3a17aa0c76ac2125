/* The image's entry: start-up, static constructors, the game's main, its exit code and the
 * exit handlers. */
#include "runtime.h"

typedef void (*tovRuntimeFunction)(void);

extern tovRuntimeFunction __init_array_start[] __attribute__((visibility("hidden")));
extern tovRuntimeFunction __init_array_end[] __attribute__((visibility("hidden")));

int main(void);
void tovRuntimeRunExitHandlers(void);

__attribute__((section(".text.QaMain"), used)) uintptr_t QaMain(uintptr_t unused) {
    (void)unused;
    for (tovRuntimeFunction *f = __init_array_start; f < __init_array_end; ++f)
        (*f)();
    int result = main();
    tovDeviceSetInt(TOV_DEVICE_EXIT_CODE, result);
    tovRuntimeRunExitHandlers();
    return 0;
}
