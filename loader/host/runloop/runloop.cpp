// The run loop: posted functions in a FIFO, delayed calls ordered by due time, descriptor
// sources, and an eventfd that wakes the loop's poll whenever something is posted.
#include "host/runloop/runloop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace tov::host::runloop {
namespace {

// One queued call; makeNode mallocs it and run() frees it before the task runs.
struct Node {
    Task task;
    void *context;
    uint64_t due; // delayed calls only: monotonic microseconds
    Node *next;
};

struct Source {
    int fd;
    Task onReady;
    void *context;
};

constexpr int kMaxSources = 16;

// mutex guards both lists and the sources; quitRequested is atomic so quit() needs no lock.
struct Loop {
    std::mutex mutex;
    Node *head = nullptr; // posted, oldest first
    Node *tail = nullptr;
    Node *delayed = nullptr; // by due time; equal times in posting order
    Source sources[kMaxSources] = {};
    int sourceCount = 0;
    int wakeFd = -1;
    std::atomic<bool> quitRequested{false};
};

thread_local bool t_loopThread = false;

Loop &loop() {
    // Created once, thread-safely, on first use and never freed.
    static Loop *instance = [] {
        auto *l = new Loop;
        l->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        return l;
    }();
    return *instance;
}

uint64_t nowUs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

void wake(Loop &l) {
    uint64_t one = 1;
    ssize_t written = write(l.wakeFd, &one, sizeof one);
    (void)written; // a full counter already wakes the loop
}

Node *makeNode(Task task, void *context, uint64_t due) {
    auto *node = static_cast<Node *>(std::malloc(sizeof(Node)));
    if (node)
        *node = {task, context, due, nullptr};
    return node;
}

// Takes the oldest posted task, or the earliest due delayed call, or null.
Node *takeReady(Loop &l, uint64_t now) {
    std::lock_guard<std::mutex> lock(l.mutex);
    // Posted tasks always go before delayed calls, even overdue ones.
    if (Node *node = l.head) {
        l.head = node->next;
        if (!l.head)
            l.tail = nullptr;
        return node;
    }
    if (l.delayed && l.delayed->due <= now) {
        Node *node = l.delayed;
        l.delayed = node->next;
        return node;
    }
    return nullptr;
}

// Milliseconds the poll may sleep (rounded up, so a delayed call never runs early): 0 with work
// queued, -1 with nothing due.
int pollTimeout(Loop &l, uint64_t now) {
    std::lock_guard<std::mutex> lock(l.mutex);
    if (l.head)
        return 0;
    if (!l.delayed)
        return -1;
    uint64_t due = l.delayed->due;
    if (due <= now)
        return 0;
    // Rounded up: 1500 us left gives 2 ms. Capped at 60 s; a capped poll just times out and the
    // loop works out the wait again.
    uint64_t ms = (due - now + 999) / 1000;
    return static_cast<int>(ms > 60000 ? 60000 : ms);
}

} // namespace

bool post(Task task, void *context) noexcept {
    Loop &l = loop();
    Node *node = makeNode(task, context, 0);
    if (!node)
        return false;
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        if (l.tail)
            l.tail->next = node;
        else
            l.head = node;
        l.tail = node;
    }
    // The wake follows the unlock, so the node is already reachable when the loop wakes.
    wake(l);
    return true;
}

bool postDelayed(uint32_t delayMs, Task task, void *context) noexcept {
    Loop &l = loop();
    Node *node = makeNode(task, context, nowUs() + uint64_t{delayMs} * 1000);
    if (!node)
        return false;
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        Node **link = &l.delayed;
        // Stops after the last node with due <= the new due, so equal due times run in posting
        // order: with two entries due at 5000, a third at 5000 goes after both.
        while (*link && (*link)->due <= node->due)
            link = &(*link)->next;
        node->next = *link;
        *link = node;
    }
    wake(l);
    return true;
}

void run() noexcept {
    Loop &l = loop();
    t_loopThread = true;
    // exchange(false) consumes the request, so a quit() made before run() makes run return at
    // once, and the following run starts fresh.
    while (!l.quitRequested.exchange(false)) {
        bool quit = false;
        while (Node *node = takeReady(l, nowUs())) {
            Task task = node->task;
            void *context = node->context;
            // Freed before the task runs, and no lock is held while it runs, so the task may post
            // again.
            std::free(node);
            task(context);
            // Checked after each task so quit() takes effect before the next one; the rest stay
            // queued.
            if (l.quitRequested.exchange(false)) {
                quit = true;
                break;
            }
        }
        if (quit)
            break;

        pollfd fds[kMaxSources + 1];
        Source ready[kMaxSources];
        int count = 0;
        fds[count++] = {l.wakeFd, POLLIN, 0};
        {
            std::lock_guard<std::mutex> lock(l.mutex);
            for (int i = 0; i < l.sourceCount; ++i) {
                ready[i] = l.sources[i];
                fds[count++] = {l.sources[i].fd, POLLIN, 0};
            }
        }
        // A timeout or error goes back to draining ready work, where a delayed call that came due
        // is taken.
        if (poll(fds, static_cast<nfds_t>(count), pollTimeout(l, nowUs())) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            uint64_t value;
            // Reading the eventfd resets its counter so the next poll does not return at once.
            ssize_t got = read(l.wakeFd, &value, sizeof value);
            (void)got;
        }
        for (int i = 1; i < count; ++i)
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                ready[i - 1].onReady(ready[i - 1].context);
    }
    t_loopThread = false;
}

void quit() noexcept {
    Loop &l = loop();
    l.quitRequested.store(true);
    wake(l);
}

bool isLoopThread() noexcept {
    return t_loopThread;
}

bool addSource(int fd, Task onReady, void *context) noexcept {
    Loop &l = loop();
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        // At most kMaxSources (16) sources; further adds fail without waking.
        if (l.sourceCount == kMaxSources)
            return false;
        l.sources[l.sourceCount++] = {fd, onReady, context};
    }
    wake(l);
    return true;
}

void removeSource(int fd) noexcept {
    Loop &l = loop();
    std::lock_guard<std::mutex> lock(l.mutex);
    for (int i = 0; i < l.sourceCount; ++i) {
        if (l.sources[i].fd == fd) {
            // Moves the last source into the hole, so source order is not kept.
            l.sources[i] = l.sources[--l.sourceCount];
            return;
        }
    }
}

} // namespace tov::host::runloop
