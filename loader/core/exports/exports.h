// The export table (every loader function a game image may import, by name hash, with its flag
// byte) and the pool of call veneers that game code calls them through.
#pragma once

#include <cstdint>

#include "tov/tov_types.h"

// Flag byte of an export.
enum : uint8_t {
    TOV_EXPORT_RESULT_SIZE_MASK = 0x0F, // result size in bytes: 0, 1, 2, 4 or 8
    TOV_EXPORT_FAST = 0x10,             // the register-only path may be used
    TOV_EXPORT_GL = 0x20,               // an EGL or OpenGL ES entry
    TOV_EXPORT_LOCK_FREE = 0x40,        // called without the global lock
};

enum { TOV_VENEER_COUNT = 1024 };

// The export table as the image binding reads it.
struct tovSymbolsInfo {
    int32_t count;
    const char *const *names; // null: only the hashes are kept
    const uint32_t *hashes;
    void **entries; // loader heap; veneers once converted
    const uint8_t *flags;
    void **rawEntries; // the entries before the conversion
};

// One pool entry: both null while the veneer is free.
struct tovVeneerEntry {
    void *target;
    void *trampoline;
};

extern "C" {

// Generated from export_list.txt, in the byte order of the names.
extern const int32_t g_tovExportCount;
extern const int32_t g_tovExportGLUnavailableIndex;
extern const char *const g_tovExportNames[];
extern const uint32_t g_tovExportHashes[];
extern const uint8_t g_tovExportFlags[];
extern void (*const g_tovExportTargets[])(void);

// The veneer pool: entry k is read by veneer k (offsets 0 and 8).
extern tovVeneerEntry g_iPhoneGlue2[TOV_VENEER_COUNT];
extern void *const g_iPhoneVeneers[TOV_VENEER_COUNT];

// Fills record with a new entry table (loader heap) in table order: the linked functions, with
// tovGLUnavailable for every EGL and OpenGL ES entry that is missing or when OpenGL ES is not
// usable. 0 on success, 1 when out of memory.
int32_t tovGetSymbolsInfo_internal(tovSymbolsInfo *record) noexcept;

// The veneer for function: the same one every time it is asked for (with the flags of the
// first request); the function itself when veneers are off; null for a null function or
// when the pool is full.
void *tovStackSwitchGetDynamicCallbackAddr(void *function, int32_t resultSize, int32_t fast,
                                           int32_t lockFree) noexcept;
// The trampoline for a combination of switching, result size, fast path and lock.
void *tovStackSwitchGetThunkAddress(int32_t stackSwitching, int32_t resultSize, int32_t fast,
                                    int32_t lockFree) noexcept;

} // extern "C"
