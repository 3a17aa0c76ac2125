// The export table's entry list and the veneer pool: which trampoline a veneer uses, and which
// veneer a loader function gets. The stubs are veneers_x86_64.S, the table export_list.txt.
#include "exports/exports.h"

#include <pthread.h>

#include "debug/debug_module.h"
#include "memory/memory.h"
#include "stackswitch/stackswitch.h"
#include "thread/thread.h"

namespace {

constexpr const char kMessagePoolFull[] = "Out of dynamic callback space!";
constexpr int32_t kGLEntryCount = 370;

// Pool entries are taken under a mutex of its own: some callers convert without the global lock.
pthread_mutex_t g_poolMutex = PTHREAD_MUTEX_INITIALIZER;

using Trampoline = void (*)() noexcept;

// [path][lock kind][result class]: path 0 full, 1 fast, 2 fast without switching; lock none,
// _Lock, _FastLock; class Void, Int32Ret, Int64Ret.
#define TOV_ROW(path, lock)                                                                        \
    {                                                                                              \
        tovStackSwitchCallTOVFuncR12##path##Void##lock,                                            \
            tovStackSwitchCallTOVFuncR12##path##Int32Ret##lock,                                    \
            tovStackSwitchCallTOVFuncR12##path##Int64Ret##lock                                     \
    }
#define TOV_NOSS_ROW(lock)                                                                         \
    {                                                                                              \
        tovStackSwitchCallTOVFuncR12_4Args_Fast_Void_NoSS##lock,                                   \
            tovStackSwitchCallTOVFuncR12_4Args_Fast_Int32Ret_NoSS##lock,                           \
            tovStackSwitchCallTOVFuncR12_4Args_Fast_Int64Ret_NoSS##lock                            \
    }

const Trampoline kTrampolines[3][3][3] = {
    {TOV_ROW(_, ), TOV_ROW(_, _Lock), TOV_ROW(_, _FastLock)},
    {TOV_ROW(_4Args_Fast_, ), TOV_ROW(_4Args_Fast_, _Lock), TOV_ROW(_4Args_Fast_, _FastLock)},
    {TOV_NOSS_ROW(), TOV_NOSS_ROW(_Lock), TOV_NOSS_ROW(_FastLock)},
};

#undef TOV_ROW
#undef TOV_NOSS_ROW

} // namespace

// When the graphics module is linked it says whether OpenGL ES can be used.
extern "C" int32_t tovGL_available() noexcept __attribute__((weak));

tovVeneerEntry g_iPhoneGlue2[TOV_VENEER_COUNT];

extern "C" int32_t tovGetSymbolsInfo_internal(tovSymbolsInfo *record) noexcept {
    int32_t count = g_tovExportCount;
    auto **entries = static_cast<void **>(tovMallocLoader(sizeof(void *) * count));
    if (!entries)
        return 1;
    for (int32_t i = 0; i < count; ++i)
        entries[i] = reinterpret_cast<void *>(g_tovExportTargets[i]);
    record->count = count;
    record->names = nullptr;
    record->hashes = g_tovExportHashes;
    record->entries = entries;
    record->flags = g_tovExportFlags;
    record->rawEntries = entries;

    void *unavailable = entries[g_tovExportGLUnavailableIndex];
    bool glUsable = tovGL_available && tovGL_available();
    for (int32_t i = 0; i < kGLEntryCount; ++i)
        if (!glUsable || !entries[i])
            entries[i] = unavailable;
    return 0;
}

extern "C" void *tovStackSwitchGetThunkAddress(int32_t stackSwitching, int32_t resultSize,
                                               int32_t fast, int32_t lockFree) noexcept {
    int resultClass = resultSize <= 0 ? 0 : resultSize <= 4 ? 1 : 2;
    int lock = lockFree ? 0 : g_tovStackSwitchState.fastLock ? 2 : 1;
    int path = 0;
    if (fast && !g_tovStackSwitchState.fastPathDisabled)
        path = stackSwitching ? 1 : 2;
    return reinterpret_cast<void *>(kTrampolines[path][lock][resultClass]);
}

extern "C" void *tovStackSwitchGetDynamicCallbackAddr(void *function, int32_t resultSize,
                                                      int32_t fast, int32_t lockFree) noexcept {
    if (!function)
        return nullptr;
    if (g_tovStackSwitchState.veneersDisabled)
        return function;
    bool threads = tovThreadsAvailable() != 0;
    int32_t switching = tovStackSwitchIsEnabled();
    if (!threads && !switching)
        return function;

    // Entries are taken in index order, so the first free one ends the search for function.
    pthread_mutex_lock(&g_poolMutex);
    for (int k = 0; k < TOV_VENEER_COUNT; ++k) {
        tovVeneerEntry &entry = g_iPhoneGlue2[k];
        if (!entry.target) {
            entry.trampoline = tovStackSwitchGetThunkAddress(switching, resultSize, fast, lockFree);
            entry.target = function;
        }
        if (entry.target == function) {
            pthread_mutex_unlock(&g_poolMutex);
            return g_iPhoneVeneers[k];
        }
    }
    pthread_mutex_unlock(&g_poolMutex);
    QaDebugErrorShow("%s", kMessagePoolFull);
    return nullptr;
}
