// Payloads that an extension hands to the game and frees in the event's completion: every thread
// that registered reads them intact, they are freed exactly once after the last of them, and
// they are freed as well when the game unregisters before its yield. Run under ThreadSanitizer
// as well.
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "config/config.h"
#include "extensions/attribution_a/attribution_a.h"
#include "extensions/gameservice/gameservice.h"
#include "extensions/notifications/notifications.h"
#include "host/attribution/attribution.h"
#include "host/camera/camera.h"
#include "host/gameservice/gameservice.h"
#include "host/notifications/notifications.h"
#include "memory/memory.h"
#include "unit/extensions/bridge_fixture.h"

namespace {

namespace notices = tov::host::notifications;
namespace attribution = tov::host::attribution::fake;
namespace gameservice = tov::host::gameservice::fake;
namespace camera = tov::host::camera::headless_camera;

// The OS allocator while a payload is raised: the blocks handed out then are remembered; a freed
// one is filled with 0xDD and kept aside, so that a later read sees the fill and a second free
// is counted instead of corrupting the heap.
struct OsWatch {
    static std::mutex mutex;
    static bool watching;
    static std::map<void *, size_t> live;
    static std::set<void *> freed;
    static int doubleFrees;

    static void *note(void *block, size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        if (block && watching)
            live[block] = bytes;
        return block;
    }
    static void *allocate(size_t bytes) { return note(std::malloc(bytes), bytes); }
    static void *allocateZeroed(size_t bytes) { return note(std::calloc(1, bytes), bytes); }
    static void *resize(void *block, size_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!live.count(block) && !freed.count(block))
                return std::realloc(block, bytes);
        }
        void *moved = allocate(bytes);
        if (moved && block) {
            std::lock_guard<std::mutex> lock(mutex);
            auto found = live.find(block);
            if (found != live.end())
                std::memcpy(moved, block, std::min(found->second, bytes));
        }
        release(block);
        return moved;
    }
    static void release(void *block) {
        if (!block)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        auto found = live.find(block);
        if (found != live.end()) {
            std::memset(block, 0xDD, found->second);
            live.erase(found);
            freed.insert(block);
        } else if (freed.count(block)) {
            ++doubleFrees;
        } else {
            std::free(block);
        }
    }
    static void *mapGuarded(size_t bytes) {
        return tov::memory::systemAllocator().mapGuarded(bytes);
    }
    static void unmapGuarded(void *base, size_t bytes) {
        tov::memory::systemAllocator().unmapGuarded(base, bytes);
    }

    // Blocks handed out so far are no longer watched; freed ones stay aside.
    static void forget() {
        std::lock_guard<std::mutex> lock(mutex);
        live.clear();
    }
    static void setWatching(bool on) {
        std::lock_guard<std::mutex> lock(mutex);
        watching = on;
    }
    // Blocks handed out while watching and not freed since.
    static size_t outstanding() {
        std::lock_guard<std::mutex> lock(mutex);
        return live.size();
    }
    static void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        for (void *block : freed)
            std::free(block);
        freed.clear();
        live.clear(); // still owned by whoever holds them
        watching = false;
        doubleFrees = 0;
    }
};
std::mutex OsWatch::mutex;
bool OsWatch::watching = false;
std::map<void *, size_t> OsWatch::live;
std::set<void *> OsWatch::freed;
int OsWatch::doubleFrees = 0;
const tov::memory::OsAllocator kWatchedAllocator = {OsWatch::allocate,   OsWatch::allocateZeroed,
                                                    OsWatch::resize,     OsWatch::release,
                                                    OsWatch::mapGuarded, OsWatch::unmapGuarded};

class OwnedPayloads;

// One kind of owned payload: how the game registers for it, how the extension comes to post it,
// and what the game reads from it.
struct Case {
    const char *name;
    // Looks the extension up (running its init) and sets its service up.
    void (*open)(OwnedPayloads &);
    // The game's registration (on a game thread), and its removal.
    tovResult (*listen)(tovCallbackFn function, void *userData);
    tovResult (*unlisten)(tovCallbackFn function);
    // Makes the extension post one payload. These run on the loader thread with the global lock.
    void (*raise)(OwnedPayloads &);
    // What the game reads from a payload, texts and arrays included.
    std::string (*read)(const void *payload);
    std::string expected;
    // What may arrive while a payload is still waiting for some thread (null: nothing): a newer
    // result or frame.
    void (*meanwhile)(OwnedPayloads &);
    // The extension keeps the posted blocks for its next payloads (a frame buffer).
    bool keepsBlocks;
    // Registrations from two threads can coexist (not so for one-request-at-a-time callbacks).
    bool twoThreads;
    void (*close)(OwnedPayloads &);
};

const Case *g_case = nullptr;
std::mutex g_readsMutex;
std::map<uintptr_t, std::vector<std::string>> g_reads; // by the registration's user data

int32_t onPayload(void *payload, void *userData) {
    std::string text = g_case->read(payload);
    std::lock_guard<std::mutex> lock(g_readsMutex);
    g_reads[reinterpret_cast<uintptr_t>(userData)].push_back(text);
    return 0;
}

std::vector<std::string> readsOf(uintptr_t reader) {
    std::lock_guard<std::mutex> lock(g_readsMutex);
    return g_reads[reader];
}

// A game thread that runs the steps it is handed one at a time, holding the global lock as a
// loader call does. Made and joined while the caller does not hold the global lock.
class GameThread {
  public:
    GameThread() {
        handle_ =
            tovtest::locked([this] { return tovThreadCreate(main, this, nullptr, 0, nullptr); });
    }
    // Runs step on the thread and waits for it.
    void run(std::function<void()> step) {
        std::unique_lock<std::mutex> lock(mutex_);
        step_ = std::move(step);
        pending_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !pending_; });
    }
    void join() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
            changed_.notify_all();
        }
        tovtest::locked([this] { return tovThreadJoin(handle_, nullptr); });
    }

  private:
    static int32_t main(void *self) {
        static_cast<GameThread *>(self)->serve();
        return 0;
    }
    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return pending_ || quit_; });
            if (!pending_)
                return;
            lock.unlock();
            tovtest::locked([this] {
                step_();
                return 0;
            });
            lock.lock();
            pending_ = false;
            changed_.notify_all();
        }
    }

    int32_t handle_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> step_;
    bool pending_ = false;
    bool quit_ = false;
};

class OwnedPayloads : public tovtest::BridgeRuntime {
  public:
    void SetUp() override {
        BridgeRuntime::SetUp();
        ASSERT_EQ(tovConfigInit(), 0);
        notices::fake::reset();
        tov::notifications::app::reset();
        attribution::reset();
        gameservice::reset();
        camera::reset();
        {
            std::lock_guard<std::mutex> lock(g_readsMutex);
            g_reads.clear();
        }
        OsWatch::reset();
        tov::memory::setOsAllocator(&kWatchedAllocator);
    }
    void TearDown() override {
        drainUi();
        tovDeviceYield(0);
        BridgeRuntime::TearDown();
        tov::memory::setOsAllocator(nullptr);
        OsWatch::reset();
        tovConfigTerminate();
        notices::fake::reset();
        tov::notifications::app::reset();
        attribution::reset();
        gameservice::reset();
        camera::reset();
    }
    void raiseWatched(const Case &c) {
        OsWatch::setWatching(true);
        c.raise(*this);
        OsWatch::setWatching(false);
    }
    using BridgeRuntime::drainUi;
    using BridgeRuntime::lookUp;
    tovtest::UiThread &ui() { return *ui_; }
};

// ---- The cases.

notices::Value text(const char *value) {
    return notices::Value::makeText(value);
}

void openNotifications(OwnedPayloads &t) {
    tovIOSNotificationsRegisterExt();
    tovWord table[12];
    ASSERT_TRUE(t.lookUp("tovIOSNotifications", table));
}

std::string readNotification(const void *payload) {
    const auto &r = *static_cast<const tovIOSNotificationsEventInfo *>(payload);
    auto field = [](const char *value) { return std::string(value ? value : "-"); };
    return field(r.name) + "|" + field(r.message) + "|" + field(r.data);
}

tovResult listenLocal(tovCallbackFn function, void *userData) {
    return tovIOSNotificationsRegister(TOV_NOTIFICATIONS_CALLBACK_LOCAL, function, userData);
}
tovResult unlistenLocal(tovCallbackFn function) {
    return tovIOSNotificationsUnRegister(TOV_NOTIFICATIONS_CALLBACK_LOCAL, function);
}
tovResult listenRemote(tovCallbackFn function, void *userData) {
    return tovIOSNotificationsRegister(TOV_NOTIFICATIONS_CALLBACK_REMOTE, function, userData);
}
tovResult unlistenRemote(tovCallbackFn function) {
    return tovIOSNotificationsUnRegister(TOV_NOTIFICATIONS_CALLBACK_REMOTE, function);
}

void raiseLocal(OwnedPayloads &t) {
    t.ui().run([] {
        notices::LocalNotification n;
        n.hasAlertBody = true;
        n.alertBody = "Come back";
        n.userInfo = notices::Value::makeDictionary();
        n.userInfo.set("name", text("daily"));
        n.userInfo.set("data", text("payload"));
        tov::notifications::app::receiveLocal(n);
    });
}

void raiseRemote(OwnedPayloads &t) {
    t.ui().run([] {
        notices::Value aps = notices::Value::makeDictionary();
        aps.set("alert", text("Hello"));
        notices::Value payload = notices::Value::makeDictionary();
        payload.set("name", text("news"));
        payload.set("data", text("extra"));
        payload.set("aps", aps);
        tov::notifications::app::receiveRemote(payload);
    });
}

void openAttribution(OwnedPayloads &t) {
    tovAppsFlyerRegisterExt();
    tovWord table[11];
    ASSERT_TRUE(t.lookUp("tovAppsFlyer", table));
}

tovResult listenConversion(tovCallbackFn function, void *userData) {
    return tovAppsFlyerRegister(TOV_APPSFLYER_CALLBACK_CONVERSION_DATA, function, userData);
}
tovResult unlistenConversion(tovCallbackFn function) {
    return tovAppsFlyerUnRegister(TOV_APPSFLYER_CALLBACK_CONVERSION_DATA, function);
}

void conversionResult(OwnedPayloads &t, const tov::host::attribution::Pairs &pairs) {
    attribution::setConversionData(pairs);
    attribution::scriptConversion({attribution::ConversionOutcome::Data});
    tovAppsFlyerLoadConversionData();
    t.drainUi();
}

void raiseConversion(OwnedPayloads &t) {
    conversionResult(t, {{"media_source", "ads"}, {"campaign", "spring"}});
}

// A newer result replaces the one the game is still to read.
void newerConversion(OwnedPayloads &t) {
    conversionResult(t, {{"later", "result"}});
}

std::string readConversion(const void *payload) {
    const auto &r = *static_cast<const tovAppsFlyerConversionData *>(payload);
    std::string text;
    for (int32_t i = 0; i < r.count; ++i)
        text += std::string(r.keys[i]) + "=" + r.values[i] + ";";
    return text;
}

void openGameService(OwnedPayloads &t) {
    tovIOSGameCenterRegisterExt();
    tovWord table[tov::gameservice::kEntryCount];
    ASSERT_TRUE(t.lookUp("tovIOSGameCenter", table));
    gameservice::Account account;
    account.authenticated = true;
    account.playerId = "G:1";
    account.categories = {"daily", "weekly"};
    account.titles = {"Daily", "Weekly"};
    gameservice::setAccount(account);
}

// The request registers the callback; its answer is the payload.
tovResult listenCategories(tovCallbackFn function, void *) {
    return tovIOSGameCenterLeaderboardLoadCategories_wrap(function);
}
tovResult unlistenCategories(tovCallbackFn) {
    return tovIOSGameCenterLeaderboardLoadCategories_wrap(nullptr); // cancels the request
}

void answer(OwnedPayloads &t) {
    t.drainUi();
}

std::string readCategories(const void *payload) {
    const auto &r = *static_cast<const tovIOSGameCenterLoadCategoriesResult *>(payload);
    std::string text;
    for (int32_t i = 0; i < r.count; ++i)
        text += std::string(r.categories[i]) + "=" + r.titles[i] + ";";
    return text;
}

tovResult listenInvites(tovCallbackFn function, void *) {
    return tovIOSGameCenterSetInviteHandler_wrap(function);
}
tovResult unlistenInvites(tovCallbackFn) {
    return tovIOSGameCenterSetInviteHandler_wrap(nullptr);
}

void raiseInvite(OwnedPayloads &t) {
    gameservice::acceptInvite("G:2", false, {"G:3"});
    t.drainUi();
}

std::string readInvite(const void *payload) {
    const auto &r = *static_cast<const tovIOSGameCenterInvite *>(payload);
    return std::string(r.inviterID) + " players " + std::to_string(r.count);
}

void openCamera(OwnedPayloads &) {
    ASSERT_EQ(tovExtGet("tovCamera", nullptr, 0), TOV_RESULT_SUCCESS);
}

tovResult listenFrames(tovCallbackFn function, void *userData) {
    return tovCameraRegister(TOV_CAMERA_CALLBACK_FRAME, reinterpret_cast<void *>(function),
                             userData);
}
tovResult unlistenFrames(tovCallbackFn function) {
    return tovCameraUnRegister(TOV_CAMERA_CALLBACK_FRAME, reinterpret_cast<void *>(function));
}

void raiseFrame(OwnedPayloads &t) {
    ASSERT_EQ(tovCameraStart(0, TOV_CAMERA_PIXEL_DEFAULT, 1), TOV_RESULT_SUCCESS);
    camera::deliver(16, 9);
}

// The next frame, of another size, arrives on the capture thread.
void nextFrame(OwnedPayloads &) {
    camera::deliver(32, 17);
}

std::string readFrame(const void *payload) {
    const auto &frame = *static_cast<const tovCameraFrameData *>(payload);
    return std::to_string(frame.width) + "x" + std::to_string(frame.height);
}

void stopCamera(OwnedPayloads &) {
    tovCameraStop();
}

const Case kCases[] = {
    {"local notification", openNotifications, listenLocal, unlistenLocal, raiseLocal,
     readNotification, "daily|Come back|payload", nullptr, false, true, nullptr},
    {"remote notification", openNotifications, listenRemote, unlistenRemote, raiseRemote,
     readNotification, "news|Hello|extra", nullptr, false, true, nullptr},
    {"conversion data", openAttribution, listenConversion, unlistenConversion, raiseConversion,
     readConversion, "media_source=ads;campaign=spring;", newerConversion, false, true,
     newerConversion},
    {"leaderboard categories", openGameService, listenCategories, unlistenCategories, answer,
     readCategories, "daily=Daily;weekly=Weekly;", nullptr, false, false, nullptr},
    {"invitation", openGameService, listenInvites, unlistenInvites, raiseInvite, readInvite,
     "G:2 players 1", nullptr, false, false, nullptr},
    {"camera frame", openCamera, listenFrames, unlistenFrames, raiseFrame, readFrame, "16x9",
     nextFrame, true, true, stopCamera},
};

// Two game threads registered: each reads the payload intact, also when the first has finished
// with it before the second yields and something newer arrives in between; it is freed once,
// after both.
TEST_F(OwnedPayloads, TwoThreadsEachReadThePayloadWhichIsFreedOnceAfterBoth) {
    for (const Case &c : kCases) {
        if (!c.twoThreads)
            continue;
        SCOPED_TRACE(c.name);
        g_case = &c;
        OsWatch::forget();
        c.open(*this);
        tovGlobalUnlock();
        GameThread first, second;
        first.run([&] { EXPECT_EQ(c.listen(onPayload, reinterpret_cast<void *>(1)), 0); });
        second.run([&] { EXPECT_EQ(c.listen(onPayload, reinterpret_cast<void *>(2)), 0); });
        // The loader thread's steps take the global lock as the game threads' do.
        auto onLoaderThread = [this](void (*step)(OwnedPayloads &)) {
            if (step)
                tovtest::locked([&] {
                    step(*this);
                    return 0;
                });
        };
        tovtest::locked([&] {
            raiseWatched(c);
            return 0;
        });
        first.run([] { tovDeviceYield(0); });
        onLoaderThread(c.meanwhile);
        second.run([] { tovDeviceYield(0); });
        ASSERT_FALSE(readsOf(1).empty());
        ASSERT_FALSE(readsOf(2).empty());
        EXPECT_EQ(readsOf(1).front(), c.expected);
        EXPECT_EQ(readsOf(2).front(), c.expected);
        onLoaderThread(c.close);
        first.run([&] { c.unlisten(onPayload); });
        second.run([&] { c.unlisten(onPayload); });
        first.join();
        second.join();
        tovGlobalLock();
        EXPECT_EQ(OsWatch::doubleFrees, 0);
        if (!c.keepsBlocks) {
            EXPECT_EQ(OsWatch::outstanding(), 0u);
        }
        std::lock_guard<std::mutex> lock(g_readsMutex);
        g_reads.clear();
    }
}

// The game unregisters after the payload was posted but before its yield: nothing reaches it,
// and what the payload owned is freed all the same.
TEST_F(OwnedPayloads, APayloadNobodyReceivesAnyMoreIsFreed) {
    for (const Case &c : kCases) {
        if (c.keepsBlocks)
            continue;
        SCOPED_TRACE(c.name);
        g_case = &c;
        OsWatch::forget();
        c.open(*this);
        OsWatch::setWatching(true); // a request's answer may come as soon as it is made
        ASSERT_EQ(c.listen(onPayload, nullptr), 0);
        raiseWatched(c);
        EXPECT_EQ(c.unlisten(onPayload), 0);
        tovDeviceYield(0);
        if (c.close)
            c.close(*this);
        EXPECT_TRUE(readsOf(0).empty());
        EXPECT_EQ(OsWatch::outstanding(), 0u);
        EXPECT_EQ(OsWatch::doubleFrees, 0);
        EXPECT_EQ(gameservice::liveInvites(), 0);
    }
}

} // namespace
