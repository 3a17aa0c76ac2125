// The game service extension. Each request registers the game's callback as the only one of
// its id (a registered callback is a pending request), asks the service, and posts the answer
// from the UI thread when it comes; screens are shown on the UI thread while the caller waits
// for them to close.
#include "extensions/gameservice/gameservice.h"

#include <time.h>

#include <atomic>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/device_facts.h"
#include "device/device_tls.h"
#include "host/gameservice/gameservice.h"
#include "qa/qa.h"
#include "tov/tov_surface.h"
#include "view/view.h"

namespace {

using tov::gameservice::kBridge;
using tov::gameservice::mapServiceError;
namespace service = tov::host::gameservice;

// Models on which the service is not offered.
const char kModelNoServiceA[] = "iPod2,1";
const char kModelNoServiceB[] = "iPhone1,2";

// waitForScreen sleeps 10 * 1000 * 1000 ns, which is 10 ms, between looks at g_screenShowing.
constexpr long kScreenPollNs = 10 * 1000 * 1000;
// Bounds every copy made by copyInto, so each destination, g_text and the game's friend buffers
// among them, must hold this many bytes.
constexpr size_t kTextSize = TOV_GAMECENTER_TEXT_SIZE;

// The keep flag of the latest started sign-in: while it is nonzero the sign-in answers are posted
// with oneShot false.
std::atomic<uint8_t> g_keep{0};
// Set to 1 after a friends load answers without error. Cleared when a sign-in check fails, or when
// a sign-in answer arrives still unauthenticated without a screen to show. Read by GetInt and
// GetFriendIDs.
std::atomic<uint8_t> g_friendsLoaded{0};
// Set to 1 from claimScreen until the screen's close handler or a failed show clears it;
// waitForScreen polls it.
std::atomic<uint8_t> g_screenShowing{0};
// Set through setScreenResult and read through screenResult; Init puts it back to 1.
std::atomic<int32_t> g_screenResult{1};
char g_text[kTextSize]; // returned by the text properties; each call overwrites it

// Records code in the bridge's error slot from a game thread; answers arriving outside a request
// go through failAnswer instead.
void fail(int32_t code) {
    tov::bridge::setError(kBridge, code, 1);
}

// The local player must be signed in; otherwise friends count as not loaded and 1001 is
// recorded.
bool requireSignedIn() {
    if (service::isAuthenticated())
        return true;
    g_friendsLoaded.store(0);
    fail(TOV_GAMECENTER_ERR_NOT_AUTHENTICATED);
    return false;
}

// The version of the system compared with major.minor.
bool versionBelow(int32_t major, int32_t minor) {
    // Example: on 4.0, versionBelow(4, 1) sees the same major and minor 0 < 1, so it answers true.
    // On 5.0 the major alone decides false and the minor is not read.
    const int32_t m = tovEdkIPhoneGetVerMaj();
    return m < major || (m == major && tovEdkIPhoneGetVerMin() < minor);
}

void copyInto(char *out, const std::string &text) {
    tov::qa::strlcpy(out, text.c_str(), kTextSize);
}

const char *sharedText(const std::string &text) {
    copyInto(g_text, text);
    return g_text;
}

// Text properties that fail answer an empty string in g_text rather than null.
const char *emptyText() {
    g_text[0] = '\0';
    return g_text;
}

// A registration for callbackId under the bridge's group marks a request in flight; most answers
// check this before they build a payload.
bool pending(int32_t callbackId) {
    return tovEdkCallbacksIsRegistered(kBridge.id, callbackId, nullptr) != 0;
}

using tov::gameservice::Request;

// Decides what a request call does. With a request pending, a new callback records ALREADY_REG and
// fails, and a null callback withdraws the registration and succeeds. With none pending, a null
// callback records PARAM; otherwise the callback is registered and Start tells the caller to ask
// the service. Every other outcome is Done with *result set.
Request claim(int32_t callbackId, void *callback, void *userData, tovResult *result) {
    if (pending(callbackId)) {
        if (callback) {
            fail(TOV_GAMECENTER_ERR_ALREADY_REG);
            *result = TOV_RESULT_ERROR;
            return Request::Done;
        }
        // The service's request goes on; its answer finds no registration and is dropped.
        if (tovEdkCallbacksUnRegister(kBridge.id, kBridge.callbackCount, callbackId, nullptr,
                                      nullptr) != TOV_RESULT_SUCCESS) {
            fail(TOV_GAMECENTER_ERR_DEVICE);
            *result = TOV_RESULT_ERROR;
            return Request::Done;
        }
        *result = TOV_RESULT_SUCCESS;
        return Request::Done;
    }
    if (!callback) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        *result = TOV_RESULT_ERROR;
        return Request::Done;
    }
    // A failed registration fails the call without recording a code here.
    if (tovEdkCallbacksRegister(kBridge.id, kBridge.callbackCount, callbackId, callback, userData,
                                1) != TOV_RESULT_SUCCESS) {
        *result = TOV_RESULT_ERROR;
        return Request::Done;
    }
    return Request::Start;
}

// Records an answer's error. Answers arrive on the UI thread outside any request, where an
// error would wait in the process-wide slot for an unrelated request to pick it up; they go to
// the extension's own slot, which every thread reads.
void failAnswer(int32_t code) {
    // With a TLS record the thread records through fail as requests do; otherwise the code goes
    // straight into the extension's record.
    if (tovDeviceGetTLSRecord()) {
        fail(code);
        return;
    }
    // Without the extension's record the error is not kept anywhere.
    if (tovExtInfo *record = tovExtLookup(kBridge.id)) {
        // The priority is stored before the code, whose release store lets a reader that loads the
        // code with acquire see the priority as well.
        __atomic_store_n(&record->error.priority, 1, __ATOMIC_RELAXED);
        __atomic_store_n(&record->error.code, code, __ATOMIC_RELEASE);
    }
}

// The service's error as the extension reports it; recorded when asked.
int32_t mapped(int32_t serviceError, bool record) {
    // A clean answer maps to ERR_NONE and is never recorded.
    if (serviceError == service::kErrorNone)
        return TOV_GAMECENTER_ERR_NONE;
    const int32_t code = mapServiceError(serviceError);
    if (record)
        failAnswer(code);
    return code;
}

// Posts only the mapped error; every caller except the sign-in keeps the one-shot default.
void postError(int32_t callbackId, int32_t code, bool oneShot = true) {
    tovIOSGameCenterErrorInfo info{code};
    tov::bridge::PostOptions options;
    options.oneShot = oneShot;
    tov::bridge::post(kBridge, callbackId, info, options);
}

// Posts payload with a completion that frees what it owns, once, whatever becomes of the event.
template <typename Payload>
void postOwned(int32_t callbackId, Payload &payload, tovEdkCompletionFn completion) {
    // post copies payload bytewise at the call, so the local record may go out of scope. The
    // arrays it points to now belong to the completion, and the answer must not free them.
    tov::bridge::PostOptions options;
    options.oneShot = true;
    options.completion = completion;
    tov::bridge::post(kBridge, callbackId, payload, options);
}

// A count of 0 gives nullptr without allocating, which the answers treat as an empty list; a block
// that is allocated starts zeroed.
template <typename T> T *allocateArray(size_t count) {
    if (count == 0)
        return nullptr;
    auto *block = static_cast<T *>(tovEdkMallocOS(count * sizeof(T), 0));
    if (block)
        QaMemset(block, 0, count * sizeof(T));
    return block;
}

// Frees only the pointer array: the players stay retained for the game until ReleasePlayers.
void freePlayersArray(uint32_t, int32_t, void *data, void *, int32_t, void *) {
    tovEdkFreeOS(static_cast<tovIOSGameCenterPlayerInfo *>(data)->players);
}

// Frees the first count strings of each array that exists, then both arrays. Because count is set
// only after filling, a failed fill frees just the arrays.
void freeCategories(uint32_t, int32_t, void *data, void *, int32_t, void *) {
    auto *r = static_cast<tovIOSGameCenterLoadCategoriesResult *>(data);
    for (int32_t i = 0; i < r->count; ++i) {
        if (r->categories)
            tovEdkFreeOS(r->categories[i]);
        if (r->titles)
            tovEdkFreeOS(r->titles[i]);
    }
    tovEdkFreeOS(r->categories);
    tovEdkFreeOS(r->titles);
}

void freeScores(uint32_t, int32_t, void *data, void *, int32_t, void *) {
    tovEdkFreeOS(static_cast<tovIOSGameCenterLoadScoresResult *>(data)->scores);
}

void freeAchievements(uint32_t, int32_t, void *data, void *, int32_t, void *) {
    tovEdkFreeOS(static_cast<tovIOSGameCenterLoadAchievementsResult *>(data)->achievements);
}

void freeAchievementInfo(uint32_t, int32_t, void *data, void *, int32_t, void *) {
    tovEdkFreeOS(static_cast<tovIOSGameCenterLoadAchievementInfoResult *>(data)->achievements);
}

// Copies size() + 1 bytes to keep the terminating zero, e.g. 4 bytes for "abc"; answers nullptr
// when the allocation fails.
char *copyText(const std::string &text) {
    auto *copy = static_cast<char *>(tovEdkMallocOS(text.size() + 1, 0));
    if (copy)
        QaMemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The sign-in's answers (UI thread).
void signInAnswered(bool showSignIn, int32_t error) {
    // When there is no sign-in screen to show and the player is still not signed in, the friends
    // list counts as not loaded.
    if (!showSignIn && !service::isAuthenticated())
        g_friendsLoaded.store(0);
    if (!pending(TOV_GAMECENTER_CALLBACK_AUTHENTICATION))
        return;
    // With keep zero the event is one-shot; with keep nonzero it is not.
    postError(TOV_GAMECENTER_CALLBACK_AUTHENTICATION, mapped(error, true), g_keep.load() == 0);
}

tovResult authenticate(void *callback, void *userData, uint8_t keep) {
    // Systems before 4.1 fail without a code in the error slot.
    if (versionBelow(4, 1))
        return TOV_RESULT_ERROR;
    tovResult result;
    if (claim(TOV_GAMECENTER_CALLBACK_AUTHENTICATION, callback, userData, &result) !=
        Request::Start)
        return result;
    // Stored only once the request has started, so a cancelling call leaves the running sign-in's
    // flag alone.
    g_keep.store(keep);
    // Before 6.0 the sign-in answers once through a completion. From 6.0 the handler
    // signInAnswered takes the answers until Terminate clears it.
    if (versionBelow(6, 0)) {
        service::authenticate([](int32_t error) {
            if (pending(TOV_GAMECENTER_CALLBACK_AUTHENTICATION))
                postError(TOV_GAMECENTER_CALLBACK_AUTHENTICATION, mapped(error, true),
                          g_keep.load() == 0);
        });
    } else {
        // With a sign-in screen to show, the service shows it on the host's view controller.
        service::setAuthenticateHandler(signInAnswered);
    }
    return TOV_RESULT_SUCCESS;
}

tovResult loadFriends(void *callback, void *userData) {
    if (!requireSignedIn())
        return TOV_RESULT_ERROR;
    tovResult result;
    if (claim(TOV_GAMECENTER_CALLBACK_LOAD_FRIENDS, callback, userData, &result) != Request::Start)
        return result;
    service::loadFriends([](int32_t error) {
        // The flag follows the answer even when nobody is waiting for it any more.
        g_friendsLoaded.store(error == service::kErrorNone ? 1 : 0);
        if (pending(TOV_GAMECENTER_CALLBACK_LOAD_FRIENDS))
            postError(TOV_GAMECENTER_CALLBACK_LOAD_FRIENDS, mapped(error, true));
    });
    return TOV_RESULT_SUCCESS;
}

tovResult getPlayers(const char **ids, int32_t count, void *callback) {
    const int32_t id = TOV_GAMECENTER_CALLBACK_GET_PLAYERS;
    // The count and array are checked only when a new request starts; a cancelling call with a
    // null callback needs neither. Example: count 2 with ids[1] null records PARAM in the loop
    // below.
    if (!pending(id) && callback && (count <= 0 || !ids)) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return TOV_RESULT_ERROR;
    }
    std::vector<std::string> list;
    for (int32_t i = 0; callback && i < count; ++i) {
        if (!ids[i]) {
            fail(TOV_GAMECENTER_ERR_PARAM);
            return TOV_RESULT_ERROR;
        }
        list.emplace_back(ids[i]);
    }
    tovResult result;
    // The game's callback is registered with no user data.
    if (claim(id, callback, nullptr, &result) != Request::Start)
        return result;
    service::loadPlayers(list, [](int32_t error, std::vector<service::Player *> players) {
        if (!pending(TOV_GAMECENTER_CALLBACK_GET_PLAYERS))
            return;
        tovIOSGameCenterPlayerInfo info{};
        info.error = mapped(error, true);
        if (error == service::kErrorNone && !players.empty()) {
            // Each player is retained once for the game, and count grows with each stored pointer.
            info.players = allocateArray<void *>(players.size());
            if (info.players) {
                for (service::Player *p : players) {
                    service::retain(p); // the game's, until it releases them
                    info.players[info.count++] = p;
                }
            } else {
                // A failed allocation posts an empty list with ERR_DEVICE, which is not recorded
                // in the slot.
                info.error = TOV_GAMECENTER_ERR_DEVICE;
            }
        }
        postOwned(TOV_GAMECENTER_CALLBACK_GET_PLAYERS, info, freePlayersArray);
    });
    return TOV_RESULT_SUCCESS;
}

// Neither sign-in nor arguments are checked here; claim alone decides.
tovResult loadCategories(void *callback) {
    tovResult result;
    if (claim(TOV_GAMECENTER_CALLBACK_LOAD_CATEGORIES, callback, nullptr, &result) !=
        Request::Start)
        return result;
    service::loadCategories(
        [](int32_t error, std::vector<std::string> categories, std::vector<std::string> titles) {
            if (!pending(TOV_GAMECENTER_CALLBACK_LOAD_CATEGORIES))
                return;
            tovIOSGameCenterLoadCategoriesResult r{};
            r.error = mapped(error, true);
            // Pairs as many entries as the shorter list holds: 3 categories and 2 titles give 2
            // pairs. An error gives none.
            const size_t count =
                error == service::kErrorNone ? std::min(categories.size(), titles.size()) : 0;
            r.categories = allocateArray<char *>(count);
            r.titles = allocateArray<char *>(count);
            // When either array is missing count stays 0, so freeCategories frees only the arrays.
            if (count && (!r.categories || !r.titles)) {
                r.error = TOV_GAMECENTER_ERR_DEVICE;
            } else {
                for (size_t i = 0; i < count; ++i) {
                    r.categories[i] = copyText(categories[i]);
                    r.titles[i] = copyText(titles[i]);
                }
                r.count = static_cast<int32_t>(count);
            }
            postOwned(TOV_GAMECENTER_CALLBACK_LOAD_CATEGORIES, r, freeCategories);
        });
    return TOV_RESULT_SUCCESS;
}

void sleepOneStep() {
    timespec step{0, kScreenPollNs};
    nanosleep(&step, nullptr);
}

// The screen's delegate dismissed it and the screen is gone: the waiting caller goes on.
void screenClosed() {
    g_screenShowing.store(0);
}

// Only one screen at a time: a second call while one is showing records GUI_INTERRUPTED. show runs
// on the UI thread, and the calling thread then waits in waitForScreen.
template <typename Show> tovResult runScreen(Show show) {
    if (!tov::gameservice::claimScreen()) {
        fail(TOV_GAMECENTER_ERR_GUI_INTERRUPTED);
        return TOV_RESULT_ERROR;
    }
    // show is captured by reference, which holds because runOnUI returns only after it has run.
    const bool shown = tov::bridge::runOnUI([&show] { return show(); });
    if (!shown) {
        // Nothing will close a screen that never opened.
        g_screenShowing.store(0);
        fail(TOV_GAMECENTER_ERR_DEVICE);
        return TOV_RESULT_ERROR;
    }
    // Returns once the screen has closed or the application is terminating; success is reported
    // either way.
    tov::gameservice::waitForScreen();
    return TOV_RESULT_SUCCESS;
}

// The handle is the pointer CreateLeaderboard returned; the callers check it only for null.
service::Leaderboard *asLeaderboard(void *handle) {
    return static_cast<service::Leaderboard *>(handle);
}

template <typename Entry, typename Text>
void fillText(Entry &, char (&field)[kTextSize], const Text &text) {
    copyInto(field, text);
}

const tov::bridge::StaticRegistration g_registration{tovIOSGameCenterRegisterExt};

} // namespace

namespace tov::gameservice {

// Codes the switch does not list become ERR_DEVICE; mapped answers kErrorNone itself before it
// calls this.
int32_t mapServiceError(int32_t code) noexcept {
    switch (code) {
    case 2:
        return TOV_GAMECENTER_ERR_CANCELLED;
    case 3:
        return TOV_GAMECENTER_ERR_COMMUNICATIONS_FAILURE;
    case 4:
        return TOV_GAMECENTER_ERR_USER_DENIED;
    case 5:
        return TOV_GAMECENTER_ERR_INVALID_CREDENTIALS;
    case 6:
        return TOV_GAMECENTER_ERR_NOT_AUTHENTICATED;
    case 7:
        return TOV_GAMECENTER_ERR_AUTHENTICATION_IN_PROGRESS;
    case 8:
        return TOV_GAMECENTER_ERR_INVALID_PLAYER;
    case 9:
        return TOV_GAMECENTER_ERR_SCORE_NOT_SET;
    case 10:
        return TOV_GAMECENTER_ERR_PARENTAL_CONTROLS_BLOCKED;
    case 13:
        return TOV_GAMECENTER_ERR_INVALID_MATCH_REQUEST;
    case 14:
        return TOV_GAMECENTER_ERR_UNDERAGE;
    case 15:
        return TOV_GAMECENTER_ERR_GAME_UNRECOGNISED;
    default:
        return TOV_GAMECENTER_ERR_DEVICE;
    }
}

// Externally linked forms of the helpers and state above.
bool screenShowing() noexcept {
    return g_screenShowing.load() != 0;
}

void recordError(int32_t code) noexcept {
    fail(code);
}

void recordAnswerError(int32_t code) noexcept {
    failAnswer(code);
}

int32_t mappedError(int32_t serviceError, bool record) noexcept {
    return mapped(serviceError, record);
}

bool requireSignedIn() noexcept {
    return ::requireSignedIn();
}

bool isPending(int32_t callbackId) noexcept {
    return pending(callbackId);
}

Request claimRequest(int32_t callbackId, void *callback, void *userData,
                     tovResult *result) noexcept {
    return claim(callbackId, callback, userData, result);
}

// A null text is copied as an empty one, bounded like copyInto.
void copyIdText(char *field, const char *text) noexcept {
    tov::qa::strlcpy(field, text ? text : "", kTextSize);
}

// Only the caller that changes 0 to 1 wins; while a screen is claimed, every other call gets
// false.
bool claimScreen() noexcept {
    uint8_t none = 0;
    return g_screenShowing.compare_exchange_strong(none, 1);
}

void screenClosed() noexcept {
    ::screenClosed();
}

void setScreenResult(int32_t result) noexcept {
    g_screenResult.store(result);
}

int32_t screenResult() noexcept {
    return g_screenResult.load();
}

// Computed on the calling game thread before runScreen, so the UI thread receives a finished
// value.
host::gameservice::ScreenOrientation screenOrientation() noexcept {
    // The lock is the surface's, read here on the game's thread where it is kept.
    const view::LockedScreenController screen(tovSurfaceGetInt(TOV_SURFACE_ORIENTATION_LOCK));
    host::gameservice::ScreenOrientation orientation{screen.supportedInterfaceOrientations(), 0,
                                                     screen.shouldAutorotate()};
    // Sets the mask bit of each orientation from kPortrait to kLandscapeLeft that the locked
    // controller would turn to.
    for (int32_t o = view::kPortrait; o <= view::kLandscapeLeft; ++o)
        if (screen.shouldAutorotateToInterfaceOrientation(o))
            orientation.turnsTo |= view::maskOf(o);
    return orientation;
}

// The terminating check keeps a screen that never closes from holding the caller in this loop.
void waitForScreen() noexcept {
    while (g_screenShowing.load() && !g_tovDeviceGlobals.terminating.load())
        sleepOneStep();
}

} // namespace tov::gameservice

extern "C" const char *tovIOSGameCenterGetErrorString(void) noexcept {
    return nullptr;
}

extern "C" int32_t tovIOSGameCenterGetError(void) noexcept {
    return tov::bridge::takeError(kBridge);
}

// IS_AUTHENTICATED needs no sign-in. Every other property answers -1 when the player is not signed
// in, and an unknown property also records PARAM.
extern "C" int32_t tovIOSGameCenterGetInt(int32_t property) noexcept {
    if (property == TOV_GAMECENTER_LOCAL_PLAYER_IS_AUTHENTICATED)
        return service::isAuthenticated() ? 1 : 0;
    if (!requireSignedIn())
        return -1;
    switch (property) {
    case TOV_GAMECENTER_LOCAL_PLAYER_IS_UNDERAGE:
        return service::isUnderage() ? 1 : 0;
    case TOV_GAMECENTER_LOCAL_PLAYER_FRIENDS_LOADED:
        return g_friendsLoaded.load();
    default:
        fail(TOV_GAMECENTER_ERR_PARAM);
        return -1;
    }
}

// Answers point into g_text; a failure answers an empty string.
extern "C" const char *tovIOSGameCenterGetString(int32_t property) noexcept {
    if (!requireSignedIn())
        return emptyText();
    switch (property) {
    case TOV_GAMECENTER_LOCAL_PLAYER_ID:
        return sharedText(service::playerId());
    case TOV_GAMECENTER_LOCAL_PLAYER_ALIAS:
        return sharedText(service::alias());
    default:
        fail(TOV_GAMECENTER_ERR_PARAM);
        return emptyText();
    }
}

// The _wrap entries run their bodies on the UI thread, capturing the arguments by value.
extern "C" tovResult tovIOSGameCenterAuthenticate_wrap(tovIOSGameCenterCallback callback,
                                                       void *userData, uint8_t keep) noexcept {
    return tov::bridge::runOnUI(
        [=] { return authenticate(reinterpret_cast<void *>(callback), userData, keep); });
}

extern "C" tovResult tovIOSGameCenterLoadFriends_wrap(tovIOSGameCenterCallback callback,
                                                      void *userData) noexcept {
    return tov::bridge::runOnUI(
        [=] { return loadFriends(reinterpret_cast<void *>(callback), userData); });
}

// Copies at most count ids, skipping null buffers, and answers the total number of friends. With 5
// friends and count 3, three buffers are filled and 5 is returned. Each buffer must hold kTextSize
// bytes.
extern "C" int32_t tovIOSGameCenterGetFriendIDs(char **buffers, int32_t count) noexcept {
    if (!requireSignedIn())
        return -1;
    if (!g_friendsLoaded.load()) {
        fail(TOV_GAMECENTER_ERR_FRIENDS_NOT_LOADED);
        return -1;
    }
    const std::vector<std::string> ids = service::friends();
    if (buffers && count > 0)
        for (size_t i = 0; i < ids.size() && i < static_cast<size_t>(count); ++i)
            if (buffers[i])
                copyInto(buffers[i], ids[i]);
    return static_cast<int32_t>(ids.size());
}

// A null player or any other property records PARAM and answers null, where the leaderboard text
// getters answer empty text.
extern "C" const char *tovIOSGameCenterPlayerGetString(void *player, int32_t property) noexcept {
    if (!player ||
        (property != TOV_GAMECENTER_PLAYER_ID && property != TOV_GAMECENTER_PLAYER_ALIAS)) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return nullptr;
    }
    const service::PlayerInfo &info = service::playerInfo(static_cast<service::Player *>(player));
    return property == TOV_GAMECENTER_PLAYER_ID ? info.id.c_str() : info.alias.c_str();
}

// Errors answer 0, the same as a player who is not a friend.
extern "C" int32_t tovIOSGameCenterPlayerGetInt(void *player, int32_t property) noexcept {
    if (!player || property != TOV_GAMECENTER_PLAYER_IS_FRIEND) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return 0;
    }
    return service::playerInfo(static_cast<service::Player *>(player)).isFriend ? 1 : 0;
}

extern "C" tovResult tovIOSGameCenterGetPlayers_wrap(const char **ids, int32_t count,
                                                     tovIOSGameCenterCallback callback) noexcept {
    return tov::bridge::runOnUI(
        [=] { return getPlayers(ids, count, reinterpret_cast<void *>(callback)); });
}

// Releases each player the GetPlayers answer retained; a null array or a count of 0 or less does
// nothing.
extern "C" void tovIOSGameCenterReleasePlayers(void **players, int32_t count) noexcept {
    if (!players || count <= 0)
        return;
    for (int32_t i = 0; i < count; ++i)
        service::release(static_cast<service::Player *>(players[i]));
}

extern "C" tovResult
tovIOSGameCenterLeaderboardLoadCategories_wrap(tovIOSGameCenterCallback callback) noexcept {
    return tov::bridge::runOnUI([=] { return loadCategories(reinterpret_cast<void *>(callback)); });
}

extern "C" tovResult tovIOSGameCenterLeaderboardShowGUI(const char *category,
                                                        int32_t timeScope) noexcept {
    if (!category) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return TOV_RESULT_ERROR;
    }
    // Any value other than TODAY or WEEK shows all time.
    const service::TimeScope scope =
        timeScope == TOV_GAMECENTER_TIME_SCOPE_TODAY  ? service::TimeScope::Today
        : timeScope == TOV_GAMECENTER_TIME_SCOPE_WEEK ? service::TimeScope::Week
                                                      : service::TimeScope::AllTime;
    // The category is copied into a string that the UI-thread lambda reads by reference while
    // runScreen waits.
    const std::string name = category;
    const service::ScreenOrientation orientation = tov::gameservice::screenOrientation();
    return runScreen([&name, scope, &orientation] {
        return service::showLeaderboard(tovEdkGetUIViewController(), orientation, name, scope,
                                        screenClosed);
    });
}

// The game owns the board until LeaderboardRelease deletes it. A count of 0 with null ids makes a
// board with no player ids. A null id at any index deletes the partly filled board and records
// PARAM.
extern "C" void *tovIOSGameCenterCreateLeaderboard(const char **ids, int32_t count) noexcept {
    if (!requireSignedIn())
        return nullptr;
    if (count < 0 || (count > 0 && !ids)) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return nullptr;
    }
    auto *leaderboard = new (std::nothrow) service::Leaderboard;
    if (!leaderboard) {
        fail(TOV_GAMECENTER_ERR_DEVICE);
        return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!ids[i]) {
            delete leaderboard;
            fail(TOV_GAMECENTER_ERR_PARAM);
            return nullptr;
        }
        leaderboard->playerIds.emplace_back(ids[i]);
    }
    return leaderboard;
}

extern "C" int32_t tovIOSGameCenterLeaderboardGetInt(void *handle, int32_t property) noexcept {
    service::Leaderboard *board = asLeaderboard(handle);
    if (!board) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        // A null handle answers 1, and an unknown property answers 0.
        return 1;
    }
    switch (property) {
    case TOV_GAMECENTER_LEADERBOARD_PLAYER_SCOPE:
        return board->playerScope == service::PlayerScope::FriendsOnly ? 1 : 0;
    case TOV_GAMECENTER_LEADERBOARD_RANGE_START:
        return board->rangeLocation;
    case TOV_GAMECENTER_LEADERBOARD_RANGE_LENGTH:
        return board->rangeLength;
    case TOV_GAMECENTER_LEADERBOARD_TIME_SCOPE:
        // Time scopes answer 0 for today, 1 for the week and 2 for all time.
        return board->timeScope == service::TimeScope::Today  ? 0
               : board->timeScope == service::TimeScope::Week ? 1
                                                              : 2;
    default:
        fail(TOV_GAMECENTER_ERR_PARAM);
        return 0;
    }
}

extern "C" tovResult tovIOSGameCenterLeaderboardSetInt(void *handle, int32_t property,
                                                       int32_t value) noexcept {
    service::Leaderboard *board = asLeaderboard(handle);
    if (!board) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return TOV_RESULT_ERROR;
    }
    switch (property) {
    case TOV_GAMECENTER_LEADERBOARD_PLAYER_SCOPE:
        // Only the global and friends scopes are accepted; any other value falls through to PARAM.
        if (value != TOV_GAMECENTER_PLAYER_SCOPE_GLOBAL &&
            value != TOV_GAMECENTER_PLAYER_SCOPE_FRIENDS)
            break;
        board->playerScope = value == TOV_GAMECENTER_PLAYER_SCOPE_FRIENDS
                                 ? service::PlayerScope::FriendsOnly
                                 : service::PlayerScope::Global;
        return TOV_RESULT_SUCCESS;
    case TOV_GAMECENTER_LEADERBOARD_RANGE_START:
        // Range start and length are stored unchecked.
        board->rangeLocation = value;
        return TOV_RESULT_SUCCESS;
    case TOV_GAMECENTER_LEADERBOARD_RANGE_LENGTH:
        board->rangeLength = value;
        return TOV_RESULT_SUCCESS;
    case TOV_GAMECENTER_LEADERBOARD_TIME_SCOPE:
        // Values from TODAY to ALL_TIME are accepted; any of them other than TODAY and WEEK means
        // all time.
        if (value < TOV_GAMECENTER_TIME_SCOPE_TODAY || value > TOV_GAMECENTER_TIME_SCOPE_ALL_TIME)
            break;
        board->timeScope = value == TOV_GAMECENTER_TIME_SCOPE_TODAY  ? service::TimeScope::Today
                           : value == TOV_GAMECENTER_TIME_SCOPE_WEEK ? service::TimeScope::Week
                                                                     : service::TimeScope::AllTime;
        return TOV_RESULT_SUCCESS;
    default:
        break;
    }
    fail(TOV_GAMECENTER_ERR_PARAM);
    return TOV_RESULT_ERROR;
}

extern "C" const char *tovIOSGameCenterLeaderboardGetString(void *handle,
                                                            int32_t property) noexcept {
    service::Leaderboard *board = asLeaderboard(handle);
    if (!board || (property != TOV_GAMECENTER_LEADERBOARD_CATEGORY &&
                   property != TOV_GAMECENTER_LEADERBOARD_TITLE)) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return emptyText();
    }
    // The board's text is copied into g_text.
    return sharedText(property == TOV_GAMECENTER_LEADERBOARD_CATEGORY ? board->category
                                                                      : board->title);
}

extern "C" tovResult tovIOSGameCenterLeaderboardSetString(void *handle, int32_t property,
                                                          const char *text) noexcept {
    service::Leaderboard *board = asLeaderboard(handle);
    // Only the category can be set; the title is read-only here.
    if (!board || property != TOV_GAMECENTER_LEADERBOARD_CATEGORY) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return TOV_RESULT_ERROR;
    }
    // A null text clears the category.
    board->category = text ? text : "";
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult
tovIOSGameCenterLeaderboardLoadScores(void *handle, tovIOSGameCenterCallback callback) noexcept {
    // This request has no cancelling form: a null callback records PARAM and a pending request
    // records ALREADY_REG, so claim either starts the request or fails to register.
    if (!requireSignedIn())
        return TOV_RESULT_ERROR;
    if (!handle || !callback) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return TOV_RESULT_ERROR;
    }
    if (pending(TOV_GAMECENTER_CALLBACK_LOAD_SCORES)) {
        fail(TOV_GAMECENTER_ERR_ALREADY_REG);
        return TOV_RESULT_ERROR;
    }
    tovResult result;
    if (claim(TOV_GAMECENTER_CALLBACK_LOAD_SCORES, reinterpret_cast<void *>(callback), nullptr,
              &result) != Request::Start)
        return result;
    service::loadScores(*asLeaderboard(handle),
                        [](int32_t error, std::vector<service::Score> scores) {
                            if (!pending(TOV_GAMECENTER_CALLBACK_LOAD_SCORES))
                                return;
                            tovIOSGameCenterLoadScoresResult r{};
                            r.error = mapped(error, true);
                            if (error == service::kErrorNone && !scores.empty()) {
                                r.scores = allocateArray<tovIOSGameCenterScore>(scores.size());
                                if (!r.scores)
                                    r.error = TOV_GAMECENTER_ERR_DEVICE;
                                // count grows with each filled score, so it stays 0 when the array
                                // is missing.
                                for (size_t i = 0; r.scores && i < scores.size(); ++i) {
                                    const service::Score &s = scores[i];
                                    tovIOSGameCenterScore &e = r.scores[i];
                                    copyInto(e.playerID, s.playerId);
                                    copyInto(e.category, s.category);
                                    e.date = static_cast<int64_t>(s.date);
                                    e.value = s.value;
                                    copyInto(e.formattedValue, s.formattedValue);
                                    e.rank = s.rank;
                                    ++r.count;
                                }
                            }
                            postOwned(TOV_GAMECENTER_CALLBACK_LOAD_SCORES, r, freeScores);
                        });
    return TOV_RESULT_SUCCESS;
}

// The handle must not be used after this call.
extern "C" tovResult tovIOSGameCenterLeaderboardRelease(void *handle) noexcept {
    if (!handle) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return TOV_RESULT_ERROR;
    }
    delete asLeaderboard(handle);
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovIOSGameCenterReportScore(int64_t value, const char *category,
                                                 tovIOSGameCenterCallback callback) noexcept {
    const int32_t id = TOV_GAMECENTER_CALLBACK_REPORT_SCORE;
    // Sign-in and category are checked only for a new request, and claim handles a cancelling
    // call. A null callback with nothing pending fails in claim, so reportScore only ever receives
    // the checked category.
    if (!pending(id) && callback) {
        if (!requireSignedIn())
            return TOV_RESULT_ERROR;
        if (!category) {
            fail(TOV_GAMECENTER_ERR_PARAM);
            return TOV_RESULT_ERROR;
        }
    }
    tovResult result;
    if (claim(id, reinterpret_cast<void *>(callback), nullptr, &result) != Request::Start)
        return result;
    service::reportScore(category, value, [](int32_t error) {
        if (pending(TOV_GAMECENTER_CALLBACK_REPORT_SCORE))
            postError(TOV_GAMECENTER_CALLBACK_REPORT_SCORE, mapped(error, true));
    });
    return TOV_RESULT_SUCCESS;
}

// No sign-in check is made before the achievements screen.
extern "C" tovResult tovIOSGameCenterAchievementsShowGUI(void) noexcept {
    const service::ScreenOrientation orientation = tov::gameservice::screenOrientation();
    return runScreen([&orientation] {
        return service::showAchievements(tovEdkGetUIViewController(), orientation, screenClosed);
    });
}

extern "C" tovResult
tovIOSGameCenterLoadAchievementInfo(tovIOSGameCenterCallback callback) noexcept {
    const int32_t id = TOV_GAMECENTER_CALLBACK_LOAD_ACHIEVEMENT_INFO;
    if (!pending(id) && callback && !requireSignedIn())
        return TOV_RESULT_ERROR;
    tovResult result;
    if (claim(id, reinterpret_cast<void *>(callback), nullptr, &result) != Request::Start)
        return result;
    service::loadAchievementDescriptions(
        [](int32_t error, std::vector<service::AchievementDescription> list) {
            // Nothing is allocated for an answer nobody waits for.
            if (!pending(TOV_GAMECENTER_CALLBACK_LOAD_ACHIEVEMENT_INFO))
                return;
            tovIOSGameCenterLoadAchievementInfoResult r{};
            // The service's error is posted but, unlike the categories and scores loads, not
            // recorded in the slot.
            r.error = mapped(error, false);
            if (error == service::kErrorNone && !list.empty()) {
                r.achievements = allocateArray<tovIOSGameCenterAchievementInfo>(list.size());
                if (!r.achievements)
                    r.error = TOV_GAMECENTER_ERR_DEVICE;
                for (size_t i = 0; r.achievements && i < list.size(); ++i) {
                    tovIOSGameCenterAchievementInfo &e = r.achievements[i];
                    copyInto(e.identifier, list[i].identifier);
                    copyInto(e.title, list[i].title);
                    copyInto(e.achievedDescription, list[i].achievedDescription);
                    copyInto(e.unachievedDescription, list[i].unachievedDescription);
                    e.maxPoints = list[i].maximumPoints;
                    ++r.count;
                }
            }
            postOwned(TOV_GAMECENTER_CALLBACK_LOAD_ACHIEVEMENT_INFO, r, freeAchievementInfo);
        });
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovIOSGameCenterLoadAchievements(tovIOSGameCenterCallback callback) noexcept {
    // Sign-in is required even for a call that would cancel.
    if (!requireSignedIn())
        return TOV_RESULT_ERROR;
    tovResult result;
    if (claim(TOV_GAMECENTER_CALLBACK_LOAD_ACHIEVEMENTS, reinterpret_cast<void *>(callback),
              nullptr, &result) != Request::Start)
        return result;
    service::loadAchievements([](int32_t error, std::vector<service::Achievement> list) {
        if (!pending(TOV_GAMECENTER_CALLBACK_LOAD_ACHIEVEMENTS))
            return;
        tovIOSGameCenterLoadAchievementsResult r{};
        r.error = mapped(error, false);
        if (error == service::kErrorNone && !list.empty()) {
            r.achievements = allocateArray<tovIOSGameCenterAchievement>(list.size());
            if (!r.achievements)
                r.error = TOV_GAMECENTER_ERR_DEVICE;
            for (size_t i = 0; r.achievements && i < list.size(); ++i) {
                copyInto(r.achievements[i].identifier, list[i].identifier);
                r.achievements[i].percentComplete = static_cast<int32_t>(list[i].percentComplete);
                ++r.count;
            }
        }
        postOwned(TOV_GAMECENTER_CALLBACK_LOAD_ACHIEVEMENTS, r, freeAchievements);
    });
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovIOSGameCenterAchievementsReset(void) noexcept {
    if (!requireSignedIn())
        return TOV_RESULT_ERROR;
    // The answer is ignored: success means only that the reset was requested.
    service::resetAchievements([](int32_t) {});
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovIOSGameCenterReportAchievement(const char *identifier, int32_t percent,
                                                       tovIOSGameCenterCallback callback) noexcept {
    if (!requireSignedIn())
        return TOV_RESULT_ERROR;
    const int32_t id = TOV_GAMECENTER_CALLBACK_REPORT_ACHIEVEMENT;
    if (!pending(id) && callback && !identifier) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return TOV_RESULT_ERROR;
    }
    tovResult result;
    if (claim(id, reinterpret_cast<void *>(callback), nullptr, &result) != Request::Start)
        return result;
    // The answer is posted without a pending check; postBytes drops it when nobody is registered.
    service::reportAchievement(identifier, static_cast<double>(percent), [](int32_t error) {
        postError(TOV_GAMECENTER_CALLBACK_REPORT_ACHIEVEMENT, mapped(error, false));
    });
    return TOV_RESULT_SUCCESS;
}

// Answers 1, with UNSUPPORTED recorded, before 4.1 or on either listed model. Otherwise it resets
// every shared flag, starts the multiplayer half and answers 0.
extern "C" int32_t tovIOSGameCenterInit() noexcept {
    const tov::device::DeviceFacts &facts = tov::device::deviceFacts();
    const bool recentEnough = !versionBelow(4, 1); // above 4.0
    const char *model = facts.model ? facts.model : "";
    if (!recentEnough || QaStrcmp(model, kModelNoServiceA) == 0 ||
        QaStrcmp(model, kModelNoServiceB) == 0) {
        fail(TOV_GAMECENTER_ERR_UNSUPPORTED);
        return 1;
    }
    g_keep.store(0);
    g_friendsLoaded.store(0);
    g_screenShowing.store(0);
    g_screenResult.store(1);
    tov::gameservice::multiplayerInit();
    return 0;
}

extern "C" void tovIOSGameCenterTerminate() noexcept {
    // Clearing the handler stops sign-in answers from reaching signInAnswered after termination.
    service::setAuthenticateHandler(nullptr);
    tov::gameservice::multiplayerTerminate();
}

extern "C" void tovIOSGameCenterRegisterExt(void) noexcept {
    using tov::bridge::entry;
    // The multiplayer entries (7 to 18, 21, 24, 25, 41 to 47) are filled in by that half.
    tovWord table[tov::gameservice::kEntryCount] = {};
    // The table starts zeroed and these indices are the interface's; registerTable rejects a
    // kEntryCount above kMaxEntries at compile time.
    table[0] = entry(tovIOSGameCenterGetErrorString);
    table[1] = entry(tovIOSGameCenterGetError);
    table[2] = entry(tovIOSGameCenterGetInt);
    table[3] = entry(tovIOSGameCenterGetString);
    table[4] = entry(tovIOSGameCenterAuthenticate_wrap);
    table[5] = entry(tovIOSGameCenterLoadFriends_wrap);
    table[6] = entry(tovIOSGameCenterGetFriendIDs);
    table[19] = entry(tovIOSGameCenterPlayerGetString);
    table[20] = entry(tovIOSGameCenterPlayerGetInt);
    table[22] = entry(tovIOSGameCenterGetPlayers_wrap);
    table[23] = entry(tovIOSGameCenterReleasePlayers);
    table[26] = entry(tovIOSGameCenterLeaderboardLoadCategories_wrap);
    table[27] = entry(tovIOSGameCenterLeaderboardShowGUI);
    table[28] = entry(tovIOSGameCenterCreateLeaderboard);
    table[29] = entry(tovIOSGameCenterLeaderboardGetInt);
    table[30] = entry(tovIOSGameCenterLeaderboardSetInt);
    table[31] = entry(tovIOSGameCenterLeaderboardGetString);
    table[32] = entry(tovIOSGameCenterLeaderboardSetString);
    table[33] = entry(tovIOSGameCenterLeaderboardLoadScores);
    table[34] = entry(tovIOSGameCenterLeaderboardRelease);
    table[35] = entry(tovIOSGameCenterReportScore);
    table[36] = entry(tovIOSGameCenterAchievementsShowGUI);
    table[37] = entry(tovIOSGameCenterLoadAchievementInfo);
    table[38] = entry(tovIOSGameCenterLoadAchievements);
    table[39] = entry(tovIOSGameCenterAchievementsReset);
    table[40] = entry(tovIOSGameCenterReportAchievement);
    // Must run before registration, since the registry copies the table as it stands.
    tov::gameservice::fillMultiplayerEntries(table);
    tov::bridge::registerTable(kBridge.name, table, tovIOSGameCenterInit,
                               tovIOSGameCenterTerminate);
}
