// Extension registry: registration, lookup with first-use initialisation, conversion of the
// tables to veneers, start-up registration and the module's start and stop.
#include "ext/ext.h"

#include <atomic>
#include <span>

#include "device/device.h"
#include "error/error.h"
#include "exports/exports.h"
#include "memory/memory.h"
#include "qa/qa.h"

tovExtGlobals g_tovExtGlobals;
tovExtStaticInit g_StaticInitArray[g_StaticArrayLen];

namespace {

// These are the codes passed to tovErrorSet_internal under the extension device id.
enum : int32_t {
    kErrorBadArgument = 1,
    kErrorNoSuchExtension = 4,
};

// tableSize is counted in bytes, one word per entry. A 24-byte table therefore holds 3 entries.
constexpr uint32_t kEntryBytes = sizeof(tovWord);
constexpr uint32_t kFlagFast = TOV_EXT_FLAG_FAST;
constexpr uint32_t kFlagNoLock = TOV_EXT_FLAG_NO_LOCK;

// Every veneer made for an extension entry returns a full word.
constexpr int32_t kVeneerResultSize = 8;

// A test sets this with a release store and makeVeneer reads it with an acquire load. Null means
// the call boundary's own veneer maker is used.
std::atomic<tov::ext::VeneerMaker> g_veneerMaker{nullptr};

// The built-in extensions' registrations, installed from above.
constinit std::span<void (*const)()> g_builtIns{};

void setError(int32_t code) {
    tovErrorSet_internal(TOV_DEVICE_ID_EXT, code, 1);
}

// The error module is given this lookup, so each extension id resolves to its record's own error
// slot. An unknown id gives null.
tovErrorSlot *extensionSlot(uint32_t id) {
    tovExtInfo *record = tovExtLookup(id);
    return record ? &record->error : nullptr;
}

void *makeVeneer(void *function, int32_t fast, int32_t lockFree) {
    tov::ext::VeneerMaker maker = g_veneerMaker.load(std::memory_order_acquire);
    return maker
               ? maker(function, kVeneerResultSize, fast, lockFree)
               : tovStackSwitchGetDynamicCallbackAddr(function, kVeneerResultSize, fast, lockFree);
}

// Checks run in order: a bad argument, then an unknown id, then an extension that failed earlier.
// The failed case returns an error without setting a new error code.
tovResult lookup(uint32_t id, void *outTable, uint32_t outSize) {
    if (outTable && outSize == 0) {
        setError(kErrorBadArgument);
        return TOV_RESULT_ERROR;
    }
    tovExtInfo *record = tovExtLookup(id);
    if (!record) {
        setError(kErrorNoSuchExtension);
        return TOV_RESULT_ERROR;
    }
    if (record->failed)
        return TOV_RESULT_ERROR;
    // Only the first lookup initialises. It allocates zeroed globals when globalsSize is non-zero
    // and then runs init.
    if (!record->initialised) {
        if (record->globalsSize != 0) {
            record->globals = tovMallocOS(record->globalsSize, 1);
            if (!record->globals) {
                record->failed = 1;
                return TOV_RESULT_ERROR;
            }
            QaMemset(record->globals, 0, record->globalsSize);
        }
        // Only an init result of 1 counts as failure. The globals are then freed and failed is
        // set, so every later lookup of this id returns an error straight away.
        if (record->init && record->init() == 1) {
            tovFreeOS(record->globals);
            record->globals = nullptr;
            record->failed = 1;
            return TOV_RESULT_ERROR;
        }
        record->initialised = 1;
    }
    // Conversion is retried on every lookup until tovExtConvertFnPtrs returns 1, because it
    // refuses while the game is not running or inside an internal call.
    if (!record->converted)
        record->converted = static_cast<uint8_t>(
            tovExtConvertFnPtrs(record->functionTable, record->tableSize, record->flagTable));
    // The size check comes after initialisation and conversion, so an oversized request still
    // initialises the extension. With a 24-byte table, outSize 32 fails, while outSize 16 copies
    // the first two entries.
    if (outSize > record->tableSize) {
        setError(kErrorBadArgument);
        return TOV_RESULT_ERROR;
    }
    if (outTable)
        QaMemcpy(outTable, record->functionTable, outSize);
    return TOV_RESULT_SUCCESS;
}

// The record is zeroed after its blocks are freed, so a slot reused after tovExtTerminate starts
// uninitialised and unconverted.
void releaseRecord(tovExtInfo &record) {
    tovFreeOS(record.globals);
    tovFreeLoader(record.functionTable);
    tovFreeLoader(record.flagTable);
    QaMemset(&record, 0, sizeof record);
}

} // namespace

extern "C" void tovExtRegister(const char *name, const tovWord *functionTable, int32_t tableSize,
                               const uint32_t *flagTable, tovExtInitFn init,
                               tovExtTerminateFn terminate, int32_t globalsSize) noexcept {
    tovExtGlobals &g = g_tovExtGlobals;
    // A registration that cannot be kept whole is dropped: a record with a missing table would
    // hand the game null entries.
    if (!name || tableSize < 0 || globalsSize < 0 || (tableSize > 0 && !functionTable))
        return;
    // At 64 records, further registrations are dropped silently.
    if (g.count >= kExtMaxExtensions)
        return;
    auto size = static_cast<uint32_t>(tableSize);
    uint32_t entries = size / kEntryBytes;
    auto *table = static_cast<tovWord *>(tovMallocLoader(size));
    uint32_t *flags = nullptr;
    if (flagTable && entries)
        flags = static_cast<uint32_t *>(tovMallocLoader(entries * sizeof(uint32_t)));
    // If either copy cannot be allocated, nothing is kept. A zero-size table needs no allocation
    // and is not treated as a failure.
    if ((size && !table) || (flagTable && entries && !flags)) {
        tovFreeLoader(table);
        tovFreeLoader(flags);
        return;
    }
    if (size)
        QaMemcpy(table, functionTable, size);
    if (flags)
        QaMemcpy(flags, flagTable, entries * sizeof(uint32_t));

    // Zeroing leaves initialised, failed, converted and globals cleared until the first lookup.
    // The name pointer is stored, not copied.
    tovExtInfo &record = g.records[g.count];
    QaMemset(&record, 0, sizeof record);
    // Registering the same name twice adds a second record, but tovExtLookup returns the first
    // match, so the second is never found.
    record.id = tov::ext::nameHash(name);
    record.name = name;
    record.init = init;
    record.terminate = terminate;
    record.functionTable = table;
    record.flagTable = flags;
    record.tableSize = size;
    record.globalsSize = static_cast<uint32_t>(globalsSize);
    ++g.count;
}

extern "C" tovResult tovExtGet(const char *name, void *outTable, uint32_t outSize) noexcept {
    if (!name) {
        setError(kErrorBadArgument);
        return TOV_RESULT_ERROR;
    }
    return lookup(tov::ext::nameHash(name), outTable, outSize);
}

extern "C" tovResult tovExtGetHash(uint32_t id, void *outTable, uint32_t outSize) noexcept {
    return lookup(id, outTable, outSize);
}

extern "C" uint8_t tovExtIsInitialised(uint32_t id) noexcept {
    tovExtInfo *record = tovExtLookup(id);
    return record ? record->initialised : 0;
}

// This is a linear search over the registered records that returns the first record with a
// matching id.
extern "C" tovExtInfo *tovExtLookup(uint32_t id) noexcept {
    tovExtGlobals &g = g_tovExtGlobals;
    for (int32_t i = 0; i < g.count; ++i)
        if (g.records[i].id == id)
            return &g.records[i];
    return nullptr;
}

extern "C" void *tovExtGlobalsGet(uint32_t id) noexcept {
    tovExtInfo *record = tovExtLookup(id);
    // The result is null for an unknown id, and also for an extension registered without globals.
    return record && record->globalsSize ? record->globals : nullptr;
}

extern "C" int32_t tovExtConvertFnPtrs(tovWord *table, uint32_t size,
                                       const uint32_t *flagTable) noexcept {
    // Conversion is allowed while the game runs outside an internal call. A thread with no TLS
    // record counts as outside one.
    if (!tovDeviceAppIsRunning())
        return 0;
    tovDeviceTLSRecord *record = tovDeviceGetTLSRecord();
    if (record && record->internalCallDepth != 0)
        return 0;
    for (uint32_t i = 0; i < size / kEntryBytes; ++i) {
        // Without a flag table, every entry gets a veneer with neither the fast path nor lock-free
        // calling. Entries are replaced in place, which is why lookup converts each table only
        // once.
        uint32_t flags = flagTable ? flagTable[i] : 0;
        table[i] = reinterpret_cast<tovWord>(makeVeneer(reinterpret_cast<void *>(table[i]),
                                                        (flags & kFlagFast) ? 1 : 0,
                                                        (flags & kFlagNoLock) ? 1 : 0));
    }
    return 1;
}

extern "C" int32_t tovExtInit() noexcept {
    tovMemoryBootstrap();
    tovInitGlobals(kExtGlobalsSlot, &g_tovExtGlobals, sizeof g_tovExtGlobals);
    tov::error::setExtensionSlotLookup(extensionSlot);
    // Built-ins are registered only while the registry is empty, so calling the start again does
    // not add them twice. Null entries in the span are skipped.
    if (g_tovExtGlobals.count == 0)
        for (void (*registerExtension)() : g_builtIns)
            if (registerExtension)
                registerExtension();
    return 0;
}

extern "C" void tovExtReadConfig() noexcept {
    // addStaticRegistration always fills the first empty slot, so the stored functions are
    // contiguous and the first null slot ends the list.
    for (int32_t i = 0; i < g_StaticArrayLen && g_StaticInitArray[i]; ++i)
        g_StaticInitArray[i]();
}

extern "C" void tovExtTerminate() noexcept {
    tovExtGlobals &g = g_tovExtGlobals;
    for (int32_t i = 0; i < g.count; ++i) {
        tovExtInfo &record = g.records[i];
        // Only extensions whose initialisation succeeded get their terminate call.
        if (record.initialised && record.terminate)
            record.terminate();
        // Every record's copies and globals go, also those of extensions without a terminate
        // function.
        releaseRecord(record);
    }
    // Resetting the count lets a later tovExtInit register the built-ins again.
    g.count = 0;
    tov::memory::debugHeapRelease();
    tov::error::setExtensionSlotLookup(nullptr);
    tovFreeGlobals(kExtGlobalsSlot, &g_tovExtGlobals, sizeof g_tovExtGlobals);
}

namespace tov::ext {

bool addStaticRegistration(tovExtStaticInit function) noexcept {
    for (int32_t i = 0; i < g_StaticArrayLen; ++i)
        if (!g_StaticInitArray[i]) {
            g_StaticInitArray[i] = function;
            return true;
        }
    return false;
}

void setBuiltIns(std::span<void (*const)()> registrations) noexcept {
    g_builtIns = registrations;
}

void setVeneerMakerForTest(VeneerMaker maker) noexcept {
    g_veneerMaker.store(maker, std::memory_order_release);
}

} // namespace tov::ext

// This is the same registration as tovExtRegister, under the development interface's name.
extern "C" void tovEdkRegister(const char *name, const tovWord *functionTable, int32_t tableSize,
                               const uint32_t *flagTable, tovExtInitFn init,
                               tovExtTerminateFn terminate, int32_t globalsSize) noexcept {
    tovExtRegister(name, functionTable, tableSize, flagTable, init, terminate, globalsSize);
}
