// The host's audio session: plain state behind a mutex, and notices posted to the run loop.
#include "host/audio/session.h"

#include <cstring>
#include <mutex>
#include <new>

#include "host/runloop/runloop.h"

namespace tov::host::audio::session {
namespace {

// Guards g_state and g_listeners. state() alone hands out g_state without taking it.
std::mutex g_mutex;
State g_state;
Listeners g_listeners;

// Restores a zeroed state with the solo ambient category, the route "Speaker" and no listeners.
// The startup object calls it without the lock, and reset calls it with the lock held.
void freshState() {
    g_state = State{};
    g_state.category = kCategorySoloAmbient;
    std::strcpy(g_state.route, "Speaker");
    g_listeners = Listeners{};
}

// Runs freshState during static initialisation. g_state is defined above it in this file, so it is
// already constructed when this runs.
struct Fresh {
    Fresh() { freshState(); }
} g_fresh;

// The callback and its value are copied into a heap Notice so they outlive this call. The posted
// function frees the Notice after delivering it. When post returns false the Notice is freed here
// instead.
void postNotice(void (*deliver)(int32_t), int32_t value) {
    struct Notice {
        void (*deliver)(int32_t);
        int32_t value;
    };
    auto *notice = new (std::nothrow) Notice{deliver, value};
    if (!notice)
        return;
    if (!runloop::post(
            [](void *context) {
                auto *each = static_cast<Notice *>(context);
                each->deliver(each->value);
                delete each;
            },
            notice))
        delete notice;
}

} // namespace

// Succeeds only once until finish or reset clears initialised.
bool initialize(const Listeners &listeners) noexcept {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_state.initialised)
        return false;
    g_state.initialised = true;
    g_listeners = listeners;
    return true;
}

void finish() noexcept {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.initialised = false;
    g_listeners = Listeners{};
}

bool getCategory(uint32_t *category) noexcept {
    std::lock_guard<std::mutex> lock(g_mutex);
    *category = g_state.category;
    return true;
}

bool setCategory(uint32_t category) noexcept {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_state.failCategory)
        return false;
    g_state.category = category;
    ++g_state.categorySets;
    return true;
}

bool getMixWithOthers(int32_t *mix) noexcept {
    std::lock_guard<std::mutex> lock(g_mutex);
    *mix = g_state.mixWithOthers;
    return true;
}

bool setMixWithOthers(int32_t mix) noexcept {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.mixWithOthers = mix;
    return true;
}

bool getSpeakerOverride(int32_t *speaker) noexcept {
    std::lock_guard<std::mutex> lock(g_mutex);
    *speaker = g_state.speakerOverride;
    return true;
}

bool setSpeakerOverride(int32_t speaker) noexcept {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.speakerOverride = speaker;
    return true;
}

// Copies the name together with its terminator. "Speaker" needs size 8, so size 7 returns false.
// strnlen stops at the array's 32 bytes.
bool getRoute(char *out, size_t size) noexcept {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!out || size == 0)
        return false;
    const size_t length = strnlen(g_state.route, sizeof g_state.route);
    if (length >= size)
        return false;
    std::memcpy(out, g_state.route, length + 1);
    return true;
}

bool inputAvailable(int32_t *available) noexcept {
    std::lock_guard<std::mutex> lock(g_mutex);
    *available = g_state.inputAvailable;
    return true;
}

// Every setActive(true) is counted before the scripted failure is checked, so failed attempts
// count too. Each call of either kind uses up one failActivations, and a failed call leaves active
// unchanged.
bool setActive(bool active) noexcept {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (active)
        ++g_state.activations;
    if (g_state.failActivations > 0) {
        --g_state.failActivations;
        return false;
    }
    g_state.active = active;
    return true;
}

int32_t musicPlaybackState() noexcept {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_state.musicState;
}

State &state() noexcept {
    return g_state;
}

void reset() noexcept {
    std::lock_guard<std::mutex> lock(g_mutex);
    freshState();
}

// The listener is copied under the lock and called after releasing it, so it may call back into
// the session without deadlocking on g_mutex.
void deliverInterruption(int32_t value) noexcept {
    void (*listener)(int32_t);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        listener = g_listeners.interruption;
    }
    if (listener)
        listener(value);
}

void deliverRouteChange(int32_t reason) noexcept {
    void (*listener)(int32_t);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        listener = g_listeners.routeChange;
    }
    if (listener)
        listener(reason);
}

// The listener is looked up only when the run loop delivers the notice. After a finish in between,
// nothing is called.
void raiseInterruption(int32_t value) noexcept {
    postNotice(deliverInterruption, value);
}

void raiseRouteChange(int32_t reason) noexcept {
    postNotice(deliverRouteChange, reason);
}

} // namespace tov::host::audio::session
