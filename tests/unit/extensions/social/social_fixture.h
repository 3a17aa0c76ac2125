// Shared by the social network extension's tests: the bridge runtime with the stand-in service
// reset, and a recorder for the handle callbacks the game receives.
#pragma once

#include <mutex>
#include <vector>

#include "extensions/social/social.h"
#include "host/socialnet/socialnet.h"
#include "unit/extensions/bridge_fixture.h"

namespace socialtest {

namespace fake = tov::host::socialnet::fake;

struct Event {
    int32_t callbackId;
    void *handle;
    tovResult result;
    void *userData;
};

inline std::mutex &eventsMutex() {
    static std::mutex m;
    return m;
}
inline std::vector<Event> &events() {
    static std::vector<Event> list;
    return list;
}

// The game's function for callback Id.
template <int32_t Id> int32_t onEvent(void *handle, tovResult *result, void *userData) {
    std::lock_guard<std::mutex> lock(eventsMutex());
    events().push_back({Id, handle, *result, userData});
    return 0;
}
inline const auto kOnLogin = reinterpret_cast<tovFBSessionCallback>(onEvent<1>);
inline const auto kOnReauthorize = reinterpret_cast<tovFBSessionCallback>(onEvent<2>);
inline const auto kOnDialog = reinterpret_cast<tovFBDialogCallback>(onEvent<3>);
inline const auto kOnRequest = reinterpret_cast<tovFBRequestCallback>(onEvent<4>);
inline const auto kOnSheet = reinterpret_cast<tovFBSLComposeViewControllerCallback>(onEvent<5>);

class SocialExt : public tovtest::BridgeRuntime {
  protected:
    void SetUp() override {
        BridgeRuntime::SetUp();
        tovFacebookRegisterExt(); // the error slot
        fake::reset();
        settle();
    }
    void TearDown() override {
        drainUi();
        tovFacebookTerminate();
        fake::reset();
        BridgeRuntime::TearDown();
    }
    // Lets the stand-in answer everything asked so far and delivers the events to this thread.
    std::vector<Event> settle() {
        for (int i = 0; i < 3; ++i)
            drainUi();
        tovDeviceYield(0);
        std::lock_guard<std::mutex> lock(eventsMutex());
        std::vector<Event> taken;
        taken.swap(events());
        return taken;
    }
    // A session logged in with token.
    tovFBSession *loggedIn(const char *token = "token-1") {
        tovFBSession *session = tovFBInit("123");
        fake::Answer granted{fake::Outcome::Granted, token, {}};
        fake::scriptLogins({granted});
        EXPECT_EQ(tovFBSession_Login(session, nullptr, nullptr, nullptr, 0, 0), 0);
        settle();
        EXPECT_EQ(tovFBSession_LoggedIn(session), 1);
        return session;
    }
    std::vector<fake::Call> calls(const std::string &verb) {
        std::vector<fake::Call> found;
        for (auto &call : fake::journal())
            if (call.verb == verb)
                found.push_back(call);
        return found;
    }
};

} // namespace socialtest
