// The social network extension: the objects behind the game's handles and what the session,
// dialog, request and share-sheet halves share.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "extensions/bridge/bridge.h"
#include "host/socialnet/socialnet.h"
#include "tov/tov_facebook.h"

extern "C" {
int32_t tovFacebookInit() noexcept;
void tovFacebookTerminate() noexcept;
}

namespace tov::social {

inline constexpr tov::bridge::Bridge kBridge{"tovFacebook", TOV_FB_CALLBACK_COUNT};
inline constexpr int32_t kErrorBadArgument = 1;
inline constexpr size_t kAccessTokenSize = 256;

namespace host = tov::host::socialnet;

// Texts handed to the game: each lives until its owner is deleted, also when a later answer
// replaces it.
class Texts {
  public:
    Texts() = default;
    Texts(const Texts &) = delete;
    Texts &operator=(const Texts &) = delete;
    ~Texts();
    const char *copy(const char *text, size_t size) noexcept;
    const char *copy(const std::string &text) noexcept { return copy(text.data(), text.size()); }

  private:
    std::vector<char *> texts_;
};

struct SessionObject {
    tovFBSession handle;
    std::mutex mutex; // guards session against token reads from game threads
    host::Session *session = nullptr;
    std::string appId;
    std::atomic<uint8_t> loggedIn{0};
    void *loginCallback = nullptr;
    void *reauthorizeCallback = nullptr;
};

inline SessionObject *objectOf(tovFBSession *session) {
    return session ? static_cast<SessionObject *>(session->m_delegate) : nullptr;
}

// What a dialog or a request made from session carries: its application id and current token.
host::Credentials credentialsOf(SessionObject &session) noexcept;

void badArgument() noexcept;
// Registers function for callbackId and this handle alone.
void registerFor(int32_t callbackId, void *function, void *userData, void *handle) noexcept;
// Posts callbackId with result to the registration made for handle.
void postResult(int32_t callbackId, void *handle, tovResult result) noexcept;
// Removes every registration made for handle (it is about to go).
void forgetHandle(void *handle) noexcept;
// The game's decimal text of a number parameter.
std::string decimal(int32_t value);

} // namespace tov::social
