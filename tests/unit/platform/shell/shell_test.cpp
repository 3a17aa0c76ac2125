// The application delegate with the headless window: launch, the loader thread, lifecycle
// notices and handshakes, termination, notifications, URLs and device notices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "device/device.h"
#include "extensions/notifications/notifications.h"
#include "host/sensors/sensors.h"
#include "shell/shell.h"
#include "tov/tov_edk.h"
#include "unit/core/thread/runtime_fixture.h"
#include "unit/long_directory.h"
#include "unit/text_files.h"
#include "view/view.h"

// Declared here so the long-directory test can copy this process's environment into the child it
// spawns.
extern char **environ;

namespace {

using namespace std::chrono_literals;
namespace shell = tov::shell;
namespace centre = tov::host::notifications;
namespace window = tov::host::window;

// What happened, in order, from any thread.
struct Journal {
    // Guards `entries`, which is filled from the UI thread, the loader's notices and this thread.
    // The lifecycle test locks it directly so it can count entries without taking them.
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(const std::string &entry) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
    }
    // Moves the vector out, which leaves `entries` empty. Each call therefore returns only what
    // was added since the previous one, and SetUp calls it to drop what an earlier test left.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(entries);
    }
};
// One journal for every test in this file, so SetUp must empty it before a test records anything.
Journal g_journal;

// Set by a test, or by TearDown, to let either loader body return so that `shell::finish` can join
// the loader thread.
std::atomic<bool> g_releaseLoader{false};
// Counts calls to the end-run-loop hook installed in SetUp. Tests expect exactly 1 after a loader
// ends or after termination.
std::atomic<int> g_runLoopEnds{0};

// A loader that runs until released, or (quitting) until the application terminates.
int32_t hungLoader() {
    while (!g_releaseLoader)
        std::this_thread::sleep_for(1ms);
    return 7;
}
// Also returns once the device's terminating flag is set. Its result of 3 shows that the
// termination path joined it.
int32_t quittingLoader() {
    while (!g_releaseLoader && !g_tovDeviceGlobals.terminating.load())
        std::this_thread::sleep_for(1ms);
    return 3;
}

// Polls every millisecond for up to ten seconds. A timeout returns false so the ASSERT fails
// instead of hanging the run.
template <typename F> bool eventually(F condition) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The user data is the callback id cast to a pointer at registration, so the entry reads "notice"
// followed by that id.
int32_t recordNotice(void *systemData, void *userData) {
    g_journal.add("notice" + std::to_string(reinterpret_cast<intptr_t>(userData)));
    return 0;
}

// The test thread is the loader thread of a running game (it yields for the handshakes); the
// shell's own loader thread runs a stand-in body.
class Shell : public tovtest::CoreRuntime {
  protected:
    void SetUp() override {
        CoreRuntime::SetUp();
        shell::reset();
        window::headless::reset();
        tov::view::setImageExists([](const char *) { return false; });
        g_journal.take();
        g_releaseLoader = false;
        g_runLoopEnds = 0;
        shell::setLoaderBody(hungLoader);
        shell::setEndRunLoop([] { ++g_runLoopEnds; });
        auto &hooks = shell::hooks();
        hooks.pauseSoundAndAudio = [](int32_t a) { g_journal.add("pause" + std::to_string(a)); };
        hooks.resumeSoundAndAudio = [](int32_t a) { g_journal.add("resume" + std::to_string(a)); };
        hooks.pointerSetReleasedAll = [] { g_journal.add("released"); };
        hooks.surfaceReleaseLastImage = [] { g_journal.add("lastImage"); };
        // Reports GL as not started. The termination test overrides this to true and then expects
        // "glEnd" in the journal.
        hooks.glStarted = [] { return false; };
        hooks.glEndReal = [] { g_journal.add("glEnd"); };
        ui_ = std::make_unique<tovtest::UiThread>();
    }
    // The loader is released first; otherwise `finish` could never join a hung loader. The shell
    // is then reset on the UI thread before that thread stops.
    void TearDown() override {
        g_releaseLoader = true;
        int32_t result;
        EXPECT_TRUE(eventually([&] { return shell::finish(&result); }));
        ui_->run([] { shell::reset(); });
        ui_->stop();
        tov::view::setImageExists(nullptr);
        CoreRuntime::TearDown();
    }
    // Launches on the UI thread, then waits for the headless window to become visible, since
    // showing it may happen after `launch` returns.
    void launch(const shell::LaunchOptions &options = {}) {
        bool launched = false;
        ui_->run([&] { launched = shell::launch(options); });
        ASSERT_TRUE(launched);
        ASSERT_TRUE(eventually([] { return window::headless::isVisible(); }));
    }
    // Registers a lifecycle notice that writes "notice<id>" to the journal.
    static void recordLifecycle(int32_t callbackId) {
        // The id doubles as the callback slot and as the user data that `recordNotice` prints.
        tovCallbacksRegisterInternal(TOV_DEVICE_ID_LIFECYCLE, TOV_LIFECYCLE_CALLBACK_COUNT,
                                     callbackId, reinterpret_cast<void *>(recordNotice),
                                     reinterpret_cast<void *>(intptr_t{callbackId}), 0);
    }
    // Runs f on the UI thread while this thread yields as the game's loader thread does.
    void onUiWhileYielding(std::function<void()> f) {
        // Atomic because the UI thread writes it and this thread reads it. The wait also keeps `f`
        // and `done`, captured by reference, alive until the task has run.
        std::atomic<bool> done{false};
        ui_->post([&] {
            f();
            done = true;
        });
        // Yielding instead of sleeping lets this thread answer, as the loader, the handshakes the
        // UI task waits for. A plain wait would deadlock.
        while (!done)
            tovDeviceYield(5);
    }
    std::unique_ptr<tovtest::UiThread> ui_;
};

TEST_F(Shell, ALaunchWithoutOptionsKeepsNothingAndShowsTheLaunchImage) {
    launch();
    EXPECT_EQ(tovEdkAppGetInitialLocalNotification(), nullptr);
    EXPECT_EQ(tovEdkAppGetInitialRemoteNotification(), nullptr);
    EXPECT_EQ(tovEdkAppStartedWithNotification(), 0);
    EXPECT_STREQ(tovEdkAppGetRemoteNotificationToken(), "");
    EXPECT_STREQ(shell::initialOpenURL(), "");
    EXPECT_TRUE(shell::launchImageShown());
    EXPECT_NE(tovEdkGetUIViewController(), nullptr);
    EXPECT_NE(tovEdkGetUIView(), nullptr);
    window::Size size = window::headless::size();
    // Without options the headless window takes this 375 by 667 size.
    EXPECT_EQ(size.width, 375.0);
    EXPECT_EQ(size.height, 667.0);
    EXPECT_EQ(tov::host::sensors::headless::accelerometerIntervalMs(), 50u);

    // The loader's end ends the UI thread's loop; the process returns its result.
    EXPECT_TRUE(shell::loaderRunning());
    // `finish` reports false while the loader still runs. Releasing it ends the run loop once and
    // yields `hungLoader`'s result of 7.
    int32_t result = 0;
    EXPECT_FALSE(shell::finish(&result));
    g_releaseLoader = true;
    ASSERT_TRUE(eventually([] { return g_runLoopEnds == 1; }));
    ASSERT_TRUE(eventually([&] { return shell::finish(&result); }));
    EXPECT_EQ(result, 7);
}

// The window opens with the program's name and takes the game's (SysAppCaption) once the
// configuration has been read, when the layer is set up.
TEST_F(Shell, TheWindowIsTitledWithTheProgramThenWithTheGamesName) {
    // Reads the headless window's title into a 64-byte buffer and returns it as a string.
    auto title = [] {
        char text[64];
        window::headless::title(text, sizeof text);
        return std::string(text);
    };
    // The configuration module must be up so that `tovDeviceSetupLayer` can read SysAppCaption.
    ASSERT_EQ(tovDeviceInit(TOV_MODULE_CONFIG), TOV_RESULT_SUCCESS);
    launch();
    EXPECT_EQ(title(), "shell_test");
    tovDeviceSetupLayer();
    EXPECT_EQ(title(), "shell_test") << "without a caption the title stays";
    // The caption is set only after a first layer setup, showing that a later setup picks it up.
    ASSERT_EQ(tovConfigSetString("TOV", "SysAppCaption", "Sample Game", 1), TOV_RESULT_SUCCESS);
    tovDeviceSetupLayer();
    EXPECT_EQ(title(), "Sample Game");
    EXPECT_EQ(tovConfigGetError(), 0);
}

// The loader's own directory may be any the system accepts: a launch finds the manifest and the
// launch images beside it, and the window takes its file name. This test's program is copied
// into long directories with those files beside it, and runs this test there.
TEST_F(Shell, ALaunchFindsTheFilesBesideALoaderInALongDirectory) {
    // Its presence marks the spawned child run. The parent sets it, so the child takes the first
    // branch and does not spawn again.
    constexpr char kBeside[] = "TOV_TEST_FILES_BESIDE";
    if (std::getenv(kBeside)) {
        // The child uses the real image lookup, so "Default" is found from the Default.png written
        // beside it.
        tov::view::setImageExists(nullptr);
        launch();
        EXPECT_EQ(g_tovIPhoneGlobals.audioBackground, 1) << "the manifest was read";
        EXPECT_TRUE(tov::view::isThereImage("Default"));
        char title[256];
        window::headless::title(title, sizeof title);
        EXPECT_STREQ(title, "shell_test");
        return;
    }
    // The parent copies this program into one directory per length given to `longDirectory`. It
    // writes the manifest and image beside each copy, then runs only this test there.
    tovtest::TempDirectory root("tov-shell-");
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (const size_t length : {300, 1500}) {
        SCOPED_TRACE(length);
        const std::string directory = tovtest::longDirectory(root.path().string(), length);
        const std::string program = directory + "/shell_test";
        // /proc/self/exe names the running executable, so this test depends on a Linux-style
        // /proc.
        std::filesystem::copy_file("/proc/self/exe", program);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        tovtest::writeText(directory + "/Info.manifest", "UIBackgroundModes = audio\n");
        tovtest::writeText(directory + "/Default.png", "only its name is looked at");
        const std::string output = directory + "/output.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output goes to output.txt, and standard error is duplicated onto
        // it. Both the gtest summary and any failure text land in `said`.
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::string filter = "--gtest_filter=Shell." + test;
        char *argv[] = {const_cast<char *>(program.c_str()), filter.data(), nullptr};
        // The marker variable comes first, followed by the parent's own environment.
        std::vector<std::string> variables{std::string(kBeside) + "=1"};
        for (char **e = environ; *e; ++e)
            variables.push_back(*e);
        // These pointers point into `variables`, which must outlive the `posix_spawn` call.
        std::vector<char *> env;
        for (std::string &v : variables)
            env.push_back(v.data());
        env.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const std::string said = tovtest::readText(output);
        // The child must both exit with status 0 and report exactly one passed test. A filter that
        // matched nothing would still exit 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        EXPECT_NE(said.find("[  PASSED  ] 1 test."), std::string::npos) << said;
    }
}

TEST_F(Shell, LaunchOptionsAreKeptForExtensions) {
    shell::Notification *local = shell::notificationCreate();
    shell::notificationSet(local, "name", "daily");
    shell::Notification *remote = shell::notificationCreate();
    shell::notificationSet(remote, "aps", "hello");
    // The URL is 12 + 2000 characters long. Only its first 1023 characters are kept, as the check
    // below shows.
    std::string url = "game://open/" + std::string(2000, 'x');
    launch({local, remote, url.c_str()});
    // The getters and the notifications extension read one store.
    auto *keptLocal =
        static_cast<const centre::LocalNotification *>(tovEdkAppGetInitialLocalNotification());
    auto *keptRemote = static_cast<const centre::Value *>(tovEdkAppGetInitialRemoteNotification());
    ASSERT_NE(keptLocal, nullptr);
    ASSERT_NE(keptRemote, nullptr);
    // The EDK getter and the notifications extension return the same pointer, so both read one
    // store.
    EXPECT_EQ(keptLocal, tov::notifications::app::initialLocalNotification());
    EXPECT_STREQ(keptLocal->userInfo.findText("name"), "daily");
    EXPECT_STREQ(keptRemote->findText("aps"), "hello");
    EXPECT_EQ(tovEdkAppGetInitialRemoteNotification(), keptRemote); // the same until released
    EXPECT_EQ(tovEdkAppStartedWithNotification(), 1);
    EXPECT_EQ(tov::notifications::app::startedWithNotification(), 1);
    EXPECT_EQ(std::string(shell::initialOpenURL()), url.substr(0, 1023));

    // Once released, both getters return null, and the extension can no longer take the remote
    // notification either.
    tovEdkAppReleaseInitialRemoteNotification();
    tovEdkAppReleaseInitialLocalNotification();
    EXPECT_EQ(tovEdkAppGetInitialRemoteNotification(), nullptr);
    EXPECT_EQ(tovEdkAppGetInitialLocalNotification(), nullptr);
    centre::Value taken;
    EXPECT_FALSE(tov::notifications::app::takeInitialRemoteNotification(taken));
    EXPECT_STREQ(shell::notificationGet(remote, "aps"), "hello"); // ours is still alive
    shell::notificationRelease(local);
    shell::notificationRelease(remote);
}

// Written by the URL listener registered in the test below.
std::string g_openedUrl;
TEST_F(Shell, AUrlGoesToItsListenerOrIsKeptForLater) {
    launch();
    // No URL listener is registered yet, so the URL is kept as the initial one.
    ui_->run([] { shell::openURL("game://first"); });
    EXPECT_STREQ(shell::initialOpenURL(), "game://first");

    // The unary plus turns the captureless lambda into a plain function pointer, which the
    // registration takes as `void *`.
    tovCallbacksRegisterInternal(TOV_DEVICE_ID_LIFECYCLE, TOV_LIFECYCLE_CALLBACK_COUNT,
                                 TOV_LIFECYCLE_URL_OPENED,
                                 reinterpret_cast<void *>(+[](void *data, void *) -> int32_t {
                                     g_openedUrl = static_cast<const char *>(data);
                                     return 0;
                                 }),
                                 nullptr, 0);
    bool answer = false;
    ui_->run([&] { answer = shell::openURL("game://second"); });
    EXPECT_TRUE(answer);
    EXPECT_EQ(g_openedUrl, "game://second");
    EXPECT_STREQ(shell::initialOpenURL(), "game://first");
}

TEST_F(Shell, TheDeviceTokenLosesItsBracketsAndKeepsInnerSpaces) {
    // Cases: every leading and trailing angle bracket is dropped ("<<x>>" gives "x"), inner spaces
    // stay, and a 100-character token is cut to 71 characters.
    struct Case {
        std::string description, expected;
    } cases[] = {
        {"<ab cd 01>", "ab cd 01"},
        {"<<x>>", "x"},
        {"plain", "plain"},
        {"<" + std::string(100, 'f') + ">", std::string(71, 'f')},
    };
    for (const Case &c : cases) {
        shell::didRegisterForRemoteNotificationsWithDeviceToken(c.description.c_str());
        EXPECT_EQ(tovEdkAppGetRemoteNotificationToken(), c.expected) << c.description;
        EXPECT_EQ(tov::notifications::app::remoteNotificationToken(), c.expected);
    }
    // A failed registration leaves the last token in place.
    shell::didFailToRegisterForRemoteNotifications();
    EXPECT_EQ(tovEdkAppGetRemoteNotificationToken(), std::string(71, 'f'));
}

std::vector<int32_t> g_battery;
std::atomic<int> g_memoryWarnings{0};
std::vector<int32_t> g_acceleration;

TEST_F(Shell, DeviceNoticesBecomeDeviceEvents) {
    // Each battery event's data is an int32_t state, collected in `g_battery`.
    tovDeviceRegister(
        TOV_DEVICE_EVENT_BATTERY_STATE,
        [](void *data, void *) -> int32_t {
            g_battery.push_back(*static_cast<int32_t *>(data));
            return 0;
        },
        nullptr);
    g_battery.clear();
    ui_->run([] {
        // The five calls produce only three events, valued 1, 0 and 1, so not every call becomes
        // an event.
        for (int32_t state : {2, 1, 3, 0, 2})
            shell::batteryStateChange(state);
    });
    // Yielding on this thread delivers the device events queued by the UI thread.
    tovDeviceYield(5);
    EXPECT_EQ(g_battery, (std::vector<int32_t>{1, 0, 1}));

    // A memory warning nobody listens to waits for the device tick.
    ui_->run([] { shell::applicationDidReceiveMemoryWarning(); });
    // With no memory-warning listener, the notice only sets this flag. It is cleared by hand
    // before a listener is added.
    EXPECT_EQ(g_tovDeviceGlobals.memoryWarning.load(), 1);
    g_tovDeviceGlobals.memoryWarning = 0;
    tovDeviceRegister(
        TOV_DEVICE_EVENT_MEMORY_WARNING,
        [](void *, void *) -> int32_t { return ++g_memoryWarnings; }, nullptr);
    ui_->run([] { shell::applicationDidReceiveMemoryWarning(); });
    tovDeviceYield(5);
    // With a listener, the warning is delivered once and the flag stays 0.
    EXPECT_EQ(g_memoryWarnings.load(), 1);
    EXPECT_EQ(g_tovDeviceGlobals.memoryWarning.load(), 0);

    // Values are multiplied by 1000 and truncated toward zero: 0.5 gives 500, -0.0009 gives 0, and
    // -1.2345 gives -1234.
    shell::hooks().accelerometerSetValues = [](int32_t x, int32_t y, int32_t z) {
        g_acceleration = {x, y, z};
    };
    shell::accelerometerDidAccelerate(0.5, -0.0009, -1.2345);
    EXPECT_EQ(g_acceleration, (std::vector<int32_t>{500, 0, -1234}));
}

TEST_F(Shell, LifecycleNoticesFollowTheHandshakesInOrder) {
    // Each id is a lifecycle callback slot, and its notice records "notice" followed by that id.
    for (int32_t id : {101, 102, 103, 104})
        recordLifecycle(id);
    tovDeviceRegister(
        TOV_DEVICE_EVENT_PAUSE,
        [](void *, void *) -> int32_t {
            g_journal.add("paused");
            return 0;
        },
        nullptr);
    launch();
    // All four notices are posted in one UI task. They run after it, so the handshakes happen
    // while the loop below keeps yielding.
    onUiWhileYielding([] {
        window::headless::postNotice(window::Notice::WillResignActive);
        window::headless::postNotice(window::Notice::DidEnterBackground);
        window::headless::postNotice(window::Notice::WillEnterForeground);
        window::headless::postNotice(window::Notice::DidBecomeActive);
    });
    // The posted notices run after this task, while the loader keeps yielding.
    ASSERT_TRUE(eventually([] {
        tovDeviceYield(5);
        // Locks directly rather than calling `take`, which would empty the journal before all
        // eight entries arrive.
        std::lock_guard<std::mutex> lock(g_journal.mutex);
        return g_journal.entries.size() >= 8;
    }));
    // Expected order: the device pause event, the sound pause and pointer release hooks, three
    // notices, the sound resume, then notice101.
    EXPECT_EQ(g_journal.take(),
              (std::vector<std::string>{"paused", "pause0", "released", "notice102", "notice103",
                                        "notice104", "resume0", "notice101"}));
    // After the round trip through the background, the device state is back to running.
    EXPECT_EQ(g_tovDeviceGlobals.state.load(), TOV_DEVICE_STATE_RUNNING);
}

TEST_F(Shell, TerminationWaitsForTheLoaderAndJoinsIt) {
    // A manifest with background audio sets `audioBackground` to 1, which termination clears.
    tov::view::setManifest(tov::view::parseManifest("UIBackgroundModes = audio"));
    // With GL reported as started, termination also calls the `glEndReal` hook.
    shell::hooks().glStarted = [] { return true; };
    shell::setLoaderBody(quittingLoader);
    launch();
    EXPECT_EQ(g_tovIPhoneGlobals.audioBackground, 1);
    // The close notice ends the run loop once and sets the terminating flag, which
    // `quittingLoader` reacts to. The hooks run in the order pause, lastImage, glEnd.
    ui_->run([] { window::headless::postNotice(window::Notice::WillTerminate); });
    ASSERT_TRUE(eventually([] { return g_runLoopEnds == 1; }));
    EXPECT_EQ(g_tovDeviceGlobals.terminating.load(), 1);
    EXPECT_EQ(g_tovIPhoneGlobals.audioBackground, 0);
    EXPECT_EQ(g_journal.take(), (std::vector<std::string>{"pause0", "lastImage", "glEnd"}));
    // The loader has returned and been joined, so `finish` succeeds at once with 3.
    EXPECT_FALSE(shell::loaderRunning());
    int32_t result = 0;
    EXPECT_TRUE(shell::finish(&result));
    EXPECT_EQ(result, 3);
}

TEST_F(Shell, ALoaderThatDoesNotEndIsLeftAfterTheTerminationWait) {
    launch();
    // `hungLoader` ignores the terminating flag, so this call returns only after its wait runs
    // out, with the loader still running.
    ui_->run([] { shell::applicationWillTerminate(); }); // returns after its wait
    EXPECT_EQ(g_runLoopEnds.load(), 1);
    EXPECT_TRUE(shell::loaderRunning());
    int32_t result = 0;
    // The loader was left running, so nothing has been joined yet. Releasing it lets `finish` join
    // and return 7.
    EXPECT_FALSE(shell::finish(&result)); // not joined
    g_releaseLoader = true;
    ASSERT_TRUE(eventually([&] { return shell::finish(&result); }));
    EXPECT_EQ(result, 7);
    EXPECT_EQ(g_runLoopEnds.load(), 1); // a loader ending while terminating leaves the loop
}

// What the notification notices carried: always the store's host types.
std::vector<std::string> g_noticeTexts;
// Records the action identifier the shell placed in the kept remote notification, or "-" when
// there is none.
int32_t recordRemoteNotice(void *data, void *) {
    const char *action =
        static_cast<const centre::Value *>(data)->findText("ipn-action-identifier");
    g_noticeTexts.push_back(std::string("remote ") + (action ? action : "-"));
    return 0;
}
// Records the "name" value from the local notification's user info, or "-" when it is absent.
int32_t recordLocalNotice(void *data, void *) {
    const char *name =
        static_cast<const centre::LocalNotification *>(data)->userInfo.findText("name");
    g_noticeTexts.push_back(std::string("local ") + (name ? name : "-"));
    return 0;
}

TEST_F(Shell, NotificationsAndActionsReachTheStoreAndTheirNotices) {
    g_noticeTexts.clear();
    tovCallbacksRegisterInternal(TOV_DEVICE_ID_LIFECYCLE, TOV_LIFECYCLE_CALLBACK_COUNT,
                                 TOV_LIFECYCLE_REMOTE_NOTIFICATION,
                                 reinterpret_cast<void *>(recordRemoteNotice), nullptr, 0);
    tovCallbacksRegisterInternal(TOV_DEVICE_ID_LIFECYCLE, TOV_LIFECYCLE_CALLBACK_COUNT,
                                 TOV_LIFECYCLE_LOCAL_NOTIFICATION,
                                 reinterpret_cast<void *>(recordLocalNotice), nullptr, 0);
    launch();
    shell::Notification *userInfo = shell::notificationCreate();
    shell::notificationSet(userInfo, "aps", "alert");
    shell::Notification *local = shell::notificationCreate();
    shell::notificationSet(local, "name", "daily");
    // Static, so the captureless completion lambdas can count calls without a capture.
    static int completions;
    completions = 0;

    // Arrivals raise their notices and keep nothing.
    ui_->run([&] {
        // Plain arrivals only raise notices. Neither notification is kept as an initial one.
        shell::didReceiveRemoteNotification(userInfo);
        shell::didReceiveLocalNotification(local);
    });
    EXPECT_EQ(g_noticeTexts, (std::vector<std::string>{"remote -", "local daily"}));
    EXPECT_EQ(tovEdkAppGetInitialRemoteNotification(), nullptr);
    EXPECT_EQ(tovEdkAppGetInitialLocalNotification(), nullptr);

    // Actions are kept as the initial notifications, then their notices are raised.
    g_noticeTexts.clear();
    ui_->run([&] {
        // The kept copy gains "ipn-action-identifier" alongside the original "aps" value. The
        // caller's `userInfo` does not gain that key, and the completion runs once.
        shell::handleActionForRemoteNotification(
            "REPLY", userInfo, [](void *) { ++completions; }, nullptr);
    });
    auto *kept = static_cast<const centre::Value *>(tovEdkAppGetInitialRemoteNotification());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(g_noticeTexts, std::vector<std::string>{"remote REPLY"});
    EXPECT_STREQ(kept->findText("ipn-action-identifier"), "REPLY");
    EXPECT_STREQ(kept->findText("aps"), "alert");
    EXPECT_EQ(shell::notificationGet(userInfo, "ipn-action-identifier"), nullptr);
    EXPECT_EQ(completions, 1);

    ui_->run([&] {
        shell::handleActionForLocalNotification(
            "OPEN", local, [](void *) { ++completions; }, nullptr);
    });
    auto *keptLocal =
        static_cast<const centre::LocalNotification *>(tovEdkAppGetInitialLocalNotification());
    ASSERT_NE(keptLocal, nullptr);
    EXPECT_STREQ(keptLocal->userInfo.findText("name"), "daily");
    EXPECT_EQ(completions, 2);
    // The extension takes what the getters showed.
    centre::LocalNotification taken;
    // Taking moves the notification out of the store, so the getter then returns null.
    EXPECT_TRUE(tov::notifications::app::takeInitialLocalNotification(taken));
    EXPECT_EQ(tovEdkAppGetInitialLocalNotification(), nullptr);
    shell::notificationRelease(local);
    shell::notificationRelease(userInfo);
}

// One call to the `pointerSetTouchState` hook. The defaulted equality lets whole call lists be
// compared.
struct PointerCall {
    uintptr_t touch;
    int32_t pressed, x, y;
    bool operator==(const PointerCall &) const = default;
};
// Guards the two lists below, which hooks fill on the UI thread while the test thread reads them.
std::mutex g_pointerMutex;
std::vector<PointerCall> g_pointer;
std::vector<std::vector<int32_t>> g_surfaceSizes;

TEST_F(Shell, TheMainViewTakesTouchesAndTurnsWithTheDeviceAfterTheFirstFrame) {
    shell::hooks().pointerSetTouchState = [](uintptr_t t, int32_t pressed, int32_t x, int32_t y) {
        std::lock_guard<std::mutex> lock(g_pointerMutex);
        g_pointer.push_back({t, pressed, x, y});
    };
    shell::hooks().surfaceSetSize = [](int32_t, int32_t w, int32_t h, int32_t) {
        std::lock_guard<std::mutex> lock(g_pointerMutex);
        g_surfaceSizes.push_back({w, h});
    };
    launch();
    // While the launch image shows, touches are swallowed.
    window::headless::postTouch({5, window::TouchPhase::Began, 1, 10.0, 20.0});
    // An empty UI task: running it waits until the touch posted before it has been handled.
    ui_->run([] {});
    // Called here from the test thread, yet it runs on the UI thread. Afterwards the launch image
    // is gone and touches pass through.
    tovDoneWithTempLoadScreen(); // from the loader thread: runs on the UI thread
    EXPECT_FALSE(shell::launchImageShown());
    window::headless::postTouch({5, window::TouchPhase::Began, 1, 10.0, 20.0});
    window::headless::postTouch({5, window::TouchPhase::Ended, 1, 12.0, 22.0});
    window::headless::postNotice(window::Notice::DeviceOrientation, tov::view::kLandscapeLeft);
    ui_->run([] {});
    std::lock_guard<std::mutex> lock(g_pointerMutex);
    EXPECT_EQ(g_pointer, (std::vector<PointerCall>{{5, 1, 10, 20}, {5, 0, 12, 22}}));
    // The surface is sized 375 by 667 when shown, then 667 by 375 after the turn to landscape
    // left.
    EXPECT_EQ(g_surfaceSizes, (std::vector<std::vector<int32_t>>{{375, 667}, {667, 375}}));
    window::Size size = window::headless::size();
    EXPECT_EQ(size.width, 667.0);
    // After the landscape-left notice, both the device's OS orientation and the accelerometer
    // rotation read 3.
    EXPECT_EQ(g_tovDeviceGlobals.osOrientation, 3);
    EXPECT_EQ(shell::accelerometerRotation(), 3);
}

// Once the loader's teardown has begun, the window's notices reach into no module it stops: a
// resize, a turn of the device, a touch and a reading of the accelerometer lay out, turn and touch
// nothing of the surface, the pointer, the keyboard, the accelerometer or the device, a URL or a
// notification reaches no listener of the game, and the window's close pauses no sound (a game
// playing in the background).
TEST_F(Shell, NoticesAfterTheTeardownHasBegunReachNoModule) {
    // Static, so the captureless hook lambdas can increment it. It is reset because a static keeps
    // its value between tests.
    static std::atomic<int> reached{0};
    reached = 0;
    shell::setLoaderBody(quittingLoader);
    auto &hooks = shell::hooks();
    hooks.pauseSoundAndAudio = [](int32_t) { ++reached; };
    hooks.pointerSetTouchState = [](uintptr_t, int32_t, int32_t, int32_t) { ++reached; };
    hooks.surfaceSetSize = [](int32_t, int32_t, int32_t, int32_t) { ++reached; };
    hooks.keyboardSetOrientation = [](int32_t) { ++reached; };
    hooks.accelerometerSetRotation = [](int32_t) { ++reached; };
    hooks.accelerometerSetValues = [](int32_t, int32_t, int32_t) { ++reached; };
    launch();
    tovDoneWithTempLoadScreen(); // the surface view is on screen
    for (int32_t id : {TOV_LIFECYCLE_URL_OPENED, TOV_LIFECYCLE_REMOTE_NOTIFICATION,
                       TOV_LIFECYCLE_LOCAL_NOTIFICATION})
        tovCallbacksRegisterInternal(TOV_DEVICE_ID_LIFECYCLE, TOV_LIFECYCLE_CALLBACK_COUNT, id,
                                     reinterpret_cast<void *>(+[](void *, void *) -> int32_t {
                                         ++reached;
                                         return 0;
                                     }),
                                     nullptr, 0);
    // Background audio is set so that the close case would otherwise reach the sound-pause hook.
    g_tovIPhoneGlobals.audioBackground = 1;
    // Cleared after the launch and the surface view have run their hooks, so only the notices
    // below are counted.
    reached = 0;
    // Kept so each case can check that no notice changed the device's orientation.
    const int32_t orientation = g_tovDeviceGlobals.osOrientation;

    // Begins the loader's teardown. Every notice posted after this must reach no module and no
    // listener.
    tov::device::closeLifecycle();
    struct Case {
        const char *notice;
        std::function<void()> post;
    };
    const Case cases[] = {
        {"resize", [] { window::headless::postNotice(window::Notice::Resized); }},
        {"device turned",
         [] {
             window::headless::postNotice(window::Notice::DeviceOrientation,
                                          tov::view::kLandscapeLeft);
         }},
        {"touch",
         [] {
             window::headless::postTouch({5, window::TouchPhase::Began, 1, 1.0, 2.0});
         }},
        {"acceleration", [this] { ui_->post([] { shell::accelerometerDidAccelerate(0, 1, 0); }); }},
        {"URL", [this] { ui_->post([] { shell::openURL("game://late"); }); }},
        {"notifications",
         [this] {
             ui_->post([] {
                 shell::Notification *notification = shell::notificationCreate();
                 shell::didReceiveRemoteNotification(notification);
                 shell::didReceiveLocalNotification(notification);
                 // Null completions: no completion is passed here.
                 shell::handleActionForRemoteNotification("OPEN", notification, nullptr, nullptr);
                 shell::handleActionForLocalNotification("OPEN", notification, nullptr, nullptr);
                 shell::notificationRelease(notification);
             });
         }},
        {"close", [] { window::headless::postNotice(window::Notice::WillTerminate); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.notice);
        // Each case posts its notice, then an empty UI task waits until it has been handled before
        // the count is checked.
        c.post();
        ui_->run([] {});
        EXPECT_EQ(reached.load(), 0);
        EXPECT_EQ(g_tovDeviceGlobals.osOrientation, orientation);
    }
}

TEST_F(Shell, TheMailResultBecomesTheMailStatus) {
    // Expected mail status for results 0 to 3. The status is set to 1 before each call, so every
    // value checked comes from `mailComposeFinished`.
    const int32_t expected[] = {3, 2, 2, 3};
    for (int32_t result = 0; result < 4; ++result) {
        shell::setMailStatus(1);
        shell::mailComposeFinished(result);
        EXPECT_EQ(shell::mailStatus(), expected[result]) << result;
    }
    EXPECT_EQ(shell::supportedInterfaceOrientationsForWindow(), 30);
}

} // namespace
