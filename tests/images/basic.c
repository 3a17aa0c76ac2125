/* A test image that checks its own pointers after rebasing: absolute addresses in the code
 * part, in the data part and as instruction operands, a constructor, an exit handler, a
 * zero-filled tail and calls through its imports. main returns a mask of failed checks. */
#include <stddef.h>
#include <stdint.h>

#include "probe.h"
#include "tov/tov.h"

int atexit(void (*function)(void));
void *memset(void *destination, int value, size_t n);
void *memcpy(void *destination, const void *source, size_t n);
void *memmove(void *destination, const void *source, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *text);
int strcmp(const char *a, const char *b);
char *strchr(const char *text, int c);
int cxxCheck(void);

int target = 7;
int tail[4096];
int constructed;

int helper(void) {
    return 42;
}

/* Data part: pointers to data, to the tail and to code. */
int *dataPointers[] = {&target, &tail[100]};
int (*dataFunctions[])(void) = {helper};
const char *greeting = "hello from the image";

/* Code part: a read-only table of pointers. */
int *const codePointers[] = {&target, &tail[4095]};
int (*const codeFunctions[])(void) = {helper};

__attribute__((constructor)) static void construct(void) {
    constructed = 1234;
}

static void goodbye(void) {
    tovDebugPrint(0, 0, "goodbye", 0);
}

/* Kept out of line so that the compiler takes the address with an absolute operand. */
__attribute__((noinline)) static uintptr_t absoluteAddressOfTarget(void) {
    return (uintptr_t)&target;
}

/* The image's own memory and string functions, overlapping moves both ways included. */
static int runtimeCheck(void) {
    char text[16] = "abcdefghijklmno";
    memmove(text + 2, text, 8); /* upwards */
    if (memcmp(text, "ababcdefghklmno", 16) != 0)
        return 1;
    memmove(text, text + 3, 8); /* downwards */
    if (memcmp(text, "bcdefghkghklmno", 16) != 0)
        return 2;
    memset(text + 1, 'z', 3);
    memcpy(text + 10, "XY", 2);
    if (strcmp(text, "bzzzfghkghXYmno") != 0 || strlen(text) != 15)
        return 3;
    if (strchr(text, 'X') != text + 10 || strchr(text, 'q') != 0 || strchr(text, 0) != text + 15)
        return 4;
    return 0;
}

int main(void) {
    int failed = 0;
    if ((uintptr_t)dataPointers[0] != TOV_ADDRESS_OF(target) || *dataPointers[0] != 7)
        failed |= 1 << 0;
    if ((uintptr_t)dataPointers[1] != TOV_ADDRESS_OF(tail) + 100 * sizeof(int))
        failed |= 1 << 1;
    if ((uintptr_t)codePointers[0] != TOV_ADDRESS_OF(target) ||
        (uintptr_t)codePointers[1] != TOV_ADDRESS_OF(tail) + 4095 * sizeof(int))
        failed |= 1 << 2;
    if ((uintptr_t)codeFunctions[0] != TOV_ADDRESS_OF(helper) || codeFunctions[0]() != 42 ||
        dataFunctions[0]() != 42)
        failed |= 1 << 3;
    if (absoluteAddressOfTarget() != TOV_ADDRESS_OF(target))
        failed |= 1 << 4;
    for (int i = 0; i < 4096; ++i)
        if (tail[i] != 0)
            failed |= 1 << 5;
    if (constructed != 1234)
        failed |= 1 << 6;
    if (tovDeviceGetInt(5) != 15 || tovTimerGetMs() != 0x100000002ull)
        failed |= 1 << 7;
    if (cxxCheck() != 0)
        failed |= 1 << 8;
    if (runtimeCheck() != 0)
        failed |= 1 << 9;
    tovDebugPrint(0, 0, greeting, 0);
    atexit(goodbye);
    return failed;
}
