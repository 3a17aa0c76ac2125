// The extension registry: up to 64 named tables of functions, each initialised at its first
// lookup and converted to call veneers at the first lookup the game makes while it runs; the
// start-up registration of the built-in extensions and of the extension bridges.
#pragma once

#include <cstdint>
#include <span>

#include "device/device_tls.h"
#include "qa/qa.h"
#include "tov/tov_edk.h"
#include "tov/tov_ext.h"

// One registered extension.
struct tovExtInfo {
    uint32_t id; // djb2 of the lower-cased name
    uint8_t initialised;
    uint8_t failed; // the first initialisation failed: unavailable for the rest of the run
    const char *name;
    tovExtInitFn init;
    tovExtTerminateFn terminate;
    tovWord *functionTable; // the registry's own copy (loader heap)
    uint32_t *flagTable;    // one word per entry, or null
    uint32_t tableSize;     // bytes, 8 an entry
    uint8_t converted;      // the copy's entries are veneers
    tovErrorSlot error;     // the extension's error slot, shared by all threads
    void *globals;
    uint32_t globalsSize;
};

inline constexpr int32_t kExtMaxExtensions = 64;
inline constexpr int32_t kExtGlobalsSlot = 25;

// The DebugHeap block is kept by the Memory module, which the stop asks to release it.
struct tovExtGlobals {
    int32_t count;
    tovExtInfo records[kExtMaxExtensions];
};
extern tovExtGlobals g_tovExtGlobals;

// Registration functions stored by the bridges' static initialisers, run in slot order by
// tovExtReadConfig up to the first empty slot.
using tovExtStaticInit = void (*)();
inline constexpr int32_t g_StaticArrayLen = 128;
extern tovExtStaticInit g_StaticInitArray[g_StaticArrayLen];

extern "C" {

// Module start (registers the built-in extensions while the registry is empty), stop, and the
// start-up step that runs the bridges' registrations.
int32_t tovExtInit() noexcept;
void tovExtTerminate() noexcept;
void tovExtReadConfig() noexcept;

// The initialised byte of the first record with id (0 when there is none), the record, and its
// globals block (null without globals).
uint8_t tovExtIsInitialised(uint32_t id) noexcept;
tovExtInfo *tovExtLookup(uint32_t id) noexcept;
void *tovExtGlobalsGet(uint32_t id) noexcept;
// Replaces the size / 8 entries of table by veneers; 1 when it did, 0 when conversion is not
// allowed now (the game is not running, or inside an internal call).
int32_t tovExtConvertFnPtrs(tovWord *table, uint32_t size, const uint32_t *flagTable) noexcept;

// The Library extension's registration (under "tovLibrary" and "tovExtLoadLibaray").
void tovLibraryRegisterExt() noexcept;

} // extern "C"

namespace tov::ext {

// An extension's id: djb2 of its name with A-Z folded to a-z.
constexpr uint32_t nameHash(const char *name) noexcept {
    return tov::qa::djb2Lower(name);
}

// The built-in extensions' registrations in their registration order, which the module's start
// runs while the registry is empty. The main sequence above the modules installs them before
// main.
void setBuiltIns(std::span<void (*const)()> registrations) noexcept;

// For a bridge's static initialiser: stores function in the first empty slot of
// g_StaticInitArray; false when the array is full.
bool addStaticRegistration(tovExtStaticInit function) noexcept;

// Turns one entry into a veneer (the call boundary's dynamic callback address); tests replace
// it. Null restores the call boundary's.
using VeneerMaker = void *(*)(void *function, int32_t resultSize, int32_t fast, int32_t lockFree);
void setVeneerMakerForTest(VeneerMaker maker) noexcept;

} // namespace tov::ext
