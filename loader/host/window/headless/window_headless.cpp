// Headless window: no display, a size in points, and notices and touches that tests post.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/runloop/runloop.h"
#include "host/window/window.h"

namespace tov::host::window {

// A window that exists only in memory: its state is guarded by mutex_, and its notices either go
// out through the run loop or are delivered after the lock is released.
class HeadlessWindow final : public WindowService {
  public:
    // Always succeeds. A second open takes the new size and hides the window again, but keeps the
    // title.
    bool open(Size size) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        size_ = size;
        open_ = true;
        visible_ = false;
        // The platform reports the device's orientation once notices start.
        headless::postNotice(Notice::DeviceOrientation, initialOrientation_.load());
        // The orientation notice is posted through the run loop rather than delivered inside the
        // lock held here.
        return true;
    }
    void show() noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        // A show before open, or after close, leaves the window hidden.
        visible_ = open_;
    }
    bool isVisible() const noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        return visible_;
    }
    void resize(Size size) noexcept override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            size_ = size;
        }
        // Delivered only after the lock is released, so a listener that calls size() does not wait
        // on this non-recursive mutex.
        deliverNotice(Notice::Resized, 0);
    }
    Size size() const noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        return size_;
    }
    void setTitle(const char *title) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        copyTitle(title, title_, sizeof title_);
    }
    // This is not an override; tests reach it through headless::title.
    void title(char *out, size_t size) const noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        copyTitle(title_, out, size);
    }
    void close() noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = visible_ = false;
    }
    // No display exists, so every handle stays at its default value.
    NativeHandles nativeHandles() const noexcept override { return NativeHandles{}; }
    // Pixels equal points here, cut to whole numbers: a size of 320.7 by 480 reads as 320 by 480.
    void pixelSize(int32_t *width, int32_t *height) const noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        *width = static_cast<int32_t>(size_.width);
        *height = static_cast<int32_t>(size_.height);
    }
    // close and setTitle each take the lock in turn, so reset itself must not hold it. The
    // orientation goes back to 1 for the next open.
    void reset() noexcept {
        close();
        setTitle(nullptr);
        initialOrientation_ = 1;
    }
    // Atomic and public, so setInitialOrientation can write it without the window's mutex; open
    // reads it each time.
    std::atomic<int32_t> initialOrientation_{1};

  private:
    // Copies at most size - 1 bytes and always ends with a nul; a null title copies as empty; a
    // size of 0 writes nothing. "Hello" into 4 bytes gives "Hel".
    static void copyTitle(const char *title, char *out, size_t size) {
        if (!size)
            return;
        size_t n = title ? std::strlen(title) : 0;
        if (n >= size)
            n = size - 1;
        std::memcpy(out, title ? title : "", n);
        out[n] = '\0';
    }

    mutable std::mutex mutex_;
    char title_[256] = "";
    Size size_{0, 0};
    bool open_ = false;
    bool visible_ = false;
};

// One window per process: headlessService and the headless controls below all reach this same
// object.
HeadlessWindow &headlessWindow() noexcept {
    static HeadlessWindow window;
    return window;
}

WindowService &headlessService() noexcept {
    return headlessWindow();
}

namespace headless {

namespace {

// Carries a notice and its value through the run loop's single void pointer.
struct PostedNotice {
    Notice notice;
    int32_t value;
};

} // namespace

void postNotice(Notice notice, int32_t value) noexcept {
    // When the allocation fails, the notice is dropped without any sign.
    auto *posted = static_cast<PostedNotice *>(std::malloc(sizeof(PostedNotice)));
    if (!posted)
        return;
    *posted = {notice, value};
    runloop::post(
        [](void *context) {
            // The callback owns the block: it copies it out and frees it before delivering, so the
            // block is gone even when a listener posts again.
            PostedNotice copy = *static_cast<PostedNotice *>(context);
            std::free(context);
            deliverNotice(copy.notice, copy.value);
        },
        posted);
}

void postTouch(const Touch &touch) noexcept {
    // As with postNotice, a failed allocation drops the touch.
    auto *posted = static_cast<Touch *>(std::malloc(sizeof(Touch)));
    if (!posted)
        return;
    *posted = touch;
    runloop::post(
        [](void *context) {
            Touch copy = *static_cast<Touch *>(context);
            std::free(context);
            deliverTouch(copy);
        },
        posted);
}

namespace {

std::mutex g_scriptMutex;
// Owned copy of the scripted text, null when there is none; it is replaced and freed only under
// g_scriptMutex.
char *g_scriptedText = nullptr; // malloc'd
// Counts the calls to startTextInput since the last reset.
std::atomic<int32_t> g_textInputStarts{0};

struct PostedKey {
    int32_t key;
    bool pressed;
};

} // namespace

void postText(const char *utf8) noexcept {
    // A null text is posted as empty; the copy is freed only after delivery, because deliverText
    // reads it.
    char *copy = strdup(utf8 ? utf8 : "");
    if (!copy)
        return;
    runloop::post(
        [](void *context) {
            deliverText(static_cast<const char *>(context));
            std::free(context);
        },
        copy);
}

void postDeleteBackward() noexcept {
    // Nothing to carry, so nothing is allocated and nothing can fail.
    runloop::post([](void *) { deliverDeleteBackward(); }, nullptr);
}

void postKey(int32_t key, bool pressed) noexcept {
    auto *posted = static_cast<PostedKey *>(std::malloc(sizeof(PostedKey)));
    if (!posted)
        return;
    *posted = {key, pressed};
    runloop::post(
        [](void *context) {
            PostedKey copy = *static_cast<PostedKey *>(context);
            std::free(context);
            deliverKey(copy.key, copy.pressed);
        },
        posted);
}

void setScriptedText(const char *utf8) noexcept {
    // An empty string clears the script just as null does. The copy is made before the lock is
    // taken; a failed strdup also leaves no scripted text.
    char *copy = utf8 && *utf8 ? strdup(utf8) : nullptr;
    std::lock_guard<std::mutex> lock(g_scriptMutex);
    std::free(g_scriptedText);
    g_scriptedText = copy;
}

int32_t textInputStarts() noexcept {
    return g_textInputStarts.load();
}

void setInitialOrientation(int32_t orientation) noexcept {
    headlessWindow().initialOrientation_ = orientation;
}

bool isVisible() noexcept {
    return headlessWindow().isVisible();
}

Size size() noexcept {
    return headlessWindow().size();
}

void title(char *out, size_t size) noexcept {
    headlessWindow().title(out, size);
}

// Besides the window (including its initial orientation), this clears the scripted text and the
// count of text-input starts.
void reset() noexcept {
    headlessWindow().reset();
    setScriptedText(nullptr);
    g_textInputStarts = 0;
}

} // namespace headless

// The user types the scripted text once the soft keyboard is up.
void headlessTextInputStarted() noexcept {
    // Counted even when no text is scripted. postText copies the text while the lock is held, so a
    // concurrent setScriptedText cannot free it mid-copy; each start posts the same text again.
    headless::g_textInputStarts.fetch_add(1);
    std::lock_guard<std::mutex> lock(headless::g_scriptMutex);
    if (headless::g_scriptedText)
        headless::postText(headless::g_scriptedText);
}

} // namespace tov::host::window
