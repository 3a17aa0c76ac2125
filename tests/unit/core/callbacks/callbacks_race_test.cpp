// The UI thread raises events without the global lock while an application thread registers and
// unregisters and the loader thread dispatches: no record is read after it was freed, and no
// delivery is lost. Run under ThreadSanitizer as well.
#include <atomic>
#include <chrono>

#include "unit/core/thread/runtime_fixture.h"

namespace {

using namespace std::chrono_literals;
constexpr uint32_t kKeyboard = TOV_DEVICE_ID_KEYBOARD;
constexpr int32_t kKeyboardCount = TOV_CALLBACK_COUNT_KEYBOARD;

std::atomic<int> g_internalCalls{0};
std::atomic<int> g_gameCalls{0};
int32_t internalCallback(void *, void *) {
    ++g_internalCalls;
    return 0;
}
int32_t gameCallback(void *, void *) {
    ++g_gameCalls;
    return 0;
}
int32_t churnCallback(void *, void *) {
    return 0;
}

class CallbackRaces : public tovtest::CoreRuntime {};

TEST_F(CallbackRaces, EventsFromTheUIThreadWhileRegistrationsChange) {
    g_internalCalls = 0;
    g_gameCalls = 0;
    static std::atomic<bool> stop{false};
    stop = false;
    tovCallbacksRegisterInternal(kKeyboard, kKeyboardCount, 0,
                                 reinterpret_cast<void *>(internalCallback), nullptr, 0);
    tovCallbacksRegister(kKeyboard, kKeyboardCount, 1, reinterpret_cast<void *>(gameCallback),
                         nullptr, 0);
    tovGlobalUnlock();

    // An application thread registers and unregisters on the same chains.
    const int32_t churner = tovtest::locked([] {
        return tovThreadCreate(
            [](void *) -> int32_t {
                while (!stop) {
                    tovtest::locked([] {
                        tovCallbacksRegister(kKeyboard, kKeyboardCount, 0,
                                             reinterpret_cast<void *>(churnCallback), nullptr, 0);
                        tovCallbacksRegister(kKeyboard, kKeyboardCount, 1,
                                             reinterpret_cast<void *>(churnCallback), nullptr, 0);
                        tovCallbacksUnRegister(kKeyboard, kKeyboardCount, 0,
                                               reinterpret_cast<void *>(churnCallback), nullptr);
                        tovCallbacksUnRegister(kKeyboard, kKeyboardCount, 1,
                                               reinterpret_cast<void *>(churnCallback), nullptr);
                        return 0;
                    });
                }
                return 0;
            },
            nullptr, nullptr, 0, nullptr);
    });

    constexpr int kEvents = 2000;
    std::thread ui([] {
        for (int i = 0; i < kEvents; ++i) {
            tovEvent notice(kKeyboard, 0);
            tovCallbacksNotifyEvent(&notice, nullptr);
            tovCallbacksEnqueue(kKeyboard, 1, nullptr, 0, nullptr, 0, nullptr, nullptr);
        }
    });
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (g_gameCalls < kEvents && std::chrono::steady_clock::now() < limit)
        tovtest::locked([] { return tovDeviceYield(1); });
    ui.join();
    stop = true;
    EXPECT_EQ(tovtest::locked([&] { return tovThreadJoin(churner, nullptr); }), TOV_RESULT_SUCCESS);
    tovGlobalLock();
    EXPECT_EQ(g_internalCalls.load(), kEvents);
    EXPECT_EQ(g_gameCalls.load(), kEvents);
}

} // namespace
