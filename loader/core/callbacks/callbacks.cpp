// Callback registrations in 128 chains, the pending-event queue and the delivery of events.
//
// The chains have a mutex of their own: the UI thread reads them without the global lock while
// application threads register and unregister. It is held only to count, copy or unlink
// records, never while a function runs or memory is allocated; functions are called from a
// snapshot, so a function may register or unregister (itself included) during a delivery.
// Lock order: global lock, thread-table mutex, registrations mutex, queue mutex.
//
// An event's completion runs exactly once: after its delivery on the raising thread, or after
// the last of its queued copies has been delivered or dropped (its registrations gone, its
// thread ended, the module stopped), or at once when the event makes no copy at all. What the
// completion frees is therefore never seen by a copy still waiting, and never leaks.
#include "callbacks/callbacks.h"

#include <new>

#include "device/device.h"
#include "error/error.h"
#include "memory/memory.h"
#include "qa/qa.h"
#include "stackswitch/stackswitch.h"
#include "thread/thread.h"

struct tovCallbacksGlobals {
    std::atomic<tovEvent *> queueHead; // queued copies for all threads, oldest first
    tovRegistrationInfo *chains[tov::callbacks::kChainCount];
    tovThreadMutex *queueMutex;
    tovThreadMutex *registrationMutex;
    tovEvent *queueTail;
};

tovCallbacksGlobals g_tovCallbacksGlobals;

namespace tov::callbacks {
namespace {

auto &g = g_tovCallbacksGlobals;

constexpr int32_t kStackSnapshot = 10;
constexpr uint32_t kEventLength = 20;
constexpr uint8_t kFreedFill = 0xDD;

// What the copies of one event share when there are several of them.
struct Delivery {
    std::atomic<int32_t> pending;    // copies not yet delivered or dropped
    std::atomic<int32_t> lastResult; // of the latest delivery
};

// A queued copy: the event's fields, then what it shares with its event's other copies (null
// for the only copy), then the system data.
struct QueuedEvent {
    tovEvent event;
    Delivery *delivery;
};

// System data of a queued copy follows its header at this offset, aligned for any record.
constexpr size_t kCopyDataOffset =
    (sizeof(QueuedEvent) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);

void *loaderAllocate(size_t size) {
    return tovMallocLoader(size);
}
void loaderFree(void *block) {
    tovFreeLoader(block);
}
const Heap kLoaderHeap = {loaderAllocate, loaderFree};
std::atomic<const Heap *> g_heap{&kLoaderHeap};

void *allocate(size_t size) {
    return g_heap.load(std::memory_order_acquire)->allocate(size);
}

// Every block the callback system hands back is filled with 0xDD first.
void discard(void *block, size_t size) {
    if (!block)
        return;
    QaMemset(block, kFreedFill, size);
    g_heap.load(std::memory_order_acquire)->free(block);
}

bool running() {
    return tovDeviceIsInitialised(TOV_MODULE_CALLBACKS) != 0;
}

void setError(uint32_t id, int32_t code, int32_t priority) {
    tovErrorSet_internal(static_cast<int32_t>(id), code, priority);
}

void lockRegistrations() {
    tovThreadLockAcquire_platform(g.registrationMutex, -1);
}
void unlockRegistrations() {
    tovThreadLockRelease_platform(g.registrationMutex);
}

bool matchesEvent(const tovRegistrationInfo *r, uint32_t id, int32_t callbackId, void *instance) {
    return r->id == id && r->callbackId == callbackId && (!r->instance || r->instance == instance);
}

// Delivery rule: a thread sees only its own registrations; no thread sees all.
bool deliveredTo(const tovRegistrationInfo *r, _tovThread *thread) {
    return !thread || r->owner == thread;
}

// Removal rule: a thread removes its own and ownerless registrations; no thread removes all.
bool removableBy(const tovRegistrationInfo *r, _tovThread *thread) {
    return !thread || !r->owner || r->owner == thread;
}

// Unlinks every record of the chains for which remove(record) holds; the records are handed
// back after the mutex is released. Returns how many were unlinked.
template <typename Predicate>
int32_t removeWhere(uint32_t firstChain, uint32_t lastChain, Predicate remove) {
    tovRegistrationInfo *removed = nullptr;
    int32_t count = 0;
    lockRegistrations();
    for (uint32_t chain = firstChain; chain <= lastChain; ++chain) {
        tovRegistrationInfo **link = &g.chains[chain];
        while (tovRegistrationInfo *r = *link) {
            if (remove(r)) {
                *link = r->next;
                r->next = removed;
                removed = r;
                ++count;
            } else {
                link = &r->next;
            }
        }
    }
    unlockRegistrations();
    while (removed) {
        tovRegistrationInfo *next = removed->next;
        discard(removed, sizeof(tovRegistrationInfo));
        removed = next;
    }
    return count;
}

template <typename Predicate> int32_t removeEverywhere(Predicate remove) {
    return removeWhere(0, kChainCount - 1, remove);
}

// Registrations of one pair with function (any when null) and instance (any when null),
// under the removal rule of thread.
int32_t removePair(uint32_t id, int32_t callbackId, void *function, void *instance,
                   _tovThread *thread) {
    uint32_t chain = chainIndex(id, callbackId);
    return removeWhere(chain, chain, [&](const tovRegistrationInfo *r) {
        return r->id == id && r->callbackId == callbackId &&
               (!function || r->function == function) && (!instance || r->instance == instance) &&
               removableBy(r, thread);
    });
}

// Step 4 of an unregistration: nothing removed is error 4.
tovResult unregisterPair(uint32_t id, int32_t callbackId, void *function, void *instance) {
    if (removePair(id, callbackId, function, instance, tovThreadGetCurrent_internal()) == 0) {
        setError(id, 4, 0);
        return TOV_RESULT_ERROR;
    }
    return TOV_RESULT_SUCCESS;
}

// A copy of the registrations an event reaches, on the stack for up to ten. It has no
// destructor (a game function called from it may end the thread): release() frees a block.
struct Snapshot {
    tovRegistrationInfo local[kStackSnapshot];
    tovRegistrationInfo *entries = local;
    int32_t capacity = kStackSnapshot;
    int32_t count = 0;

    void release() {
        if (entries != local)
            discard(entries, sizeof(tovRegistrationInfo) * capacity);
        entries = local;
        capacity = kStackSnapshot;
    }

    // Copies the records of the event's chain that pass accept(record). False when a block for
    // more than ten could not be had.
    template <typename Accept> bool take(const tovEvent &event, Accept accept) {
        uint32_t chain = chainIndex(event.id, event.callbackId);
        for (;;) {
            int32_t found = 0;
            lockRegistrations();
            for (tovRegistrationInfo *r = g.chains[chain]; r; r = r->next)
                if (matchesEvent(r, event.id, event.callbackId, event.instance) && accept(r))
                    ++found;
            if (found <= capacity) {
                count = 0;
                for (tovRegistrationInfo *r = g.chains[chain]; r; r = r->next)
                    if (matchesEvent(r, event.id, event.callbackId, event.instance) && accept(r))
                        entries[count++] = *r;
                unlockRegistrations();
                return true;
            }
            unlockRegistrations();
            // More than fit: take a block of that size and count again, as the chain may
            // have changed meanwhile.
            release();
            auto *block =
                static_cast<tovRegistrationInfo *>(allocate(sizeof(tovRegistrationInfo) * found));
            if (!block)
                return false;
            entries = block;
            capacity = found;
        }
    }
};

tovEvent *makeCopy(const tovEvent &event, _tovThread *owner) {
    auto *queued = static_cast<QueuedEvent *>(allocate(kCopyDataOffset + event.systemDataSize));
    if (!queued)
        return nullptr;
    queued->delivery = nullptr;
    tovEvent *copy = &queued->event;
    *copy = event;
    copy->timeStamp = tov::device::loaderTime();
    copy->target = owner;
    copy->next = nullptr;
    if (event.systemDataSize != 0) {
        copy->systemData = reinterpret_cast<uint8_t *>(copy) + kCopyDataOffset;
        QaMemcpy(copy->systemData, event.systemData, event.systemDataSize);
    }
    return copy;
}

void discardCopy(tovEvent *copy) {
    discard(copy, kCopyDataOffset + copy->systemDataSize);
}

void complete(const tovEvent &event, int32_t lastResult) {
    if (event.completion)
        event.completion(event.id, event.callbackId, event.systemData, event.instance, lastResult,
                         event.completionUserData);
}

// A queued copy has been delivered (with the last registration's result) or dropped. The last
// copy of an event runs the completion, with its own system data and the latest result.
void finishCopy(tovEvent *copy, bool delivered, int32_t lastResult) {
    Delivery *delivery = reinterpret_cast<QueuedEvent *>(copy)->delivery;
    bool lastCopy = true;
    int32_t result = delivered ? lastResult : 0;
    if (delivery) {
        if (delivered)
            delivery->lastResult.store(lastResult, std::memory_order_relaxed);
        lastCopy = delivery->pending.fetch_sub(1, std::memory_order_acq_rel) == 1;
        if (lastCopy) {
            result = delivery->lastResult.load(std::memory_order_relaxed);
            discard(delivery, sizeof(Delivery));
        }
    }
    if (lastCopy)
        complete(*copy, result);
    discardCopy(copy);
}

// The copies this thread is delivering, innermost first (linked through their next field; a
// function may yield and deliver further copies). A thread that ends inside a function leaves
// them here for the end of the thread to drop.
thread_local tovEvent *t_delivering = nullptr;

void dropDelivering() {
    while (tovEvent *copy = t_delivering) {
        t_delivering = copy->next;
        copy->next = nullptr;
        finishCopy(copy, false, 0);
    }
}

void append(tovEvent *copy) {
    tovThreadLockAcquire_platform(g.queueMutex, -1);
    if (g.queueTail)
        g.queueTail->next = copy;
    else
        g.queueHead.store(copy, std::memory_order_release);
    g.queueTail = copy;
    tovThreadLockRelease_platform(g.queueMutex);
}

// Unlinks the oldest queued copy for thread, or returns null.
tovEvent *takeQueued(_tovThread *thread) {
    if (!g.queueHead.load(std::memory_order_acquire))
        return nullptr;
    tovThreadLockAcquire_platform(g.queueMutex, -1);
    tovEvent *previous = nullptr;
    tovEvent *copy = g.queueHead.load(std::memory_order_relaxed);
    while (copy && copy->target != thread) {
        previous = copy;
        copy = copy->next;
    }
    if (copy) {
        if (previous)
            previous->next = copy->next;
        else
            g.queueHead.store(copy->next, std::memory_order_release);
        if (g.queueTail == copy)
            g.queueTail = previous;
        copy->next = nullptr;
    }
    tovThreadLockRelease_platform(g.queueMutex);
    return copy;
}

// The groups' system-data sources. A place keeps its group once taken; only its source changes.
struct SourcePlace {
    std::atomic<uint32_t> id;
    std::atomic<SystemDataSource> source;
};
constexpr int32_t kSourcePlaces = 4;
SourcePlace g_sources[kSourcePlaces];
std::atomic<int32_t> g_sourcePlacesTaken{0};

void *systemDataFor(const tovEvent &event) {
    const int32_t taken = g_sourcePlacesTaken.load(std::memory_order_acquire);
    for (int32_t i = 0; i < taken; ++i) {
        if (g_sources[i].id.load(std::memory_order_relaxed) != event.id)
            continue;
        SystemDataSource source = g_sources[i].source.load(std::memory_order_acquire);
        return source ? source(event.systemData) : event.systemData;
    }
    return event.systemData;
}

using InternalFunction = int32_t (*)(void *systemData, void *userData);
using InternalInstanceFunction = int32_t (*)(void *instance, void *systemData, void *userData);

} // namespace

tovResult doRegister(uint32_t id, int32_t count, int32_t callbackId, void *function, void *userData,
                     int32_t exclusive, void *instance, uint8_t internal,
                     _tovThread *thread) noexcept {
    if (!function || callbackId >= count) {
        setError(id, 1, 2);
        return TOV_RESULT_ERROR;
    }
    if (!g.registrationMutex)
        return TOV_RESULT_ERROR; // the module has not been started
    uint32_t chain = chainIndex(id, callbackId);
    // 0: may be added; otherwise (code << 4 | priority) of the refusal.
    auto refusal = [&]() -> int32_t {
        for (const tovRegistrationInfo *r = g.chains[chain]; r; r = r->next)
            if (r->id == id && r->callbackId == callbackId && r->function == function &&
                (!r->instance || r->instance == instance) && (!thread || r->owner == thread))
                return 0x30; // the same function again
        if (exclusive)
            for (const tovRegistrationInfo *r = g.chains[chain]; r; r = r->next)
                if (r->id == id && r->callbackId == callbackId && !r->instance)
                    return 0x31; // someone receives every instance's events already
        return 0;
    };
    lockRegistrations();
    int32_t refused = refusal();
    unlockRegistrations();
    if (refused == 0) {
        auto *record = static_cast<tovRegistrationInfo *>(allocate(sizeof(tovRegistrationInfo)));
        if (!record)
            return TOV_RESULT_ERROR; // the loader heap has reported it
        *record = {id, callbackId, function, instance, userData, internal, nullptr, thread};
        lockRegistrations();
        refused = refusal(); // the chain may have changed while the record was allocated
        if (refused == 0) {
            tovRegistrationInfo **link = &g.chains[chain];
            while (*link)
                link = &(*link)->next;
            *link = record;
        }
        unlockRegistrations();
        if (refused == 0)
            return TOV_RESULT_SUCCESS;
        discard(record, sizeof(tovRegistrationInfo));
    }
    setError(id, refused >> 4, refused & 0xF);
    return TOV_RESULT_ERROR;
}

tovWord callGame(void *function, tovWord a1, tovWord a2, tovWord a3, tovWord a4, tovWord a5,
                 tovWord a6, tovWord a7) noexcept {
    tovDeviceTLSRecord *record = tovDeviceGetTLSRecord();
    tovWord savedFunction = 0;
    uint8_t savedInYield = 0;
    uint8_t savedDepth = 0;
    int32_t savedCounter = 0;
    if (record) {
        savedFunction = record->currentFunction;
        savedInYield = record->inYield;
        record->inYield = 0;
        // Game code runs as at the game's own level, whatever loader work called it: the loader
        // calls it makes are the game's (its files take game records) and their errors are
        // recorded. The internal-call brackets around this call are undone until it returns.
        savedDepth = record->internalCallDepth;
        savedCounter = record->errorCounter;
        record->errorCounter += savedDepth;
        record->internalCallDepth = 0;
    }
    tovDeviceCallbackStart();
    tovWord result = tovStackSwitchCallCallback(function, a1, a2, a3, a4, a5, a6, a7);
    tovDeviceCallbackDone();
    if (record) {
        record->currentFunction = savedFunction;
        record->inYield = savedInYield;
        record->internalCallDepth = savedDepth;
        record->errorCounter = savedCounter;
    }
    return result;
}

tovEvent makeEvent(uint32_t id, int32_t callbackId, void *systemData, uint32_t size, void *instance,
                   int32_t oneShot, tovCompletionFn completion, void *completionUserData) noexcept {
    tovEvent event(id, callbackId);
    event.systemData = systemData;
    event.systemDataSize = size;
    event.instance = instance;
    event.completion = completion;
    event.completionUserData = completionUserData;
    event.flags = oneShot ? static_cast<uint32_t>(TOV_EVENT_FLAG_ONE_SHOT) : 0u;
    return event;
}

int32_t unregisterFor(_tovThread *thread, uint32_t id, int32_t callbackId, void *function,
                      void *instance) noexcept {
    return running() ? removePair(id, callbackId, function, instance, thread) : 0;
}

bool setSystemDataSource(uint32_t id, SystemDataSource source) noexcept {
    // Places are taken under the global lock, by extensions as they start and stop.
    const int32_t taken = g_sourcePlacesTaken.load(std::memory_order_relaxed);
    int32_t place = 0;
    while (place < taken && g_sources[place].id.load(std::memory_order_relaxed) != id)
        ++place;
    if (place == taken) {
        if (!source)
            return true;
        if (taken == kSourcePlaces)
            return false;
        g_sources[place].id.store(id, std::memory_order_relaxed);
        g_sources[place].source.store(source, std::memory_order_relaxed);
        g_sourcePlacesTaken.store(taken + 1, std::memory_order_release);
        return true;
    }
    g_sources[place].source.store(source, std::memory_order_release);
    return true;
}

void setHeap(const Heap *heap) noexcept {
    g_heap.store(heap ? heap : &kLoaderHeap, std::memory_order_release);
}

} // namespace tov::callbacks

using namespace tov::callbacks;

tovEvent::tovEvent(uint32_t eventId, int32_t eventCallbackId) noexcept
    : systemData(nullptr), systemDataSize(0), instance(nullptr), completion(nullptr),
      completionUserData(nullptr), flags(0), length(kEventLength), id(eventId),
      callbackId(eventCallbackId), timeStamp(tov::device::loaderTime()), target(nullptr),
      next(nullptr) {}

extern "C" int32_t tovCallbacksInit() noexcept {
    tovInitGlobals(kGlobalsSlot, &g, sizeof(g));
    if (!g.queueMutex)
        g.queueMutex = tovThreadLockCreate_platform();
    if (!g.registrationMutex)
        g.registrationMutex = tovThreadLockCreate_platform();
    return g.queueMutex && g.registrationMutex ? 0 : 1;
}

extern "C" void tovCallbacksTerminate() noexcept {
    // Pending copies are dropped undelivered.
    dropDelivering();
    tovEvent *copy = g.queueHead.exchange(nullptr);
    g.queueTail = nullptr;
    while (copy) {
        tovEvent *next = copy->next;
        copy->next = nullptr;
        finishCopy(copy, false, 0);
        copy = next;
    }
    tovThreadLockDestroy_platform(g.queueMutex);
    g.queueMutex = nullptr;
    if (running() && g.registrationMutex)
        removeEverywhere([](const tovRegistrationInfo *) { return true; });
    tovThreadLockDestroy_platform(g.registrationMutex);
    g.registrationMutex = nullptr;
    tovFreeGlobals(kGlobalsSlot, &g, sizeof(g));
}

extern "C" tovResult tovCallbacksRegister(uint32_t id, int32_t count, int32_t callbackId,
                                          void *function, void *userData,
                                          int32_t exclusive) noexcept {
    return doRegister(id, count, callbackId, function, userData, exclusive, nullptr, 0,
                      tovThreadGetCurrent_internal());
}

extern "C" tovResult tovCallbacksRegisterSpecific(uint32_t id, int32_t count, int32_t callbackId,
                                                  void *function, void *userData, int32_t exclusive,
                                                  void *instance) noexcept {
    return doRegister(id, count, callbackId, function, userData, exclusive, instance, 0,
                      tovThreadGetCurrent_internal());
}

extern "C" tovResult tovCallbacksRegisterThread(uint32_t id, int32_t count, int32_t callbackId,
                                                void *function, void *userData, int32_t exclusive,
                                                _tovThread *thread) noexcept {
    return doRegister(id, count, callbackId, function, userData, exclusive, nullptr, 0, thread);
}

extern "C" tovResult tovCallbacksRegisterSpecificThread(uint32_t id, int32_t count,
                                                        int32_t callbackId, void *function,
                                                        void *userData, int32_t exclusive,
                                                        void *instance,
                                                        _tovThread *thread) noexcept {
    return doRegister(id, count, callbackId, function, userData, exclusive, instance, 0, thread);
}

extern "C" tovResult tovCallbacksRegisterInternal(uint32_t id, int32_t count, int32_t callbackId,
                                                  void *function, void *userData,
                                                  int32_t exclusive) noexcept {
    return doRegister(id, count, callbackId, function, userData, exclusive, nullptr, 1, nullptr);
}

extern "C" tovResult tovCallbacksUnRegister(uint32_t id, int32_t count, int32_t callbackId,
                                            void *function, void *instance) noexcept {
    if (!running())
        return TOV_RESULT_ERROR;
    if (callbackId >= count) {
        setError(id, 1, 2);
        return TOV_RESULT_ERROR;
    }
    if (callbackId == -1) {
        tovCallbacksUnRegisterDevice(id, instance);
        return TOV_RESULT_SUCCESS;
    }
    return unregisterPair(id, callbackId, function, instance);
}

extern "C" void tovCallbacksUnRegisterDevice(uint32_t id, void *instance) noexcept {
    if (!running())
        return;
    _tovThread *thread = tovThreadGetCurrent_internal();
    removeEverywhere([&](const tovRegistrationInfo *r) {
        return (id == 0xFFFFFFFFu || r->id == id) && (!instance || r->instance == instance) &&
               removableBy(r, thread);
    });
}

extern "C" void tovCallbacksUnRegisterAll() noexcept {
    if (running())
        removeEverywhere([](const tovRegistrationInfo *) { return true; });
}

extern "C" void tovCallbacksUnRegisterThread(_tovThread *thread) noexcept {
    if (running()) {
        // Only the thread's own registrations end with it: ownerless (internal) ones have no
        // owning thread and live until they are unregistered.
        removeEverywhere(
            [&](const tovRegistrationInfo *r) { return !thread || r->owner == thread; });
    }
    if (thread && thread == tovThreadGetCurrent_internal())
        dropDelivering(); // it ends inside a function that a queued copy called
    if (!g.queueMutex)
        return;
    while (tovEvent *copy = takeQueued(thread))
        finishCopy(copy, false, 0);
}

extern "C" int32_t tovCallbacksIsRegistered(uint32_t id, int32_t callbackId, void *instance,
                                            _tovThread *thread) noexcept {
    if (!g.registrationMutex)
        return 0;
    int32_t found = 0;
    lockRegistrations();
    for (const tovRegistrationInfo *r = g.chains[chainIndex(id, callbackId)]; r && !found;
         r = r->next)
        found = matchesEvent(r, id, callbackId, instance) && deliveredTo(r, thread);
    unlockRegistrations();
    return found;
}

namespace {

// Calls the registrations that event reaches under the delivery rule of the calling thread.
// True when it reached one; last receives the last function's result.
bool deliver(tovEvent *event, int32_t *last) {
    *last = 0;
    if (!running())
        return false;
    _tovThread *thread = tovThreadGetCurrent_internal();
    Snapshot snapshot;
    if (!snapshot.take(*event,
                       [&](const tovRegistrationInfo *r) { return deliveredTo(r, thread); }))
        return false; // no memory for the snapshot: nothing is called
    if (snapshot.count == 0) {
        snapshot.release();
        tovDeviceNotifyEvent(thread);
        return false;
    }
    if (event->flags & TOV_EVENT_FLAG_ONE_SHOT) {
        for (int32_t i = 0; i < snapshot.count; ++i) {
            const tovRegistrationInfo &entry = snapshot.entries[i];
            unregisterPair(entry.id, entry.callbackId, entry.function, event->instance);
        }
    }
    void *data = systemDataFor(*event);
    for (int32_t i = 0; i < snapshot.count; ++i) {
        const tovRegistrationInfo &entry = snapshot.entries[i];
        auto userData = reinterpret_cast<tovWord>(entry.userData);
        auto systemData = reinterpret_cast<tovWord>(data);
        if (entry.internal) {
            if (entry.instance)
                *last = reinterpret_cast<InternalInstanceFunction>(entry.function)(
                    event->instance, data, entry.userData);
            else
                *last = reinterpret_cast<InternalFunction>(entry.function)(data, entry.userData);
        } else if (thread) {
            // Game functions never run on a thread without a thread record.
            tovWord result =
                entry.instance
                    ? callGame(entry.function, reinterpret_cast<tovWord>(event->instance),
                               systemData, userData, 0, 0, 0, 0)
                    : callGame(entry.function, systemData, userData, 0, 0, 0, 0, 0);
            *last = static_cast<int32_t>(result);
        }
    }
    snapshot.release();
    tovDeviceNotifyEvent(thread);
    return true;
}

} // namespace

extern "C" tovResult tovCallbacksNotifyEvent(tovEvent *event, int32_t *resultOut) noexcept {
    int32_t last = 0;
    if (!deliver(event, &last))
        return TOV_RESULT_ERROR;
    if (resultOut)
        *resultOut = last;
    complete(*event, last);
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovCallbacksEnqueueEvent(tovEvent *event) noexcept {
    // Whatever happens to the event, its completion runs once: here when no copy is made.
    if (!running() || !tovDeviceAppIsRunning()) {
        complete(*event, 0);
        return TOV_RESULT_ERROR;
    }
    _tovThread *thread = tovThreadGetCurrent_internal();
    tovDeviceTLSRecord *record = tovDeviceGetTLSRecord();
    Snapshot snapshot;
    if (!snapshot.take(*event, [](const tovRegistrationInfo *) { return true; })) {
        complete(*event, 0);
        return TOV_RESULT_ERROR;
    }
    if (snapshot.count == 0) {
        snapshot.release();
        tovDeviceNotifyEvent(nullptr);
        complete(*event, 0);
        return TOV_RESULT_SUCCESS;
    }
    if (record && record->inYield) {
        int32_t own = 0;
        for (int32_t i = 0; i < snapshot.count; ++i)
            own += deliveredTo(&snapshot.entries[i], thread);
        if (own == snapshot.count) {
            snapshot.release();
            int32_t last = 0;
            const bool reached = deliver(event, &last);
            complete(*event, last);
            return reached ? TOV_RESULT_SUCCESS : TOV_RESULT_ERROR;
        }
    }
    // One copy for each owning thread; ownerless registrations get none. The copies are made
    // first and linked through their next fields, so that they know how many they are before
    // any of them can be delivered.
    tovResult result = TOV_RESULT_SUCCESS;
    // Kept in the order they are made: the owner of the last registration first.
    tovEvent *copies = nullptr;
    tovEvent **tail = &copies;
    int32_t made = 0;
    for (int32_t last = snapshot.count - 1; last >= 0; --last) {
        _tovThread *owner = snapshot.entries[last].owner;
        if (!owner)
            continue;
        for (int32_t i = 0; i <= last; ++i)
            if (snapshot.entries[i].owner == owner)
                snapshot.entries[i].owner = nullptr;
        tovEvent *copy = makeCopy(*event, owner);
        if (!copy) {
            result = TOV_RESULT_ERROR;
            continue;
        }
        *tail = copy;
        tail = &copy->next;
        ++made;
    }
    snapshot.release();
    if (made > 1 && event->completion) {
        auto *delivery = static_cast<Delivery *>(allocate(sizeof(Delivery)));
        if (delivery) {
            new (delivery) Delivery{{made}, {0}};
            for (tovEvent *copy = copies; copy; copy = copy->next)
                reinterpret_cast<QueuedEvent *>(copy)->delivery = delivery;
        } else {
            // The copies could not share their completion: none of them is queued.
            while (tovEvent *copy = copies) {
                copies = copy->next;
                discardCopy(copy);
            }
            made = 0;
            result = TOV_RESULT_ERROR;
        }
    }
    if (made == 0) {
        complete(*event, 0);
        return result;
    }
    while (tovEvent *copy = copies) {
        copies = copy->next;
        copy->next = nullptr;
        _tovThread *owner = copy->target;
        append(copy);
        tovDeviceNotifyEvent(owner);
    }
    return result;
}

extern "C" tovResult tovCallbacksEnqueue(uint32_t id, int32_t callbackId, void *systemData,
                                         uint32_t size, void *instance, int32_t oneShot,
                                         tovCompletionFn completion,
                                         void *completionUserData) noexcept {
    tovEvent event = tov::callbacks::makeEvent(id, callbackId, systemData, size, instance, oneShot,
                                               completion, completionUserData);
    event.length = size + kEventLength;
    return tovCallbacksEnqueueEvent(&event);
}

extern "C" void tovCallbacksDispatch() noexcept {
    if (!g.queueHead.load(std::memory_order_acquire))
        return;
    _tovThread *thread = tovThreadGetCurrent_internal();
    if (!thread)
        return;
    while (tovEvent *copy = takeQueued(thread)) {
        copy->next = t_delivering;
        t_delivering = copy;
        int32_t last = 0;
        const bool delivered = deliver(copy, &last);
        t_delivering = copy->next;
        copy->next = nullptr;
        finishCopy(copy, delivered, last);
    }
}

extern "C" tovWord tovCallbacksInvoke(void *function, tovWord a1, tovWord a2, tovWord a3,
                                      tovWord a4, tovWord a5) noexcept {
    return callGame(function, a1, a2, a3, a4, a5, 0, 0);
}

// The Socket module's group: id 12, five callback ids.
namespace {
constexpr uint32_t kSocketId = TOV_DEVICE_ID_SOCKET;
constexpr int32_t kSocketCount = TOV_CALLBACK_COUNT_SOCKET;
} // namespace

extern "C" tovResult tovSocketRegister(int32_t callbackId, tovCallback function,
                                       void *userData) noexcept {
    return doRegister(kSocketId, kSocketCount, callbackId, reinterpret_cast<void *>(function),
                      userData, 0, nullptr, 0, tovThreadGetCurrent_internal());
}

extern "C" tovResult tovSocketUnRegister(int32_t callbackId, tovCallback function) noexcept {
    return tovCallbacksUnRegister(kSocketId, kSocketCount, callbackId,
                                  reinterpret_cast<void *>(function), nullptr);
}

extern "C" tovResult tovSocketRegisterSpecific(void *socket, int32_t callbackId,
                                               tovCallback function, void *userData) noexcept {
    if (function)
        return doRegister(kSocketId, kSocketCount, callbackId, reinterpret_cast<void *>(function),
                          userData, 1, socket, 0, tovThreadGetCurrent_internal());
    if (!running())
        return TOV_RESULT_ERROR;
    if (callbackId > kSocketCount - 1) {
        setError(kSocketId, 1, 2);
        return TOV_RESULT_ERROR;
    }
    if (callbackId == -1) {
        tovCallbacksUnRegisterDevice(kSocketId, socket);
        return TOV_RESULT_SUCCESS;
    }
    return unregisterPair(kSocketId, callbackId, nullptr, socket);
}
