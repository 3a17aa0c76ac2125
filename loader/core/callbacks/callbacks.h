// Callbacks: registrations of functions for (id, callback id) pairs, and the delivery of events
// to them, at once on the raising thread or queued for each registering thread's next yield.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "tov/tov_callbacks.h"
#include "tov/tov_types.h"

struct _tovThread;

// Called after an event has been delivered, with the last registration's result.
typedef void (*tovCompletionFn)(uint32_t id, int32_t callbackId, void *systemData, void *instance,
                                int32_t lastResult, void *completionUserData);

struct tovRegistrationInfo {
    uint32_t id;
    int32_t callbackId;
    void *function; // (systemData, userData), or (instance, systemData, userData) with an instance
    void *instance; // null: events of every instance
    void *userData;
    uint8_t internal; // 1: loader function called directly; 0: game function
    tovRegistrationInfo *next;
    _tovThread *owner; // the thread the game function runs on; null for internal ones
};

struct tovEvent {
    void *systemData;
    uint32_t systemDataSize; // 0: the pointer is handed on as it is
    void *instance;
    tovCompletionFn completion;
    void *completionUserData;
    uint32_t flags;
    uint32_t length;
    uint32_t id;
    int32_t callbackId;
    uint64_t timeStamp;
    _tovThread *target; // queued copies only
    tovEvent *next;     // queued copies only

    tovEvent() noexcept = default;
    // Zeroes the other fields, length 20, time stamp now.
    tovEvent(uint32_t id, int32_t callbackId) noexcept;
};

enum : uint32_t {
    TOV_EVENT_FLAG_ONE_SHOT = 2, // the registrations reached are removed before they are called
};

// The group of application lifecycle notices to loader modules and extensions.
enum : int32_t {
    TOV_LIFECYCLE_CALLBACK_COUNT = 108,
    TOV_LIFECYCLE_ORIENTATION_CHANGED = 100,
    TOV_LIFECYCLE_BECAME_ACTIVE = 101,
    TOV_LIFECYCLE_WILL_RESIGN_ACTIVE = 102,
    TOV_LIFECYCLE_ENTERED_BACKGROUND = 103,
    TOV_LIFECYCLE_WILL_ENTER_FOREGROUND = 104,
    TOV_LIFECYCLE_LOCAL_NOTIFICATION = 105,
    TOV_LIFECYCLE_REMOTE_NOTIFICATION = 106,
    TOV_LIFECYCLE_URL_OPENED = 107,
};

extern "C" {

int32_t tovCallbacksInit() noexcept;
void tovCallbacksTerminate() noexcept;

tovResult tovCallbacksRegister(uint32_t id, int32_t count, int32_t callbackId, void *function,
                               void *userData, int32_t exclusive) noexcept;
tovResult tovCallbacksRegisterSpecific(uint32_t id, int32_t count, int32_t callbackId,
                                       void *function, void *userData, int32_t exclusive,
                                       void *instance) noexcept;
tovResult tovCallbacksRegisterThread(uint32_t id, int32_t count, int32_t callbackId, void *function,
                                     void *userData, int32_t exclusive,
                                     _tovThread *thread) noexcept;
tovResult tovCallbacksRegisterSpecificThread(uint32_t id, int32_t count, int32_t callbackId,
                                             void *function, void *userData, int32_t exclusive,
                                             void *instance, _tovThread *thread) noexcept;
tovResult tovCallbacksRegisterInternal(uint32_t id, int32_t count, int32_t callbackId,
                                       void *function, void *userData, int32_t exclusive) noexcept;

tovResult tovCallbacksUnRegister(uint32_t id, int32_t count, int32_t callbackId, void *function,
                                 void *instance) noexcept;
// id 0xFFFFFFFF: every group.
void tovCallbacksUnRegisterDevice(uint32_t id, void *instance) noexcept;
void tovCallbacksUnRegisterAll() noexcept;
void tovCallbacksUnRegisterThread(_tovThread *thread) noexcept;
int32_t tovCallbacksIsRegistered(uint32_t id, int32_t callbackId, void *instance,
                                 _tovThread *thread) noexcept;

// 0 when the event reached a registration, 1 otherwise.
tovResult tovCallbacksNotifyEvent(tovEvent *event, int32_t *resultOut) noexcept;
tovResult tovCallbacksEnqueueEvent(tovEvent *event) noexcept;
tovResult tovCallbacksEnqueue(uint32_t id, int32_t callbackId, void *systemData, uint32_t size,
                              void *instance, int32_t oneShot, tovCompletionFn completion,
                              void *completionUserData) noexcept;
// Delivers the calling thread's queued events.
void tovCallbacksDispatch() noexcept;
// Calls a game function on the game's stack with the global lock released.
tovWord tovCallbacksInvoke(void *function, tovWord a1, tovWord a2, tovWord a3, tovWord a4,
                           tovWord a5) noexcept;

// The Socket module's group (its registrations are made by the module, not exported).
tovResult tovSocketRegister(int32_t callbackId, tovCallback function, void *userData) noexcept;
tovResult tovSocketUnRegister(int32_t callbackId, tovCallback function) noexcept;
tovResult tovSocketRegisterSpecific(void *socket, int32_t callbackId, tovCallback function,
                                    void *userData) noexcept;

} // extern "C"

namespace tov::callbacks {

constexpr int32_t kGlobalsSlot = 3;
constexpr int32_t kChainCount = 128;

tovResult doRegister(uint32_t id, int32_t count, int32_t callbackId, void *function, void *userData,
                     int32_t exclusive, void *instance, uint8_t internal,
                     _tovThread *thread) noexcept;

// The chain of a pair.
constexpr uint32_t chainIndex(uint32_t id, int32_t callbackId) {
    uint32_t a = id * 1103515245u + 12345u;
    uint32_t b = static_cast<uint32_t>(callbackId) * 1103515245u + 12345u;
    return ((a ^ b) >> 10) & 127u;
}

// Removes the pair's registrations with function and instance (any when null) as thread's own
// unregistration would, from whichever thread calls it (an event's completion runs on the
// thread that finished the event's last copy). Answers how many went.
int32_t unregisterFor(_tovThread *thread, uint32_t id, int32_t callbackId, void *function,
                      void *instance) noexcept;

// An event for queueing: the constructor's fields (length 20, time stamp now) with the system
// data, its size, the instance, the completion and the one-shot flag filled in.
tovEvent makeEvent(uint32_t id, int32_t callbackId, void *systemData, uint32_t size, void *instance,
                   int32_t oneShot, tovCompletionFn completion, void *completionUserData) noexcept;

// A group whose events hand on a record that one thread writes while others read it: before
// each delivery of one of the group's events, source(systemData) runs on the delivering thread,
// and its answer is the system data the functions get. One source per group; null removes it.
// False when every place for a source is taken.
using SystemDataSource = void *(*)(void *systemData);
bool setSystemDataSource(uint32_t id, SystemDataSource source) noexcept;

// The loader heap as the callback system uses it (tests watch the blocks it frees).
struct Heap {
    void *(*allocate)(size_t size);
    void (*free)(void *block);
};
void setHeap(const Heap *heap) noexcept; // null: the loader heap

// The game-call bracket around a game function: the device record's current function and
// in-yield flag are kept, the global lock is released for the call, and the internal-call
// brackets of the loader work that calls it are undone until it returns.
tovWord callGame(void *function, tovWord a1, tovWord a2, tovWord a3, tovWord a4, tovWord a5,
                 tovWord a6, tovWord a7) noexcept;

} // namespace tov::callbacks
