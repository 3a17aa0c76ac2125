/* Shared by the test images: the run-time address of a symbol, taken relative to the
 * instruction pointer so that it is right wherever the image lies, whatever its rebasing. */
#ifndef TOV_TEST_IMAGE_PROBE_H
#define TOV_TEST_IMAGE_PROBE_H

#include <stdint.h>

#define TOV_ADDRESS_OF(symbol)                                                                     \
    ({                                                                                             \
        void *address_;                                                                            \
        __asm__("lea " #symbol "(%%rip), %0" : "=r"(address_));                                    \
        (uintptr_t) address_;                                                                      \
    })

#endif
