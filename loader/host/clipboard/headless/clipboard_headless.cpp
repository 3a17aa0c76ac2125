// The in-memory clipboard for headless runs and tests.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/clipboard/clipboard.h"

namespace tov::host::clipboard {

namespace {

// Nothing and OtherItem both make getText answer false; they differ only in which helper set them.
enum class Holds { Nothing, Text, OtherItem };

struct State {
    std::mutex mutex;
    Holds holds = Holds::Nothing;
    char *text = nullptr;
};

// One function-local static shared by the Headless service and the headless:: helpers, so what
// tests put in is what getText reads.
State &state() {
    static State s;
    return s;
}

// Replaces the content; called with the mutex held.
void store(State &s, Holds holds, const char *text) {
    // The old text is freed first, so after any store that is not Text the pointer is null.
    std::free(s.text);
    s.text = nullptr;
    s.holds = holds;
    if (holds != Holds::Text)
        return;
    // The size counts the terminating zero, which is copied with the text.
    size_t size = std::strlen(text) + 1;
    s.text = static_cast<char *>(std::malloc(size));
    // If the copy cannot be allocated, the clipboard falls back to holding nothing, so Text always
    // comes with a non-null string for getText's strlen.
    if (s.text)
        std::memcpy(s.text, text, size);
    else
        s.holds = Holds::Nothing;
}

class Headless final : public Service {
  public:
    void setText(const char *text) noexcept override {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // A null text is stored as the empty string: getText then answers true with length 0.
        store(s, Holds::Text, text ? text : "");
    }
    bool getText(char *buffer, size_t size, size_t *length) noexcept override {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.holds != Holds::Text)
            return false;
        size_t full = std::strlen(s.text);
        if (buffer && size > 0) {
            // Truncation example: with 10 bytes held and size 4, three bytes and a zero are copied
            // while *length still says 10, so a caller can grow its buffer and ask again.
            size_t n = full < size - 1 ? full : size - 1;
            std::memcpy(buffer, s.text, n);
            buffer[n] = '\0';
        }
        *length = full;
        return true;
    }
};

} // namespace

Service &headlessService() noexcept {
    static Headless service;
    return service;
}

namespace headless {

void setText(const char *text) noexcept {
    headlessService().setText(text);
}

void setNonTextItem() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    store(s, Holds::OtherItem, nullptr);
}

void clear() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    store(s, Holds::Nothing, nullptr);
}

} // namespace headless

} // namespace tov::host::clipboard
