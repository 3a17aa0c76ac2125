// Random numbers from the kernel's cryptographic generator.
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "crypto/crypto.h"

extern "C" uint32_t tovCryptoRand() noexcept {
    uint32_t value = 0;
    auto *bytes = reinterpret_cast<uint8_t *>(&value);
    size_t got = 0;
    while (got < sizeof value) {
        ssize_t n = getrandom(bytes + got, sizeof value - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // No getrandom (a filtered system call): the C library's generator reads the same
            // source another way.
            return arc4random();
        }
    }
    return value;
}
