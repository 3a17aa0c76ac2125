// The ad bridges' shared pieces.
#include "extensions/adkit/adkit.h"

#include <mutex>

#include "qa/qa.h"
#include "tov/tov_debug.h"

namespace tov::adkit {

namespace {

// Holds one heap copy of each distinct text handed out; nothing in this file frees the copies or
// the array, so returned pointers stay valid for the run.
struct TextPool {
    std::mutex mutex;
    char **texts = nullptr;
    size_t count = 0;
    size_t capacity = 0;
};

TextPool &pool() {
    static TextPool p;
    return p;
}

} // namespace

const char *payloadText(const std::string &text) noexcept {
    if (text.empty())
        return nullptr;
    TextPool &p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    // Linear search under the lock: an equal text returns its existing copy, so lookups cost grows
    // with the number of distinct texts.
    for (size_t i = 0; i < p.count; ++i)
        if (text == p.texts[i])
            return p.texts[i];
    if (p.count == p.capacity) {
        // Capacity doubles from 16 (16, 32, 64…); a failed realloc leaves the old array, count and
        // capacity as they were.
        const size_t grown = p.capacity ? p.capacity * 2 : 16;
        void *texts = tovEdkReallocOS(p.texts, grown * sizeof(char *), 0);
        if (!texts)
            return nullptr;
        p.texts = static_cast<char **>(texts);
        p.capacity = grown;
    }
    // If this allocation fails the grown array is kept and nothing is added.
    char *copy = static_cast<char *>(tovEdkMallocOS(text.size() + 1, 0));
    if (!copy)
        return nullptr;
    QaMemcpy(copy, text.c_str(), text.size() + 1);
    p.texts[p.count++] = copy;
    return copy;
}

Placement placeBanner(float horizontalExtent, float verticalExtent, float width, float height,
                      bool bottom) noexcept {
    // Example: extents 320x480, banner 300x50 at the bottom gives x = 160 - 150 = 10, y = 430; at
    // the top y = 0.
    return {horizontalExtent / 2 - width / 2, bottom ? verticalExtent - height : 0.0f};
}

void log(const char *line) noexcept {
    tovDebugOutputString(line);
}

tovResult registerOnUI(const tov::bridge::Bridge &bridge, int32_t callbackId,
                       tovCallbackFn function) noexcept {
    // The bridge is captured by reference, so it must stay alive until the lambda has run.
    return tov::bridge::runOnUI([&bridge, callbackId, function] {
        return tovEdkCallbacksRegister(bridge.id, bridge.callbackCount, callbackId,
                                       reinterpret_cast<void *>(function), nullptr, 0);
    });
}

tovResult unregisterOnUI(const tov::bridge::Bridge &bridge, int32_t callbackId,
                         tovCallbackFn function) noexcept {
    return tov::bridge::runOnUI([&bridge, callbackId, function] {
        return tovEdkCallbacksUnRegister(bridge.id, bridge.callbackCount, callbackId,
                                         reinterpret_cast<void *>(function), nullptr);
    });
}

} // namespace tov::adkit
