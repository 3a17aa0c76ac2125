/* A tiny C runtime for game images: memory and string basics and the exit handlers. The
 * compiler may call the memory functions by itself, so they keep their standard names. */
#include <stddef.h>
#include <stdint.h>

#include "runtime.h"

/* String instructions keep the compiler from turning these loops back into calls to
 * themselves. */
void *memset(void *destination, int value, size_t n) {
    void *d = destination;
    __asm__ volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
    return destination;
}

void *memcpy(void *restrict destination, const void *restrict source, size_t n) {
    void *d = destination;
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(n) : : "memory");
    return destination;
}

void *memmove(void *destination, const void *source, size_t n) {
    if ((uintptr_t)destination - (uintptr_t)source >= n)
        return memcpy(destination, source, n);
    /* Overlapping with the destination above the source: copy from the end down. */
    unsigned char *d = (unsigned char *)destination + n - 1;
    const unsigned char *s = (const unsigned char *)source + n - 1;
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    return destination;
}

int memcmp(const void *a, const void *b, size_t n) {
    const unsigned char *x = a, *y = b;
    for (; n; --n, ++x, ++y)
        if (*x != *y)
            return *x - *y;
    return 0;
}

size_t strlen(const char *text) {
    const char *p = text;
    while (*p)
        ++p;
    return (size_t)(p - text);
}

int strcmp(const char *a, const char *b) {
    while (*a && *a == *b)
        ++a, ++b;
    return (unsigned char)*a - (unsigned char)*b;
}

int strncmp(const char *a, const char *b, size_t n) {
    for (; n; --n, ++a, ++b)
        if (*a != *b || !*a)
            return (unsigned char)*a - (unsigned char)*b;
    return 0;
}

char *strcpy(char *destination, const char *source) {
    char *d = destination;
    while ((*d++ = *source++))
        ;
    return destination;
}

char *strchr(const char *text, int c) {
    for (;; ++text) {
        if (*text == (char)c)
            return (char *)text;
        if (!*text)
            return NULL;
    }
}

/* Exit handlers, run last registered first when main has returned. */
enum { kExitHandlers = 32 };
static struct {
    void (*function)(void *);
    void *argument;
} exitHandlers[kExitHandlers];
static int exitHandlerCount;

int __cxa_atexit(void (*function)(void *), void *argument, void *dso) {
    (void)dso;
    if (exitHandlerCount == kExitHandlers)
        return -1;
    exitHandlers[exitHandlerCount].function = function;
    exitHandlers[exitHandlerCount].argument = argument;
    ++exitHandlerCount;
    return 0;
}

static void callPlain(void *function) {
    ((void (*)(void))function)();
}

int atexit(void (*function)(void)) {
    return __cxa_atexit(callPlain, (void *)function, NULL);
}

void tovRuntimeRunExitHandlers(void) {
    while (exitHandlerCount > 0) {
        --exitHandlerCount;
        exitHandlers[exitHandlerCount].function(exitHandlers[exitHandlerCount].argument);
    }
}

void *__dso_handle __attribute__((visibility("hidden"))) = &__dso_handle;
