// The social network extension: its table, the session (login, re-authorisation, logout and the
// return from a login in another application through an opened URL) and the service's dialogs.
#include "extensions/social/social.h"

#include <cstring>

#include "callbacks/callbacks.h"
#include "qa/qa.h"

namespace tov::social {

namespace {

// The one permission of a login that names none.
constexpr char kDefaultPermission[] = "email";

// The handle the URL handler accepts: the newest session created, cleared when that session is
// destroyed or the extension terminates.
std::atomic<tovFBSession *> g_current{nullptr}; // the session an opened URL goes to
// True while the lifecycle URL handler is registered, so dropping it unregisters at most once
// however many paths ask.
std::atomic<bool> g_urlHandlerRegistered{false};
std::mutex g_tokenMutex;
// One token buffer shared by every session, guarded by the token mutex; each token read overwrites
// it, so a pointer returned earlier for any session then shows the newest token.
char g_accessToken[kAccessTokenSize];

using tov::bridge::runOnUI;

// With an array and a count of 0 or more, each non-null entry is copied and null ones skipped, so
// count 0 gives an empty list even for a login. With a null array or a negative count, a login
// gets the single default permission and a re-authorisation an empty list.
std::vector<std::string> permissionList(const char **permissions, int32_t count,
                                        bool defaultEmail) {
    std::vector<std::string> list;
    if (permissions && count >= 0) {
        for (int32_t i = 0; i < count; ++i)
            if (permissions[i])
                list.emplace_back(permissions[i]);
    } else if (defaultEmail) {
        list.emplace_back(kDefaultPermission);
    }
    return list;
}

int32_t loginBehaviour(int32_t behaviour) {
    // Behaviours 1 to 3 pass through; anything else, such as 0 or 4, becomes the
    // fallback-to-webview behaviour.
    return behaviour >= 1 && behaviour <= 3 ? behaviour : TOV_FB_LOGIN_WITH_FALLBACK_TO_WEBVIEW;
}

int32_t defaultAudience(int32_t audience) {
    // Only 10, 20 and 30 pass through; any other value, including the 0 the read-permission entry
    // sends, becomes the no-audience value.
    return audience == 10 || audience == 20 || audience == 30 ? audience : TOV_FB_AUDIENCE_NONE;
}

void handleLoginResult(SessionObject &object, tovResult result) {
    // Result 0 marks the session logged in and any other result logged out; the post happens only
    // when the last login kept a callback.
    object.loggedIn.store(result == 0 ? 1 : 0);
    if (object.loginCallback)
        postResult(TOV_FB_CALLBACK_LOGIN, &object.handle, result);
}

// The package session's state changes (UI thread).
void sessionStateChanged(void *context, host::Session *, uint32_t state, const host::Error *error) {
    auto &object = *static_cast<SessionObject *>(context);
    // The open flag is tested first, so a state carrying both flags counts as a successful login;
    // a state with neither flag posts nothing.
    if (state & host::kStateOpenFlag)
        handleLoginResult(object, 0);
    else if (state & host::kStateTerminalFlag)
        handleLoginResult(object, 1);
    if (error) {
        // The next login starts from nothing.
        if (host::Session *active = host::activeSession())
            host::closeSession(active);
    }
}

void reauthorized(void *context, host::Session *session, const host::Error *error) {
    auto &object = *static_cast<SessionObject *>(context);
    // Drops answers for a session that a later login has replaced, and answers nobody when no
    // re-authorise callback was kept; an error posts 1, none posts 0.
    if (session != object.session || !object.reauthorizeCallback)
        return;
    postResult(TOV_FB_CALLBACK_REAUTHORIZE, &object.handle, error ? 1 : 0);
}

// Lifecycle notice 107 (UI thread): the URL the application was opened with.
int32_t urlOpened(void *systemData, void *userData) {
    auto *handle = static_cast<tovFBSession *>(userData);
    // Accepts the URL only for the handle it was registered with and only while that handle is
    // still current; every path returns 0.
    if (!handle || handle != g_current.load() || !systemData)
        return 0;
    SessionObject &object = *objectOf(handle);
    // Holding the session mutex keeps login and destroy, which swap the session under the same
    // lock, from changing it while the URL is handled.
    std::lock_guard<std::mutex> lock(object.mutex);
    if (object.session)
        host::handleOpenURL(object.session, static_cast<const char *>(systemData));
    return 0;
}

void dropUrlHandler() {
    if (g_urlHandlerRegistered.exchange(false))
        tovEdkCallbacksUnRegister(tov::bridge::kLifecycleGroup, tov::bridge::kLifecycleCount,
                                  TOV_LIFECYCLE_URL_OPENED, reinterpret_cast<void *>(urlOpened),
                                  nullptr);
}

tovFBSession *createSession(const char *appId) {
    // The handle is embedded in the object and points back to it, so objectOf recovers the object
    // from the game's handle.
    auto *object = new SessionObject;
    object->handle.m_delegate = object;
    object->appId = appId;
    host::publishInstall(appId);
    // The new handle becomes current before the handler is re-registered, so a URL arriving in
    // between fails the handle check instead of reaching an older session.
    g_current.store(&object->handle);
    // One handler, for the newest session: its user data names the session it serves.
    dropUrlHandler();
    // If registration fails the flag stays false and URLs are not handed to this session.
    if (tov::bridge::onLifecycle(TOV_LIFECYCLE_URL_OPENED, reinterpret_cast<void *>(urlOpened),
                                 &object->handle) == TOV_RESULT_SUCCESS)
        g_urlHandlerRegistered.store(true);
    return &object->handle;
}

void destroySession(tovFBSession *handle) {
    tovFBSession *current = handle;
    // Clears the current handle only if it is this one, so destroying an older session leaves the
    // newest session's handler in place.
    if (g_current.compare_exchange_strong(current, nullptr))
        dropUrlHandler();
    // Registrations for the handle go first, so nothing is posted to a handle about to be freed.
    forgetHandle(handle);
    SessionObject *object = objectOf(handle);
    {
        std::lock_guard<std::mutex> lock(object->mutex);
        // The host session is destroyed and the pointer cleared under the mutex that token reads
        // and URL handling take.
        host::destroySession(object->session);
        object->session = nullptr;
    }
    delete object;
}

void login(SessionObject &object, void *callback, void *userData,
           std::vector<std::string> permissions, int32_t behaviour) {
    // A null callback clears the slot, so the state changes of this login post nothing.
    keepCallback(object.loginCallback, TOV_FB_CALLBACK_LOGIN, callback, userData, &object.handle);
    // The new host session is built outside the lock; only the swap that destroys the previous one
    // holds it.
    host::Session *session = host::createSession(object.appId.c_str(), permissions);
    {
        std::lock_guard<std::mutex> lock(object.mutex);
        host::destroySession(object.session);
        object.session = session;
    }
    // The new session becomes the host's active one before it opens, with the behaviour checked
    // and this object as the state-change context.
    host::setActiveSession(session);
    host::openSession(session, loginBehaviour(behaviour), sessionStateChanged, &object);
}

void reauthorize(SessionObject &object, std::vector<std::string> permissions, bool publish,
                 int32_t audience, void *callback, void *userData) {
    keepCallback(object.reauthorizeCallback, TOV_FB_CALLBACK_REAUTHORIZE, callback, userData,
                 &object.handle);
    if (!object.session) {
        // Nothing to re-authorise before a login: refused rather than never answered.
        if (callback)
            postResult(TOV_FB_CALLBACK_REAUTHORIZE, &object.handle, 1);
        return;
    }
    host::reauthorize(object.session, permissions, publish, defaultAudience(audience), reauthorized,
                      &object);
}

// The two re-authorisation entries, for read or for publish permissions.
tovResult reauthorizeEntry(tovFBSession *session, const char **permissions, int32_t count,
                           bool publish, int32_t audience, void *callback, void *userData) {
    SessionObject *object = objectOf(session);
    if (!object) {
        badArgument();
        return TOV_RESULT_ERROR;
    }
    std::vector<std::string> list = permissionList(permissions, count, false);
    runOnUI([&] { reauthorize(*object, std::move(list), publish, audience, callback, userData); });
    return TOV_RESULT_SUCCESS;
}

// A dialog of the service, with its own copy of the session's token.
class DialogObject final : public host::DialogDelegate, public CallState {
  public:
    tovFBDialog handle;
    std::string action;
    // Null until the dialog reports not completing with a URL; that text then stays owned by texts
    // until the dialog is deleted.
    const char *url = nullptr;

    // A failure records the error, then reports result 1 like every outcome other than completion.
    void dialogFailed(const host::Error &e) noexcept override {
        fail(e);
        handleResult(1);
    }
    void dialogNotCompleted() noexcept override { handleResult(1); }
    void dialogNotCompletedWithUrl(const char *text) noexcept override {
        // The URL is copied into texts so it outlives the host's text; a null URL or a failed copy
        // leaves url null.
        url = text ? texts.copy(text, std::strlen(text)) : nullptr;
        handleResult(1);
    }
    void dialogCompleted() noexcept override {
        complete = 1;
        handleResult(0);
    }

  private:
    void handleResult(tovResult result) {
        if (callback)
            postResult(TOV_FB_CALLBACK_DIALOG, &handle, result);
    }
};

DialogObject *objectOf(tovFBDialog *dialog) {
    return dialog ? static_cast<DialogObject *>(dialog->m_delegate) : nullptr;
}

} // namespace

Texts::~Texts() {
    // Frees each copy with the allocator copy used, so a Texts owns its copies until it is
    // destroyed.
    for (char *text : texts_)
        tovEdkFreeOS(text);
}

const char *Texts::copy(const char *text, size_t size) noexcept {
    // Allocates one byte more than size for the terminator: size 3 takes 4 bytes, the last one 0.
    // An allocation failure returns null and records nothing.
    auto *block = static_cast<char *>(tovEdkMallocOS(size + 1, 0));
    if (!block)
        return nullptr;
    std::memcpy(block, text, size);
    block[size] = '\0';
    texts_.push_back(block);
    return block;
}

host::Credentials credentialsOf(SessionObject &session) noexcept {
    host::Credentials credentials;
    // The app id is copied before locking; only the token copy needs the mutex, because login
    // swaps session under it.
    credentials.appId = session.appId;
    std::lock_guard<std::mutex> lock(session.mutex);
    host::copyAccessToken(session.session, credentials.accessToken, credentials.expiry);
    return credentials;
}

void badArgument() noexcept {
    // Records code 1 on the bridge, for the game to read through the error entry.
    tov::bridge::setError(kBridge, kErrorBadArgument);
}

void registerFor(int32_t callbackId, void *function, void *userData, void *handle) noexcept {
    // The handle is the last argument, so the registration is limited to that one object.
    tovEdkCallbacksRegisterSpecific(kBridge.id, kBridge.callbackCount, callbackId, function,
                                    userData, 0, handle);
}

void keepCallback(void *&slot, int32_t callbackId, void *callback, void *userData,
                  void *handle) noexcept {
    // The slot always takes the new value, null included; an earlier registration is not removed
    // here.
    slot = callback;
    if (callback)
        registerFor(callbackId, callback, userData, handle);
}

void postResult(int32_t callbackId, void *handle, tovResult result) noexcept {
    tov::bridge::PostOptions options;
    options.instance = handle;
    options.oneShot = true;
    tov::bridge::post(kBridge, callbackId, result, options);
}

void forgetHandle(void *handle) noexcept {
    // Callback id -1 with a null function covers every registration made for this handle; a null
    // handle is skipped.
    if (handle)
        tovEdkCallbacksUnRegister(kBridge.id, kBridge.callbackCount, -1, nullptr, handle);
}

std::string decimal(int32_t value) {
    // Sixteen bytes hold the longest value, -2147483648, which is 11 characters plus the
    // terminator.
    char text[16];
    QaSnprintf(text, sizeof text, "%d", value);
    return text;
}

void CallState::fail(const host::Error &e) noexcept {
    error = 1;
    errorCode = static_cast<uint32_t>(e.code);
    // The description is copied into texts only when the error has one; otherwise errorString is
    // null.
    errorString = e.hasDescription ? texts.copy(e.description) : nullptr;
}

tovResult addParam(CallState *state, const char *key, const char *value) noexcept {
    if (!state || !key || !value) {
        badArgument();
        return TOV_RESULT_ERROR;
    }
    // Parameters are written under paramsMutex because Show copies them under the same lock; a
    // repeated key keeps its last value.
    std::lock_guard<std::mutex> lock(state->paramsMutex);
    state->params[key] = value;
    return TOV_RESULT_SUCCESS;
}

tovResult addParam(CallState *state, const char *key, int32_t value) noexcept {
    if (!state || !key) {
        badArgument();
        return TOV_RESULT_ERROR;
    }
    std::lock_guard<std::mutex> lock(state->paramsMutex);
    // Numbers are stored as their decimal text, for example 42 as "42" and -7 as "-7".
    state->params[key] = decimal(value);
    return TOV_RESULT_SUCCESS;
}

} // namespace tov::social

using namespace tov::social;

extern "C" const char *tovFacebookGetErrorString(void) noexcept {
    return nullptr;
}

extern "C" int32_t tovFacebookGetError(void) noexcept {
    return tov::bridge::takeError(kBridge);
}

extern "C" tovFBSession *tovFBInit(const char *appId) noexcept {
    if (!appId) {
        badArgument();
        return nullptr;
    }
    // The session is made on the UI thread, and runOnUI hands back the handle the lambda returns.
    return runOnUI([appId] { return createSession(appId); });
}

extern "C" tovResult tovFBTerminate(tovFBSession *session) noexcept {
    if (!objectOf(session)) {
        badArgument();
        return TOV_RESULT_ERROR;
    }
    runOnUI([session] { destroySession(session); });
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovFBSession_Login(tovFBSession *session, tovFBSessionCallback callback,
                                        void *userData, const char **permissions, int32_t count,
                                        tovFBSessionLoginBehaviour behaviour) noexcept {
    SessionObject *object = objectOf(session);
    if (!object) {
        badArgument();
        return TOV_RESULT_ERROR;
    }
    std::vector<std::string> list = permissionList(permissions, count, true);
    runOnUI([&] {
        login(*object, reinterpret_cast<void *>(callback), userData, std::move(list), behaviour);
    });
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovFBSession_ReauthorizeWithReadPermissions(tovFBSession *session,
                                                                 const char **permissions,
                                                                 int32_t count,
                                                                 tovFBSessionCallback callback,
                                                                 void *userData) noexcept {
    // Read permissions: publish false and audience 0, which defaultAudience turns into the
    // no-audience value.
    return reauthorizeEntry(session, permissions, count, false, 0,
                            reinterpret_cast<void *>(callback), userData);
}

extern "C" tovResult tovFBSession_ReauthorizeWithPublishPermissions(
    tovFBSession *session, const char **permissions, int32_t count,
    tovFBSessionDefaultAudience audience, tovFBSessionCallback callback, void *userData) noexcept {
    return reauthorizeEntry(session, permissions, count, true, audience,
                            reinterpret_cast<void *>(callback), userData);
}

extern "C" tovResult tovFBSession_Logout(tovFBSession *session) noexcept {
    SessionObject *object = objectOf(session);
    if (!object) {
        badArgument();
        return TOV_RESULT_ERROR;
    }
    // Only closes the host session; loggedIn changes solely through the state-change handler, not
    // here.
    runOnUI([object] {
        if (object->session)
            host::closeSession(object->session);
    });
    return TOV_RESULT_SUCCESS;
}

extern "C" uint8_t tovFBSession_LoggedIn(tovFBSession *session) noexcept {
    SessionObject *object = objectOf(session);
    if (!object) {
        badArgument();
        return 0;
    }
    // An atomic read, so any game thread may ask; 0 both when logged out and for a null handle.
    return object->loggedIn.load();
}

extern "C" const char *tovFBSession_AccessToken(tovFBSession *session) noexcept {
    SessionObject *object = objectOf(session);
    if (!object) {
        badArgument();
        return nullptr;
    }
    std::string token;
    int64_t expiry = 0;
    {
        std::lock_guard<std::mutex> lock(object->mutex);
        // The token is read under the session mutex; when the host reports none, null is returned
        // and the shared buffer keeps its earlier content.
        if (!host::copyAccessToken(object->session, token, expiry))
            return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_tokenMutex);
    // The buffer is zeroed and at most 255 bytes copied, so the last byte stays 0: a 300-byte
    // token is cut to its first 255. The local copy is then wiped.
    std::memset(g_accessToken, 0, sizeof g_accessToken);
    std::memcpy(g_accessToken, token.data(), std::min(token.size(), kAccessTokenSize - 1));
    std::memset(token.data(), 0, token.size());
    return g_accessToken;
}

extern "C" tovFBDialog *tovFBDialog_WithAction(tovFBSession *session, const char *action) noexcept {
    SessionObject *object = objectOf(session);
    if (!object || !action) {
        badArgument();
        return nullptr;
    }
    return runOnUI([object, action] {
        // The dialog is built on the UI thread with a snapshot of the session's credentials, so it
        // keeps the token the session had at this moment.
        auto *dialog = new DialogObject;
        dialog->handle.m_delegate = dialog;
        dialog->client = credentialsOf(*object);
        dialog->action = action;
        return &dialog->handle;
    });
}

extern "C" tovResult tovFBDialog_Delete(tovFBDialog *dialog) noexcept {
    return deleteCall(objectOf(dialog));
}

extern "C" tovResult tovFBDialog_AddParamString(tovFBDialog *dialog, const char *key,
                                                const char *value) noexcept {
    return addParam(objectOf(dialog), key, value);
}

extern "C" tovResult tovFBDialog_AddParamNumber(tovFBDialog *dialog, const char *key,
                                                int32_t value) noexcept {
    return addParam(objectOf(dialog), key, value);
}

extern "C" tovResult tovFBDialog_Show(tovFBDialog *dialog, tovFBDialogCallback callback,
                                      void *userData) noexcept {
    return startCall(objectOf(dialog), TOV_FB_CALLBACK_DIALOG, reinterpret_cast<void *>(callback),
                     userData, [](DialogObject &object) {
                         // Copies the parameters under paramsMutex so params a game thread adds
                         // later do not change the dialog being shown; the returned operation is
                         // kept so deletion can cancel it.
                         host::Params params;
                         {
                             std::lock_guard<std::mutex> lock(object.paramsMutex);
                             params = object.params;
                         }
                         return host::showDialog(object.client, object.action.c_str(), params,
                                                 &object);
                     });
}

extern "C" uint8_t tovFBDialog_Error(tovFBDialog *dialog) noexcept {
    // Each accessor gives the member as stored, or zero or null for a null handle after recording
    // code 1.
    return memberOr(objectOf(dialog), &DialogObject::error);
}

extern "C" uint32_t tovFBDialog_ErrorCode(tovFBDialog *dialog) noexcept {
    return memberOr(objectOf(dialog), &DialogObject::errorCode);
}

extern "C" const char *tovFBDialog_ErrorString(tovFBDialog *dialog) noexcept {
    return memberOr(objectOf(dialog), &DialogObject::errorString);
}

extern "C" uint8_t tovFBDialog_Complete(tovFBDialog *dialog) noexcept {
    return memberOr(objectOf(dialog), &DialogObject::complete);
}

extern "C" const char *tovFBDialog_DidNotCompleteWithUrl(tovFBDialog *dialog) noexcept {
    return memberOr(objectOf(dialog), &DialogObject::url);
}

extern "C" int32_t tovFacebookInit() noexcept {
    return 0;
}

extern "C" void tovFacebookTerminate() noexcept {
    // The sessions are the game's; only the extension's own view of them ends.
    g_current.store(nullptr);
    dropUrlHandler();
}

extern "C" void tovFacebookRegisterExt(void) noexcept {
    using tov::bridge::entry;
    const tovWord table[] = {
        entry(tovFacebookGetErrorString),
        entry(tovFacebookGetError),
        entry(tovFBInit),
        entry(tovFBTerminate),
        entry(tovFBSession_Login),
        entry(tovFBSession_ReauthorizeWithReadPermissions),
        entry(tovFBSession_ReauthorizeWithPublishPermissions),
        entry(tovFBSession_Logout),
        entry(tovFBSession_LoggedIn),
        entry(tovFBSession_AccessToken),
        entry(tovFBDialog_WithAction),
        entry(tovFBDialog_Delete),
        entry(tovFBDialog_AddParamString),
        entry(tovFBDialog_AddParamNumber),
        entry(tovFBDialog_Show),
        entry(tovFBDialog_Error),
        entry(tovFBDialog_ErrorCode),
        entry(tovFBDialog_ErrorString),
        entry(tovFBDialog_Complete),
        entry(tovFBDialog_DidNotCompleteWithUrl),
        entry(tovFBRequest_WithMethodName),
        entry(tovFBRequest_WithGraphPath),
        entry(tovFBRequest_Delete),
        entry(tovFBRequest_AddParamString),
        entry(tovFBRequest_AddParamNumber),
        entry(tovFBRequest_Send),
        entry(tovFBRequest_Error),
        entry(tovFBRequest_ErrorCode),
        entry(tovFBRequest_ErrorString),
        entry(tovFBRequest_Complete),
        entry(tovFBRequest_ResponseType),
        entry(tovFBRequest_ResponseRaw),
        entry(tovFBRequest_ResponseAsString),
        entry(tovFBRequest_ResponseAsNumber),
        entry(tovFBRequest_ResponseArrayCount),
        entry(tovFBRequest_ResponseArrayItemAsString),
        entry(tovFBRequest_ResponseDictionaryContainsItem),
        entry(tovFBRequest_ResponseDictionaryItemAsString),
        entry(tovFBSLComposeViewController_IsAvailable),
        entry(tovFBSLComposeViewController_Create),
        entry(tovFBSLComposeViewController_Delete),
        entry(tovFBSLComposeViewController_SetInitialText),
        entry(tovFBSLComposeViewController_AddURL),
        entry(tovFBSLComposeViewController_RemoveAllURLs),
        entry(tovFBSLComposeViewController_AddImageWithData),
        entry(tovFBSLComposeViewController_AddImageWithFilePath),
        entry(tovFBSLComposeViewController_RemoveAllImages),
        entry(tovFBSLComposeViewController_Show),
        entry(tovFBRequest_WithURL),
    };
    // The build fails if the table's length differs from the table-size constant, so adding or
    // removing an entry means changing both.
    static_assert(std::size(table) == TOV_FB_TABLE_SIZE, "the table has 49 entries");
    tov::bridge::registerTable(kBridge.name, table, tovFacebookInit, tovFacebookTerminate);
}

namespace {
const tov::bridge::StaticRegistration g_registration{tovFacebookRegisterExt};
} // namespace
