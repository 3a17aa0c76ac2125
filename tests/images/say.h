/* Shared by the test images: one log line (the Debug module's, on standard error) made of pairs
 * of a kind and a value: 's' text, 'd' int, 'x' 64-bit word in 16 hexadecimal digits, 'c'
 * colour 0xRRGGBB in 6; kind 0 ends the line. */
#ifndef TOV_TEST_IMAGE_SAY_H
#define TOV_TEST_IMAGE_SAY_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "tov/tov_debug.h"

static void appendText(char *line, size_t *n, size_t size, const char *text) {
    while (*text && *n < size - 1)
        line[(*n)++] = *text++;
}

static void say(int kind, ...) {
    char line[320];
    size_t n = 0;
    va_list arguments;
    va_start(arguments, kind);
    for (; kind; kind = va_arg(arguments, int)) {
        char digits[24];
        char *p = digits + sizeof digits;
        *--p = '\0';
        if (kind == 's') {
            appendText(line, &n, sizeof line, va_arg(arguments, const char *));
            continue;
        }
        if (kind == 'x' || kind == 'c') {
            uint64_t word = kind == 'x' ? va_arg(arguments, uint64_t) : va_arg(arguments, uint32_t);
            for (int i = 0; i < (kind == 'x' ? 16 : 6); ++i, word >>= 4)
                *--p = "0123456789abcdef"[word & 15];
        } else {
            int value = va_arg(arguments, int);
            unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;
            do
                *--p = (char)('0' + magnitude % 10);
            while (magnitude /= 10);
            if (value < 0)
                *--p = '-';
        }
        appendText(line, &n, sizeof line, p);
    }
    va_end(arguments);
    line[n] = '\0';
    tovDebugOutputString(line);
}

static int streq(const char *a, const char *b) {
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

#endif
