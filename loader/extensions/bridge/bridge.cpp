// The shared half of the extension bridges: registration, callbacks, errors and events.
#include "extensions/bridge/bridge.h"

namespace tov::bridge {

namespace {
// The callback system's bad-argument error.
constexpr int32_t kErrorBadArgument = 1;
constexpr int32_t kBadArgumentPriority = 2;
} // namespace

void registerEntries(const char *name, const tovWord *entries, int32_t count, tovExtInitFn init,
                     tovExtTerminateFn terminate) noexcept {
    if (count < 0 || count > kMaxEntries)
        return;
    // Every entry gets the registry's default call treatment.
    const uint32_t flags[kMaxEntries] = {};
    tovEdkRegister(name, entries, count * static_cast<int32_t>(sizeof(tovWord)), flags, init,
                   terminate, 0);
}

tovResult registerCallback(const Bridge &bridge, int32_t callbackId, void *function,
                           void *userData) noexcept {
    // A negative id names no callback of the bridge either; the callback system itself checks
    // only the upper bound.
    if (callbackId < 0) {
        setError(bridge, kErrorBadArgument, kBadArgumentPriority);
        return TOV_RESULT_ERROR;
    }
    return tovEdkCallbacksRegister(bridge.id, bridge.callbackCount, callbackId, function, userData,
                                   0);
}

tovResult unregisterCallback(const Bridge &bridge, int32_t callbackId, void *function) noexcept {
    return tovEdkCallbacksUnRegister(bridge.id, bridge.callbackCount, callbackId, function,
                                     nullptr);
}

int32_t takeError(const Bridge &bridge) noexcept {
    return tovEdkErrorGet(bridge.id);
}

void setError(const Bridge &bridge, int32_t code, int32_t priority) noexcept {
    tovEdkErrorSet(bridge.id, code, priority);
}

tovResult postBytes(const Bridge &bridge, int32_t callbackId, const void *payload, uint32_t size,
                    const PostOptions &options) noexcept {
    return tovEdkCallbacksEnqueue(bridge.id, callbackId, const_cast<void *>(payload), size,
                                  options.instance, options.oneShot ? 1 : 0, options.completion,
                                  options.completionUserData);
}

tovResult onLifecycle(int32_t eventId, void *function, void *userData) noexcept {
    return tovEdkCallbacksRegisterInternal(kLifecycleGroup, kLifecycleCount, eventId, function,
                                           userData, 0);
}

} // namespace tov::bridge
