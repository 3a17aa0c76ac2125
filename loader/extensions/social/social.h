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
// Keeps the game's callback in slot and, when there is one, registers it for handle.
void keepCallback(void *&slot, int32_t callbackId, void *callback, void *userData,
                  void *handle) noexcept;
// Posts callbackId with result to the registration made for handle.
void postResult(int32_t callbackId, void *handle, tovResult result) noexcept;
// Removes every registration made for handle (it is about to go).
void forgetHandle(void *handle) noexcept;
// The game's decimal text of a number parameter.
std::string decimal(int32_t value);

// What a dialog and a request share: the parameters the game adds before it starts the call,
// the outcome it reads afterwards and the client's operations, cancelled when it is deleted.
struct CallState {
    host::Credentials client;
    std::mutex paramsMutex;
    host::Params params;
    uint8_t complete = 0;
    uint8_t error = 0;
    uint32_t errorCode = 0;
    const char *errorString = nullptr;
    void *callback = nullptr;
    std::vector<host::Operation> operations;
    Texts texts;

    // Records a failure the client reported.
    void fail(const host::Error &e) noexcept;
};

// The AddParamString entry of a dialog or a request (a null state records code 1).
tovResult addParam(CallState *state, const char *key, const char *value) noexcept;
// The AddParamNumber entry of a dialog or a request.
tovResult addParam(CallState *state, const char *key, int32_t value) noexcept;

// The Delete entry of a dialog or a request: the client no longer calls it, and no result
// reaches the game through a dead handle.
template <typename Call> tovResult deleteCall(Call *call) noexcept {
    if (!call) {
        badArgument();
        return TOV_RESULT_ERROR;
    }
    tov::bridge::runOnUI([call] {
        for (host::Operation operation : call->operations)
            host::cancel(operation);
        forgetHandle(&call->handle);
        delete call;
    });
    return TOV_RESULT_SUCCESS;
}

// The Show or Send entry of a dialog or a request: on the UI thread, keeps the callback for
// callbackId and hands the call to the client with start, which gives its operation.
template <typename Call, typename Start>
tovResult startCall(Call *call, int32_t callbackId, void *callback, void *userData,
                    Start &&start) noexcept {
    if (!call) {
        badArgument();
        return TOV_RESULT_ERROR;
    }
    tov::bridge::runOnUI([&] {
        keepCallback(call->callback, callbackId, callback, userData, &call->handle);
        call->operations.push_back(start(*call));
    });
    return TOV_RESULT_SUCCESS;
}

// An accessor entry: what read gives from object, or failure (with code 1) for a null handle.
template <typename Object, typename Result, typename Read>
Result readOr(Object *object, Result failure, Read &&read) noexcept {
    if (!object) {
        badArgument();
        return failure;
    }
    return read(*object);
}

// An accessor entry that gives one member as it is, or its zero value for a null handle.
template <typename Object, typename Owner, typename Result>
Result memberOr(Object *object, Result Owner::*member) noexcept {
    return readOr(object, Result{}, [member](Object &o) { return o.*member; });
}

} // namespace tov::social
