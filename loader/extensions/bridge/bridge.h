// What every extension bridge shares: registering its table, the start-up list, its callback
// group and error slot, running work on the UI thread while the caller waits, and posting
// results back to the game as queued callback events.
//
// A bridge is a table of entries that the game calls by index. Entries that touch the host
// layer run on the UI thread (a "_wrap" entry hands its body over with runOnUI); results that
// arrive later are posted with post() on the bridge's group and reach the game inside the
// registering thread's next yield.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ext/ext.h"
#include "tov/tov_edk.h"

namespace tov::bridge {

// One bridge: its name, its id (the name hash: callback group and error slot) and how many
// callback ids it has.
struct Bridge {
    const char *name;
    uint32_t id;
    int32_t callbackCount;

    constexpr Bridge(const char *bridgeName, int32_t callbacks) noexcept
        : name(bridgeName), id(tov::ext::nameHash(bridgeName)), callbackCount(callbacks) {}
};

// The most entries a bridge table has.
inline constexpr int32_t kMaxEntries = 64;

// Registers entries (in their interface order) under name with an all-zero flag table; the
// registry keeps its own copies. A table of more than kMaxEntries entries is not registered.
void registerEntries(const char *name, const tovWord *entries, int32_t count, tovExtInitFn init,
                     tovExtTerminateFn terminate) noexcept;

template <size_t N>
void registerTable(const char *name, const tovWord (&entries)[N], tovExtInitFn init = nullptr,
                   tovExtTerminateFn terminate = nullptr) noexcept {
    static_assert(N <= kMaxEntries, "bridge table too large");
    registerEntries(name, entries, static_cast<int32_t>(N), init, terminate);
}

// A table entry from a function.
template <typename F> tovWord entry(F *function) noexcept {
    return reinterpret_cast<tovWord>(function);
}

// A static object of this type puts a bridge's registration function into the start-up list
// (the first empty slot; nothing happens when the list is full). The loader executables link
// the whole loader archive, so a bridge's unit is kept even though nothing names it.
struct StaticRegistration {
    explicit StaticRegistration(tovExtStaticInit registration) noexcept {
        tov::ext::addStaticRegistration(registration);
    }
};

// The Register and UnRegister entries of a bridge: the callback system's checks and errors.
tovResult registerCallback(const Bridge &bridge, int32_t callbackId, void *function,
                           void *userData) noexcept;
tovResult unregisterCallback(const Bridge &bridge, int32_t callbackId, void *function) noexcept;

// The GetError entry: the code in the bridge's error slot, which reading clears.
int32_t takeError(const Bridge &bridge) noexcept;
// Records (code, priority) in the bridge's error slot.
void setError(const Bridge &bridge, int32_t code, int32_t priority = 1) noexcept;

// How an event is posted; the defaults are a plain event for every registration.
struct PostOptions {
    void *instance = nullptr;
    bool oneShot = false;
    tovEdkCompletionFn completion = nullptr; // frees what the payload owns
    void *completionUserData = nullptr;
};

// Posts callback callbackId of the bridge with a copy of payload (taken at the call, so a
// record on the poster's stack will do). Dropped when nobody registered for it. Whatever the
// result, the completion runs exactly once: after the last registered thread has had the
// event, when the event is dropped, or at once when it reaches nobody. The poster never frees
// what it handed to the completion.
tovResult postBytes(const Bridge &bridge, int32_t callbackId, const void *payload, uint32_t size,
                    const PostOptions &options) noexcept;

template <typename Payload>
tovResult post(const Bridge &bridge, int32_t callbackId, const Payload &payload,
               const PostOptions &options = {}) noexcept {
    static_assert(std::is_trivially_copyable_v<Payload>, "payloads are copied bytewise");
    return postBytes(bridge, callbackId, &payload, sizeof payload, options);
}

// Lifecycle notices of the application (device 200, event ids 101 to 107), called directly on
// the UI thread.
inline constexpr uint32_t kLifecycleGroup = 200;
inline constexpr int32_t kLifecycleCount = 108;
tovResult onLifecycle(int32_t eventId, void *function, void *userData) noexcept;

namespace detail {

template <typename R> tovWord toWord(R value) noexcept {
    if constexpr (std::is_pointer_v<R>)
        return reinterpret_cast<tovWord>(value);
    else
        return static_cast<tovWord>(static_cast<intptr_t>(value));
}

template <typename R> R fromWord(tovWord word) noexcept {
    if constexpr (std::is_pointer_v<R>)
        return reinterpret_cast<R>(word);
    else
        return static_cast<R>(static_cast<intptr_t>(word));
}

// Called on the UI thread with the callable's address in the first of the request's words.
template <typename F>
tovWord runCallable(tovWord callable, tovWord, tovWord, tovWord, tovWord, tovWord, tovWord, tovWord,
                    tovWord, tovWord, tovWord, tovWord) noexcept {
    F &f = *reinterpret_cast<F *>(callable);
    if constexpr (std::is_void_v<decltype(f())>) {
        f();
        return 0;
    } else {
        return toWord(f());
    }
}

} // namespace detail

// Runs f on the UI thread while the caller waits and hands back its result (void, an integer
// or a pointer). An error f records on the UI thread reaches the caller's slot. f must not need
// the global lock: the caller keeps it while it waits.
template <typename F> auto runOnUI(F &&f) noexcept -> decltype(f()) {
    using Callable = std::remove_reference_t<F>;
    using Result = decltype(f());
    static_assert(std::is_void_v<Result> || std::is_integral_v<Result> || std::is_pointer_v<Result>,
                  "a UI-thread result travels in one word");
    void *function = reinterpret_cast<void *>(&detail::runCallable<Callable>);
    tovWord result = tovEdkThreadRunOnOS(function, 1, reinterpret_cast<tovWord>(&f));
    if constexpr (!std::is_void_v<Result>)
        return detail::fromWord<Result>(result);
    else
        (void)result;
}

} // namespace tov::bridge
