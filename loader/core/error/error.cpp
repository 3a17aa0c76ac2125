// Error slots per thread, per extension and one global triple for threads without a record.
#include "error/error.h"

#include <atomic>

namespace {

// Null until the extension registry installs a lookup; findSlot then returns null for extension
// ids.
std::atomic<tov::error::ExtensionSlotLookup> g_extensionLookup{nullptr};

// Written by the UI thread while a run-on-UI caller waits, read by that caller afterwards.
struct {
    std::atomic<int32_t> id{0};
    std::atomic<int32_t> code{0};
    std::atomic<int32_t> priority{0};
} g_globalError;

// Ids 0 to TOV_DEVICE_ID_MODULE_COUNT - 1 use the record's own slots; any other id, negative ones
// included, goes to the lookup as unsigned, so -1 reaches it as 4294967295.
tovErrorSlot *findSlot(tovDeviceTLSRecord *record, int32_t id) {
    if (id >= 0 && id < TOV_DEVICE_ID_MODULE_COUNT)
        return &record->errors[id];
    auto lookup = g_extensionLookup.load(std::memory_order_acquire);
    return lookup ? lookup(static_cast<uint32_t>(id)) : nullptr;
}

} // namespace

extern "C" int32_t tovErrorSet_internal(int32_t id, int32_t code, int32_t priority) noexcept {
    tovDeviceTLSRecord *record = tovDeviceGetTLSRecord();
    if (!record) {
        // Code and priority are stored before the id with release order; peekGlobal loads the id
        // with acquire first, so the code and priority it reads come from the same write or a
        // later one.
        g_globalError.code.store(code, std::memory_order_relaxed);
        g_globalError.priority.store(priority, std::memory_order_relaxed);
        g_globalError.id.store(id, std::memory_order_release);
        return 0;
    }
    // A fresh record has a counter of 0, so nothing is recorded until tovErrorEnable raises it;
    // the call returns 0 whether or not it recorded.
    if (record->errorCounter <= 0)
        return 0;
    // Recording is off while the slot is found, so that an error raised by the lookup
    // itself is not recorded.
    --record->errorCounter;
    if (tovErrorSlot *slot = findSlot(record, id)) {
        slot->code = code;
        slot->priority = priority;
    }
    ++record->errorCounter;
    return 0;
}

// Reading clears the code but leaves the priority; no record or no slot gives 0.
extern "C" int32_t tovErrorGet(int32_t id) noexcept {
    tovDeviceTLSRecord *record = tovDeviceGetTLSRecord();
    if (!record)
        return 0;
    tovErrorSlot *slot = findSlot(record, id);
    if (!slot)
        return 0;
    int32_t code = slot->code;
    slot->code = 0;
    return code;
}

// Unlike tovErrorGet, peeking leaves the code in place; the text is emptied only on threads with a
// record.
extern "C" int32_t tovErrorPeek(int32_t id, char *text) noexcept {
    tovDeviceTLSRecord *record = tovDeviceGetTLSRecord();
    if (!record)
        return 0;
    if (text)
        text[0] = '\0';
    tovErrorSlot *slot = findSlot(record, id);
    return slot ? slot->code : 0;
}

// Every module's error text is the empty string.
extern "C" const char *tovErrorGetString(int32_t) noexcept { return ""; }

extern "C" void tovErrorEnable() noexcept {
    if (tovDeviceTLSRecord *record = tovDeviceGetTLSRecord())
        ++record->errorCounter;
}

extern "C" void tovErrorDisable() noexcept {
    if (tovDeviceTLSRecord *record = tovDeviceGetTLSRecord())
        --record->errorCounter;
}

// Begin and End must pair: Begin takes the counter from 1 to 0, so errors raised inside the
// internal call are not recorded, and End restores it.
extern "C" void tovInternalCallBegin() noexcept {
    if (tovDeviceTLSRecord *record = tovDeviceGetTLSRecord()) {
        --record->errorCounter;
        ++record->internalCallDepth;
    }
}

extern "C" void tovInternalCallEnd() noexcept {
    if (tovDeviceTLSRecord *record = tovDeviceGetTLSRecord()) {
        ++record->errorCounter;
        --record->internalCallDepth;
    }
}

extern "C" int32_t tovErrorInit() noexcept { return 0; }

extern "C" void tovErrorTerminate() noexcept {}

namespace tov::error {

void setExtensionSlotLookup(ExtensionSlotLookup lookup) noexcept {
    g_extensionLookup.store(lookup, std::memory_order_release);
}

GlobalError peekGlobal() noexcept {
    GlobalError error;
    error.id = g_globalError.id.load(std::memory_order_acquire);
    error.code = g_globalError.code.load(std::memory_order_relaxed);
    error.priority = g_globalError.priority.load(std::memory_order_relaxed);
    return error;
}

// The triple goes through tovErrorSet_internal, so it lands in the caller's slot only while the
// caller's counter is above 0.
void handBackGlobal() noexcept {
    GlobalError error = peekGlobal();
    if (error.id != 0) {
        tovErrorSet_internal(error.id, error.code, error.priority);
        g_globalError.id.store(0, std::memory_order_release);
    }
}

void clearGlobal() noexcept { g_globalError.id.store(0, std::memory_order_release); }

} // namespace tov::error

// The modules' exported getters.
#define TOV_ERROR_GETTERS(module, id)                                                              \
    extern "C" int32_t tov##module##GetError(void) noexcept { return tovErrorGet(id); }            \
    extern "C" const char *tov##module##GetErrorString(void) noexcept {                            \
        return tovErrorGetString(id);                                                              \
    }

// Each GetError reads and clears its module's code through tovErrorGet.
TOV_ERROR_GETTERS(Device, TOV_DEVICE_ID_DEVICE)
TOV_ERROR_GETTERS(File, TOV_DEVICE_ID_FILE)
TOV_ERROR_GETTERS(Surface, TOV_DEVICE_ID_SURFACE)
TOV_ERROR_GETTERS(Audio, TOV_DEVICE_ID_AUDIO)
TOV_ERROR_GETTERS(Pointer, TOV_DEVICE_ID_POINTER)
TOV_ERROR_GETTERS(Debug, TOV_DEVICE_ID_DEBUG)
TOV_ERROR_GETTERS(Video, TOV_DEVICE_ID_VIDEO)
TOV_ERROR_GETTERS(Memory, TOV_DEVICE_ID_MEMORY)
TOV_ERROR_GETTERS(Sound, TOV_DEVICE_ID_SOUND)
TOV_ERROR_GETTERS(Socket, TOV_DEVICE_ID_SOCKET)
TOV_ERROR_GETTERS(Keyboard, TOV_DEVICE_ID_KEYBOARD)
TOV_ERROR_GETTERS(Timer, TOV_DEVICE_ID_TIMER)
TOV_ERROR_GETTERS(SecureStorage, TOV_DEVICE_ID_SECURESTORAGE)
TOV_ERROR_GETTERS(Vibra, TOV_DEVICE_ID_VIBRA)
TOV_ERROR_GETTERS(Config, TOV_DEVICE_ID_CONFIG)
TOV_ERROR_GETTERS(GL, TOV_DEVICE_ID_GL)
TOV_ERROR_GETTERS(Compression, TOV_DEVICE_ID_COMPRESSION)
TOV_ERROR_GETTERS(Crypto, TOV_DEVICE_ID_CRYPTO)
TOV_ERROR_GETTERS(Ext, TOV_DEVICE_ID_EXT)
TOV_ERROR_GETTERS(Accelerometer, TOV_DEVICE_ID_ACCELEROMETER)
