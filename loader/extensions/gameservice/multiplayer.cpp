// The game service extension's multiplayer half: players' activity, matchmaking by request and
// on the service's screens, the current match with its events and data, invitations and voice
// chat. Answers and match events arrive on the UI thread and are posted to the game; what a
// posted payload owns (id texts, received bytes, objects handed over) travels in a parcel that
// the event's completion frees.
#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "callbacks/callbacks.h"
#include "config/config.h"
#include "error/error.h"
#include "extensions/gameservice/gameservice.h"
#include "host/gameservice/gameservice.h"
#include "thread/run_on_os.h"
#include "thread/thread.h"

namespace {

using namespace tov::gameservice;
namespace service = tov::host::gameservice;

// The configuration key that multiplayerInit reads once; its integer value selects one of the
// three invitation rules below, and the default is kInviteClosesScreen when the key is missing.
const char kKeyInviteCancelsMatchmaking[] = "IOSGameCenterInviteCancelsMatchmaking";

// What an accepted invitation does to matchmaking that is under way.
enum : int32_t {
    // With this rule, an accepted invitation leaves any showing service screen and any matchmaking
    // request as they are.
    kInviteLeavesMatchmaking = 0,
    // With this rule, a showing service screen is dismissed with result 1 and a cancelled error is
    // recorded, but matchmaking by request goes on.
    kInviteClosesScreen = 1,
    // This rule also dismisses a showing screen, because inviteAccepted tests for any rule other
    // than 0. It then runs cancelMatchmaking, which drops the pending find, create and add
    // callbacks and cancels the service's matchmaking.
    kInviteCancelsMatchmaking = 2,
};

// makeCurrent registers the game's match callbacks under kFirstMatchEvent + i, in the order
// matchFailed, connectionFailed, playerStateChanged, dataReceived. So the id MATCH_FAILED+1
// receives connectionFailed, and +3 receives dataReceived.
constexpr int32_t kFirstMatchEvent = TOV_GAMECENTER_CALLBACK_MATCH_FAILED;
constexpr int32_t kMatchEventCount = 4;

// Set to 1 only by createMatch after its callback is registered. It is cleared by matchFound's
// completion, by a parcel marked endsMatchmaking, by cancelMatchmaking, and at init and terminate.
// matchmakerScreen and createMatch refuse while it is nonzero.
std::atomic<uint8_t> g_matchmakingPending{0};
// Read once at init: the invitation handler runs on the UI thread, where a missing key would
// leave the Config module's error for an unrelated request to pick up.
std::atomic<int32_t> g_inviteRule{kInviteClosesScreen};

// The current match and the match callbacks that will be registered for it, with the thread
// they belong to (captured when the game asked, as the match arrives outside any request).
struct Current {
    std::mutex mutex;
    // Holds one reference, taken in makeCurrent and given back by leave when the match is replaced
    // or forgotten.
    service::Match *match = nullptr;
    // Copied from the game's record by storeMatchCallbacks, which stores all four functions or
    // none of them. The four are registered only when a match becomes current.
    tovIOSGameCenterMatchCallbacks callbacks{};
    // The thread that will run the four match callbacks.
    _tovThread *owner = nullptr;
    // Written under the mutex by sendToMatch after every send, so it goes back to kErrorNone after
    // a send that succeeds.
    int32_t sendError = 0; // the service's error of the last refused send
};

// A function-local static, built on first use; C++ makes that first construction thread-safe,
// whichever thread calls first.
Current &current() {
    static Current c;
    return c;
}

// A shorthand that puts code in the extension's error slot. Callers then return their own failure
// value.
void fail(int32_t code) {
    recordError(code);
}

// The thread a game callback registered now belongs to: the caller, or the thread whose
// request the UI thread is serving.
_tovThread *requester() {
    // Yields null on a thread that has no loader thread record, such as the UI thread while it
    // runs another thread's runOnUI work; the caller recorded by runOnOS is used in that case.
    if (_tovThread *thread = tovThreadGetCurrent_internal())
        return thread;
    return tov::thread::runOnOSCaller();
}

// Only a pending id is unregistered, so this can be called for an id that has nothing registered.
void unregister(int32_t callbackId) {
    if (isPending(callbackId))
        tovEdkCallbacksUnRegister(kBridge.id, kBridge.callbackCount, callbackId, nullptr, nullptr);
}

// The current match with a reference for the caller, or null.
service::Match *takeCurrent() {
    // The retain happens under the same lock that reads c.match. Otherwise makeCurrent or
    // forgetCurrent on the UI thread could release the match between the read and the retain. The
    // caller owns the returned reference and must release it.
    Current &c = current();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.match)
        service::retain(c.match);
    return c.match;
}

// Compares pointers only. A null match is never current, even while no match is stored.
bool isCurrent(service::Match *match) {
    Current &c = current();
    std::lock_guard<std::mutex> lock(c.mutex);
    return match && c.match == match;
}

// A record that lacks any of the four functions is refused, and the callbacks stored earlier stay
// unchanged. The owner thread is captured now, because the match arrives later on the UI thread,
// outside any request.
bool storeMatchCallbacks(const tovIOSGameCenterMatchCallbacks *callbacks) {
    if (!callbacks || !callbacks->matchFailed || !callbacks->connectionFailed ||
        !callbacks->playerStateChanged || !callbacks->dataReceived)
        return false;
    Current &c = current();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.callbacks = *callbacks;
    c.owner = requester();
    return true;
}

// Parcels: what a posted payload owns, kept by number until its completion runs (once, whether
// the event reached the game or was dropped). Those still waiting when the extension ends are
// freed then.
struct Parcel {
    // Each block is freed with tovEdkFreeOS when the parcel is unpacked.
    std::vector<void *> blocks; // from the extension's OS allocator
    // Holds one reference, released on unpacking unless the game's invitation record sets
    // keepInvite.
    service::Invite *invite = nullptr;
    // Holds one reference per player, released on unpacking unless the record sets keepPlayers.
    std::vector<service::Player *> players;
    // When set, unpacking clears g_matchmakingPending, so the flag falls once the player-id answer
    // has been delivered or dropped.
    bool endsMatchmaking = false;
};

struct Parcels {
    std::mutex mutex;
    // Starts at 1 and grows by one per post. The number travels to the completion as its user-data
    // pointer.
    uint64_t next = 1;
    std::map<uint64_t, Parcel> live;
};

Parcels &parcels() {
    static Parcels p;
    return p;
}

// Frees a parcel; an invitation record the game received says what it keeps.
void unpack(Parcel &parcel, const tovIOSGameCenterInvite *kept) {
    // Each block is freed whatever kept says. Only the invitation and the players can be kept by
    // the game.
    for (void *block : parcel.blocks)
        tovEdkFreeOS(block);
    if (parcel.invite && !(kept && kept->keepInvite))
        service::release(parcel.invite);
    if (!(kept && kept->keepPlayers))
        for (service::Player *p : parcel.players)
            service::release(p);
    if (parcel.endsMatchmaking)
        g_matchmakingPending.store(0);
}

// This is the completion of every parcel post. Its last argument is the parcel number passed as
// completionUserData.
void parcelDelivered(uint32_t, int32_t callbackId, void *systemData, void *, int32_t,
                     void *number) {
    Parcel parcel;
    {
        Parcels &p = parcels();
        std::lock_guard<std::mutex> lock(p.mutex);
        // The pointer is turned back into the number given out by postWithParcel.
        auto found = p.live.find(reinterpret_cast<uintptr_t>(number));
        if (found == p.live.end())
            return; // freed when the extension ended
        // The parcel is moved out under the lock and unpacked after it. Release and free calls
        // then run without holding the parcels mutex.
        parcel = std::move(found->second);
        p.live.erase(found);
    }
    // Only the invitation callback's system data is read as an invitation record. For any other
    // id, kept is null, so everything the parcel holds is released.
    unpack(parcel, callbackId == TOV_GAMECENTER_CALLBACK_INVITE
                       ? static_cast<const tovIOSGameCenterInvite *>(systemData)
                       : nullptr);
}

template <typename Payload>
void postWithParcel(int32_t callbackId, Payload &payload, Parcel parcel, bool oneShot) {
    uint64_t number;
    {
        Parcels &p = parcels();
        std::lock_guard<std::mutex> lock(p.mutex);
        number = p.next++;
        p.live.emplace(number, std::move(parcel));
    }
    tov::bridge::PostOptions options;
    options.oneShot = oneShot;
    options.completion = parcelDelivered;
    options.completionUserData = reinterpret_cast<void *>(static_cast<uintptr_t>(number));
    // oneShot is passed through. Answers pass true, while event streams such as received data and
    // invitations pass false so the game's callback stays registered.
    tov::bridge::post(kBridge, callbackId, payload, options); // the completion unpacks it
}

// Swapping under the lock empties the live map in one step, and the parcels are unpacked outside
// it. A completion that runs later finds no number and returns early.
void dropParcels() {
    std::map<uint64_t, Parcel> left;
    {
        Parcels &p = parcels();
        std::lock_guard<std::mutex> lock(p.mutex);
        left.swap(p.live);
    }
    for (auto &entry : left)
        unpack(entry.second, nullptr);
}

// The completion of matchFound's answer. It clears the flag once that answer was delivered or
// dropped.
void endMatchmaking(uint32_t, int32_t, void *, void *, int32_t, void *) {
    g_matchmakingPending.store(0);
}

// Posts a one-shot record that holds only the code. An optional completion runs after delivery.
void postError(int32_t callbackId, int32_t code, tovEdkCompletionFn completion = nullptr) {
    tovIOSGameCenterErrorInfo info{code};
    tov::bridge::PostOptions options;
    options.oneShot = true;
    options.completion = completion;
    tov::bridge::post(kBridge, callbackId, info, options);
}

// Callback 2: the player ids found for a hosted match, or the error (never recorded).
void postPlayerIds(int32_t serviceError, const std::vector<std::string> &ids) {
    // With no registered find-players callback, nothing is allocated or posted.
    if (!isPending(TOV_GAMECENTER_CALLBACK_FIND_PLAYERS))
        return;
    tovIOSGameCenterPlayerIDsInfo info{};
    Parcel parcel;
    parcel.endsMatchmaking = true;
    // record is false, so the service's error goes only into the payload, as the header comment
    // notes.
    info.error = mappedError(serviceError, false);
    if (serviceError == service::kErrorNone && !ids.empty()) {
        // The id count is capped to what info.count, an int32_t, can hold.
        const size_t count = ids.size() < INT32_MAX ? ids.size() : INT32_MAX;
        info.ids = static_cast<char **>(tovEdkMallocOS(count * sizeof(char *), 0));
        if (!info.ids) {
            info.error = TOV_GAMECENTER_ERR_DEVICE;
        } else {
            parcel.blocks.push_back(info.ids);
            // If an allocation fails midway, info.count holds the ids copied so far and the error
            // reads device. For example, with 3 ids and the third allocation failing, the game
            // gets count 2 and TOV_GAMECENTER_ERR_DEVICE. The blocks already made are still freed
            // with the parcel.
            for (size_t i = 0; i < count; ++i) {
                auto *text = static_cast<char *>(tovEdkMallocOS(TOV_GAMECENTER_TEXT_SIZE, 0));
                if (!text) {
                    info.error = TOV_GAMECENTER_ERR_DEVICE;
                    break;
                }
                copyIdText(text, ids[i].c_str());
                parcel.blocks.push_back(text);
                info.ids[info.count++] = text;
            }
        }
    }
    postWithParcel(TOV_GAMECENTER_CALLBACK_FIND_PLAYERS, info, std::move(parcel), true);
}

// The match's events (UI thread). Only the current match's events reach the game.
void postPlayerValue(int32_t callbackId, const std::string &player, int32_t value) {
    // A fixed-size record that owns nothing, so it is posted without a parcel and with default
    // options.
    tovIOSGameCenterPlayerStateInfo info{};
    copyIdText(info.playerID, player.c_str());
    info.value = value;
    tov::bridge::post(kBridge, callbackId, info);
}

void dataReceived(service::Match *match, const std::string &player,
                  const std::vector<uint8_t> &data) {
    // Nothing is copied for data nobody receives; data that a length cannot describe is
    // dropped.
    if (!isCurrent(match) || !isPending(TOV_GAMECENTER_CALLBACK_DATA_RECEIVED) ||
        data.size() > static_cast<size_t>(INT32_MAX))
        return;
    tovIOSGameCenterDataReceived info{};
    copyIdText(info.playerID, player.c_str());
    Parcel parcel;
    // Empty data is posted with a null pointer and a length of 0.
    if (!data.empty()) {
        void *bytes = tovEdkMallocOS(data.size(), 0);
        // When the copy cannot be allocated, the event is dropped without any error.
        if (!bytes)
            return;
        std::memcpy(bytes, data.data(), data.size());
        parcel.blocks.push_back(bytes);
        info.data = bytes;
        info.length = static_cast<int32_t>(data.size());
    }
    // Not one-shot: the game's data callback stays registered for the following packets.
    postWithParcel(TOV_GAMECENTER_CALLBACK_DATA_RECEIVED, info, std::move(parcel), false);
}

// Each handler captures the raw match pointer and checks isCurrent before posting. Events from a
// match that makeCurrent or forgetCurrent has replaced therefore reach no one.
service::MatchDelegate delegateFor(service::Match *match) {
    service::MatchDelegate d;
    d.received = [match](const std::string &player, const std::vector<uint8_t> &data) {
        dataReceived(match, player, data);
    };
    d.stateChanged = [match](const std::string &player, int32_t state) {
        if (!isCurrent(match))
            return;
        // Only the service's connected and disconnected values are passed through unchanged. Any
        // other state becomes TOV_GAMECENTER_PLAYER_STATE_UNKNOWN.
        const int32_t mappedState =
            state == service::kPlayerStateConnected || state == service::kPlayerStateDisconnected
                ? state
                : TOV_GAMECENTER_PLAYER_STATE_UNKNOWN;
        postPlayerValue(TOV_GAMECENTER_CALLBACK_PLAYER_STATE, player, mappedState);
    };
    // The value posted is the mapped error, which is not recorded because the event arrives
    // outside any request.
    d.connectionFailed = [match](const std::string &player, int32_t error) {
        if (isCurrent(match))
            postPlayerValue(TOV_GAMECENTER_CALLBACK_CONNECTION_FAILED, player,
                            mappedError(error, false));
    };
    d.failed = [match](int32_t error) {
        if (!isCurrent(match))
            return;
        tovIOSGameCenterErrorInfo info{mappedError(error, false)};
        tov::bridge::post(kBridge, TOV_GAMECENTER_CALLBACK_MATCH_FAILED, info);
    };
    return d;
}

// Unregisters the four consecutive match event ids; ids with nothing pending are skipped.
void unregisterMatchEvents() {
    for (int32_t i = 0; i < kMatchEventCount; ++i)
        unregister(kFirstMatchEvent + i);
}

// Leaves a match that is no longer current: its events stop and the service forgets it.
void leave(service::Match *match) {
    // The delegate is cleared before the disconnect, so no event from this match is handled while
    // it is being left. The release then gives back the reference held as current.
    if (!match)
        return;
    service::setDelegate(match, {});
    service::disconnect(match);
    service::release(match);
}

// A found match becomes the current one, with the stored callbacks registered for its events.
// A match it replaces is left: its events would be indistinguishable from the new match's.
void makeCurrent(service::Match *match) {
    // The retain is the reference c.match will hold. The delegate is set before the match is
    // published as current.
    service::retain(match);
    service::setDelegate(match, delegateFor(match));
    Current &c = current();
    service::Match *old;
    tovIOSGameCenterMatchCallbacks callbacks;
    _tovThread *owner;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        old = c.match;
        c.match = match;
        callbacks = c.callbacks;
        owner = c.owner;
    }
    // The old registrations go first, so each match event id is registered only for the new match.
    unregisterMatchEvents();
    leave(old);
    const tovIOSGameCenterCallback functions[kMatchEventCount] = {
        callbacks.matchFailed, callbacks.connectionFailed, callbacks.playerStateChanged,
        callbacks.dataReceived};
    // Registered for owner, the thread captured when the game asked, not for the UI thread that is
    // running this.
    for (int32_t i = 0; i < kMatchEventCount; ++i)
        tovCallbacksRegisterThread(kBridge.id, kBridge.callbackCount, kFirstMatchEvent + i,
                                   reinterpret_cast<void *>(functions[i]), nullptr, 0, owner);
}

// The stored callbacks and owner are kept, so a later match reuses them only after
// storeMatchCallbacks runs again.
void forgetCurrent() {
    Current &c = current();
    service::Match *old;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        old = c.match;
        c.match = nullptr;
    }
    unregisterMatchEvents();
    leave(old);
}

// Builds the service's request from the game's record; false (code 1) for a bad one.
bool buildRequest(const tovIOSGameCenterMatchRequest *record, service::MatchRequest *out) {
    // A null record records code 1. Counts are copied without checks here; callers that find
    // players check them with countsValid.
    if (!record) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return false;
    }
    out->minPlayers = record->minPlayers;
    out->maxPlayers = record->maxPlayers;
    out->playerGroup = record->playerGroup;
    out->hasAttributes = record->hasAttributes != 0;
    // Attributes are read only when the record says it has them; otherwise they are 0.
    out->playerAttributes = record->hasAttributes ? record->playerAttributes : 0;
    // Cleared because out may hold invitees from an earlier build.
    out->playersToInvite.clear();
    // A null list or a count of 0 means no invitees. With a list, a negative count fails. For
    // example, a count of 2 with the list {"a", null} fails at i = 1 with code 1.
    if (record->inviteCount != 0 && record->playersToInvite) {
        if (record->inviteCount < 0) {
            fail(TOV_GAMECENTER_ERR_PARAM);
            return false;
        }
        for (int32_t i = 0; i < record->inviteCount; ++i) {
            if (!record->playersToInvite[i]) {
                fail(TOV_GAMECENTER_ERR_PARAM);
                return false;
            }
            out->playersToInvite.emplace_back(record->playersToInvite[i]);
        }
    }
    return true;
}

// Entries that find players need at least two players and a maximum not below the minimum.
bool countsValid(const tovIOSGameCenterMatchRequest &record) {
    // For example, 2 and 4 pass, while 1 and 4 fail, and so do 3 and 2.
    return record.minPlayers > 1 && record.maxPlayers >= record.minPlayers;
}

// Unregistering first makes any answer that arrives later fail its isPending check and post
// nothing.
void cancelMatchmaking() {
    unregister(TOV_GAMECENTER_CALLBACK_FIND_PLAYERS);
    unregister(TOV_GAMECENTER_CALLBACK_CREATE_MATCH);
    unregister(TOV_GAMECENTER_CALLBACK_ADD_PLAYERS);
    service::cancelMatchmaking();
    g_matchmakingPending.store(0);
}

// An invitation accepted in the service's interface (UI thread).
void inviteAccepted(service::Invite *invite, const std::vector<service::Player *> &players) {
    // Read once per invitation. The rule was loaded at init so that no Config error is left on the
    // UI thread.
    const int32_t rule = g_inviteRule.load();
    if (rule != kInviteLeavesMatchmaking && screenShowing()) {
        // The result is set to 1 before the dismissal, so the thread waiting in
        // runMatchmakingScreen reads a failure.
        setScreenResult(1);
        service::dismissScreen();
        recordAnswerError(TOV_GAMECENTER_ERR_CANCELLED);
    }
    if (rule == kInviteCancelsMatchmaking)
        cancelMatchmaking();
    // Nothing is handed over when nobody receives it.
    if (!isPending(TOV_GAMECENTER_CALLBACK_INVITE) || players.size() > INT32_MAX)
        return;
    tovIOSGameCenterInvite record{};
    copyIdText(record.inviterID, service::inviter(invite).c_str());
    record.hosted = service::isHosted(invite) ? 1 : 0;
    Parcel parcel;
    if (!players.empty()) {
        record.players = static_cast<void **>(tovEdkMallocOS(players.size() * sizeof(void *), 0));
        // The allocation comes before any retain, so this early return holds no references.
        if (!record.players)
            return;
        parcel.blocks.push_back(record.players);
        for (service::Player *p : players) {
            service::retain(p);
            parcel.players.push_back(p);
            record.players[record.count++] = p;
        }
    }
    // The invitation is retained for the game. The completion releases it unless the game's record
    // sets keepInvite, and then tovIOSGameCenterReleaseInvite_wrap gives it back.
    service::retain(invite);
    parcel.invite = invite;
    record.invite = invite;
    // Not one-shot: the handler stays registered for later invitations.
    postWithParcel(TOV_GAMECENTER_CALLBACK_INVITE, record, std::move(parcel), false);
}

// The delegate of a matchmaking screen (UI thread): how the screen ended sets its result.
service::MatchmakerDelegate matchmakerDelegate() {
    // Found players or a found match set result 0, while failure or cancellation sets 1. The
    // waiting thread reads the result only after the screen has closed.
    service::MatchmakerDelegate d;
    d.foundPlayers = [](std::vector<std::string> ids) {
        postPlayerIds(service::kErrorNone, ids);
        setScreenResult(0);
    };
    d.foundMatch = [](service::Match *match) {
        makeCurrent(match);
        setScreenResult(0);
    };
    d.failed = [](int32_t error) {
        // The mapped error is recorded in the error slot, and the screen's result reads as a
        // failure.
        mappedError(error, true);
        setScreenResult(1);
    };
    d.cancelled = [] {
        recordAnswerError(TOV_GAMECENTER_ERR_CANCELLED);
        setScreenResult(1);
    };
    return d;
}

// Shows a screen made by show on the UI thread and waits for it to close; its result.
template <typename Show> int32_t runMatchmakingScreen(Show show) {
    // Preset to 1, so a screen that closes without any delegate answer reports a failure.
    setScreenResult(1);
    const bool shown = tov::bridge::runOnUI([&show] { return show(); });
    if (!shown) {
        screenClosed(); // nothing will close a screen that never opened
        fail(TOV_GAMECENTER_ERR_DEVICE);
        return 1;
    }
    // screenClosed is given to show as the screen's close handler. Its clearing of the flag ends
    // this wait.
    waitForScreen();
    return screenResult();
}

// The checks run in order: arguments, sign-in (1001), matchmaking in progress, counts, the
// request, then the screen flag. Each failure returns 1 with its code recorded. After the flag is
// claimed, every failure path calls screenClosed to clear it.
int32_t matchmakerScreen(tovIOSGameCenterMatchRequest *request, bool hosted,
                         const tovIOSGameCenterMatchCallbacks *callbacks,
                         tovIOSGameCenterCallback callback) {
    if (!request || (hosted ? !callback : !callbacks)) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return 1;
    }
    // The hosted flag is written back into the game's own record.
    request->hosted = hosted ? 1 : 0;
    if (!requireSignedIn())
        return 1;
    if (g_matchmakingPending.load()) {
        fail(TOV_GAMECENTER_ERR_MATCHMAKING_IN_PROGRESS);
        return 1;
    }
    service::MatchRequest built;
    if (!countsValid(*request)) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return 1;
    }
    if (!buildRequest(request, &built))
        return 1;
    if (!claimScreen()) {
        fail(TOV_GAMECENTER_ERR_GUI_INTERRUPTED);
        return 1;
    }
    if (hosted) {
        if (tovEdkCallbacksRegister(
                kBridge.id, kBridge.callbackCount, TOV_GAMECENTER_CALLBACK_FIND_PLAYERS,
                reinterpret_cast<void *>(callback), nullptr, 1) != TOV_RESULT_SUCCESS) {
            screenClosed();
            return 1;
        }
    } else if (!storeMatchCallbacks(callbacks)) {
        screenClosed();
        fail(TOV_GAMECENTER_ERR_PARAM);
        return 1;
    }
    const service::ScreenOrientation orientation = screenOrientation();
    const int32_t result = runMatchmakingScreen([&built, hosted, &orientation] {
        return service::showMatchmaker(tovEdkGetUIViewController(), orientation, built, hosted,
                                       matchmakerDelegate(), screenClosed);
    });
    // A hosted screen that failed or was cancelled will post no ids, so its callback is dropped.
    // On success, postPlayerIds has already posted it as one-shot.
    if (result != 0 && hosted)
        unregister(TOV_GAMECENTER_CALLBACK_FIND_PLAYERS);
    return result;
}

// The answer of a programmatic match request (UI thread).
void matchFound(int32_t error, service::Match *match) {
    if (!isPending(TOV_GAMECENTER_CALLBACK_CREATE_MATCH))
        return;
    int32_t code;
    if (match && error == service::kErrorNone) {
        makeCurrent(match);
        code = TOV_GAMECENTER_ERR_NONE;
    } else if (error == service::kErrorCancelled) {
        code = TOV_GAMECENTER_ERR_CANCELLED;
    } else if (error != service::kErrorNone) {
        code = mappedError(error, true);
    } else {
        code = TOV_GAMECENTER_ERR_DEVICE;
        recordAnswerError(code);
    }
    postError(TOV_GAMECENTER_CALLBACK_CREATE_MATCH, code, endMatchmaking);
}

// claimRequest either starts the request or gives the entry's result, which is a refusal or a
// cancellation. The answer records its mapped error and reports an activity of 0 on error.
tovResult queryPlayersActivity(void *callback, int32_t group, void *userData) {
    tovResult result;
    if (claimRequest(TOV_GAMECENTER_CALLBACK_PLAYERS_ACTIVITY, callback, userData, &result) !=
        Request::Start)
        return result;
    service::queryActivity(group, [](int32_t error, int32_t activity) {
        if (!isPending(TOV_GAMECENTER_CALLBACK_PLAYERS_ACTIVITY))
            return;
        tovIOSGameCenterActivityInfo info{};
        info.error = mappedError(error, true);
        info.activity = error == service::kErrorNone ? activity : 0;
        tov::bridge::PostOptions options;
        options.oneShot = true;
        tov::bridge::post(kBridge, TOV_GAMECENTER_CALLBACK_PLAYERS_ACTIVITY, info, options);
    });
    return TOV_RESULT_SUCCESS;
}

tovResult findPlayersForHostedRequest(const tovIOSGameCenterMatchRequest *request, void *callback,
                                      void *userData) {
    if (!requireSignedIn())
        return TOV_RESULT_ERROR;
    const int32_t id = TOV_GAMECENTER_CALLBACK_FIND_PLAYERS;
    service::MatchRequest built;
    // The request is checked only when the claim will start it, that is, nothing is pending and a
    // callback is given. Otherwise claimRequest decides the result without a request.
    if (!isPending(id) && callback) {
        if (!request || !countsValid(*request)) {
            fail(TOV_GAMECENTER_ERR_PARAM);
            return TOV_RESULT_ERROR;
        }
        if (!buildRequest(request, &built))
            return TOV_RESULT_ERROR;
    }
    tovResult result;
    if (claimRequest(id, callback, userData, &result) != Request::Start)
        return result;
    // The service's answer goes straight to postPlayerIds, which posts it one-shot to the game.
    service::findPlayersForHostedRequest(built, postPlayerIds);
    return TOV_RESULT_SUCCESS;
}

tovResult createMatch(const tovIOSGameCenterMatchRequest *request, void *callback,
                      const tovIOSGameCenterMatchCallbacks *callbacks) {
    if (g_matchmakingPending.load()) {
        fail(TOV_GAMECENTER_ERR_MATCHMAKING_IN_PROGRESS);
        return TOV_RESULT_ERROR;
    }
    service::MatchRequest built;
    // The callbacks are stored here but registered only when matchFound makes the match current.
    if (!callback || !request || !storeMatchCallbacks(callbacks)) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return TOV_RESULT_ERROR;
    }
    if (!buildRequest(request, &built))
        return TOV_RESULT_ERROR;
    if (tovEdkCallbacksRegister(kBridge.id, kBridge.callbackCount,
                                TOV_GAMECENTER_CALLBACK_CREATE_MATCH, callback, nullptr,
                                1) != TOV_RESULT_SUCCESS)
        return TOV_RESULT_ERROR;
    // The flag is set only after registration succeeded, so a refused registration leaves
    // matchmaking free.
    g_matchmakingPending.store(1);
    service::findMatch(built, matchFound);
    return TOV_RESULT_SUCCESS;
}

tovResult addPlayersToMatch(const tovIOSGameCenterMatchRequest *request, void *callback,
                            void *userData) {
    if (!requireSignedIn())
        return TOV_RESULT_ERROR;
    // The reference taken here is held until the release below, on every path.
    service::Match *match = takeCurrent();
    if (!match) {
        fail(TOV_GAMECENTER_ERR_NO_MATCH);
        return TOV_RESULT_ERROR;
    }
    const int32_t id = TOV_GAMECENTER_CALLBACK_ADD_PLAYERS;
    service::MatchRequest built;
    tovResult result = TOV_RESULT_ERROR;
    // The request is built only when the claim will start it. A bad request leaves result as an
    // error, with code 1 recorded by buildRequest.
    if ((isPending(id) || !callback || buildRequest(request, &built)) &&
        claimRequest(id, callback, userData, &result) == Request::Start) {
        service::addPlayers(match, built, [](int32_t error) {
            if (isPending(TOV_GAMECENTER_CALLBACK_ADD_PLAYERS))
                postError(TOV_GAMECENTER_CALLBACK_ADD_PLAYERS, mappedError(error, true));
        });
        result = TOV_RESULT_SUCCESS;
    }
    service::release(match);
    return result;
}

// The current match with a reference for the caller, after the checks of the entries that
// need one (1001, 14); null when they fail.
service::Match *requireMatch() {
    if (!requireSignedIn())
        return nullptr;
    service::Match *match = takeCurrent();
    if (!match)
        fail(TOV_GAMECENTER_ERR_NO_MATCH);
    return match;
}

// Only reports whether the checks passed. The reference taken by requireMatch is returned straight
// away.
bool hasMatch() {
    service::Match *match = requireMatch();
    service::release(match);
    return match != nullptr;
}

tovResult matchDisconnect() {
    if (!hasMatch())
        return TOV_RESULT_ERROR;
    // Unregisters the match events, clears the delegate, disconnects and releases the match.
    forgetCurrent();
    return TOV_RESULT_SUCCESS;
}

// Sends through send(match, reliable, &error) for the send entries; a refused send is reported
// by the result alone and its error kept.
template <typename Send> tovResult sendToMatch(service::Match *match, int32_t mode, Send send) {
    int32_t error = service::kErrorNone;
    const bool sent = send(match, mode != TOV_GAMECENTER_SEND_UNRELIABLE, &error);
    service::release(match);
    Current &c = current();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.sendError = sent ? service::kErrorNone : error;
    return sent ? TOV_RESULT_SUCCESS : TOV_RESULT_ERROR;
}

// The voice state is posted as the service gives it, with no mapping and no match check.
void voicePlayerStateChanged(const std::string &player, int32_t state) {
    postPlayerValue(TOV_GAMECENTER_CALLBACK_VOICE_PLAYER_STATE, player, state);
}

tovIOSGameCenterVoiceChat *openChannel(const char *name) {
    service::Match *match = requireMatch();
    if (!match)
        return nullptr;
    // Null and empty names are refused after requireMatch, so the match reference is given back
    // first.
    if (!name || !*name) {
        service::release(match);
        fail(TOV_GAMECENTER_ERR_PARAM);
        return nullptr;
    }
    // Audio input is enabled before the channel is made.
    tovEdkIPhoneSetAudioInputEnabled();
    service::VoiceChat *chat = service::voiceChat(match, name);
    service::release(match);
    auto *handle = chat ? static_cast<tovIOSGameCenterVoiceChat *>(
                              tovEdkMallocOS(sizeof(tovIOSGameCenterVoiceChat), 0))
                        : nullptr;
    if (!handle) {
        service::release(chat);
        fail(TOV_GAMECENTER_ERR_DEVICE);
        return nullptr;
    }
    // Zeroing leaves started at 0, matching a chat that has not been started.
    std::memset(handle, 0, sizeof *handle);
    handle->chat = chat;
    // Set only once the handle exists. closeChannel clears it before the release.
    service::setPlayerStateHandler(chat, voicePlayerStateChanged);
    return handle;
}

tovResult closeChannel(tovIOSGameCenterVoiceChat *handle) {
    // A current match is still required to close a channel. Afterwards the handle is freed and
    // must not be used.
    if (!hasMatch())
        return TOV_RESULT_ERROR;
    if (!handle) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return TOV_RESULT_ERROR;
    }
    auto *chat = static_cast<service::VoiceChat *>(handle->chat);
    service::setPlayerStateHandler(chat, nullptr);
    service::release(chat);
    tovEdkFreeOS(handle);
    return TOV_RESULT_SUCCESS;
}

service::VoiceChat *chatOf(tovIOSGameCenterVoiceChat *handle) {
    return static_cast<service::VoiceChat *>(handle->chat);
}

// A null handle gives 0 and an unknown property gives -1, both with code 1. Volume maps 0..1 onto
// 0..255 by truncation; for example, 0.5 gives 127.
int32_t voiceGetInt(tovIOSGameCenterVoiceChat *handle, int32_t property) {
    if (!handle) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return 0;
    }
    switch (property) {
    case TOV_GAMECENTER_VOICE_CHAT_STARTED:
        return handle->started ? 1 : 0;
    case TOV_GAMECENTER_VOICE_CHAT_ACTIVE:
        return service::isActive(chatOf(handle)) ? 1 : 0;
    case TOV_GAMECENTER_VOICE_CHAT_VOLUME:
        return static_cast<int32_t>(service::volume(chatOf(handle)) * 255.0f);
    default:
        fail(TOV_GAMECENTER_ERR_PARAM);
        return -1;
    }
}

// Started calls start or stop only when the value changes, so setting 5 on a started chat does
// nothing. Volume divides by 255; for example, 255 gives 1.0 and 51 gives 0.2.
tovResult voiceSetInt(tovIOSGameCenterVoiceChat *handle, int32_t property, int32_t value) {
    if (!handle) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return TOV_RESULT_ERROR;
    }
    switch (property) {
    case TOV_GAMECENTER_VOICE_CHAT_STARTED: {
        const uint8_t started = value != 0 ? 1 : 0;
        if (started != handle->started) {
            handle->started = started;
            if (started)
                service::start(chatOf(handle));
            else
                service::stop(chatOf(handle));
        }
        return TOV_RESULT_SUCCESS;
    }
    case TOV_GAMECENTER_VOICE_CHAT_ACTIVE:
        service::setActive(chatOf(handle), value != 0);
        return TOV_RESULT_SUCCESS;
    case TOV_GAMECENTER_VOICE_CHAT_VOLUME:
        service::setVolume(chatOf(handle), static_cast<float>(value) / 255.0f);
        return TOV_RESULT_SUCCESS;
    default:
        fail(TOV_GAMECENTER_ERR_PARAM);
        return TOV_RESULT_ERROR;
    }
}

} // namespace

// Each _wrap entry runs its work on the UI thread through runOnUI and returns what that work
// returns. The entries without _wrap run on the calling thread.
extern "C" tovResult tovIOSGameCenterQueryPlayersActivity_wrap(tovIOSGameCenterCallback callback,
                                                               int32_t playerGroup,
                                                               void *userData) noexcept {
    return tov::bridge::runOnUI([=] {
        return queryPlayersActivity(reinterpret_cast<void *>(callback), playerGroup, userData);
    });
}

extern "C" tovResult
tovIOSGameCenterSetInviteHandler_wrap(tovIOSGameCenterCallback callback) noexcept {
    // Each claim that starts installs inviteAccepted as the service's invitation handler.
    return tov::bridge::runOnUI([=] {
        tovResult result;
        if (claimRequest(TOV_GAMECENTER_CALLBACK_INVITE, reinterpret_cast<void *>(callback),
                         nullptr, &result) != Request::Start)
            return result;
        service::setInviteHandler(inviteAccepted);
        return TOV_RESULT_SUCCESS;
    });
}

extern "C" tovResult
tovIOSGameCenterMatchmakerFindPlayersForHostedRequest_wrap(tovIOSGameCenterMatchRequest *request,
                                                           tovIOSGameCenterCallback callback,
                                                           void *userData) noexcept {
    return tov::bridge::runOnUI([=] {
        return findPlayersForHostedRequest(request, reinterpret_cast<void *>(callback), userData);
    });
}

// Blocks the calling thread until the screen is closed, then returns 0 on success and 1 otherwise.
extern "C" int32_t
tovIOSGameCenterMatchmakerGUI(tovIOSGameCenterMatchRequest *request,
                              const tovIOSGameCenterMatchCallbacks *callbacks) noexcept {
    return matchmakerScreen(request, false, callbacks, nullptr);
}

extern "C" int32_t tovIOSGameCenterMatchmakerHostedGUI(tovIOSGameCenterMatchRequest *request,
                                                       tovIOSGameCenterCallback callback) noexcept {
    return matchmakerScreen(request, true, nullptr, callback);
}

// 1 only when the invitation was accepted; every failure (a bad argument included) gives 0.
extern "C" int32_t
tovIOSGameCenterInviteAcceptGUI(void *invite,
                                const tovIOSGameCenterMatchCallbacks *callbacks) noexcept {
    // No sign-in or matchmaking check is made here; only the arguments and the screen flag are
    // checked.
    if (!invite || !callbacks) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return 0;
    }
    if (!claimScreen()) {
        fail(TOV_GAMECENTER_ERR_GUI_INTERRUPTED);
        return 0;
    }
    if (!storeMatchCallbacks(callbacks)) {
        screenClosed();
        fail(TOV_GAMECENTER_ERR_PARAM);
        return 0;
    }
    auto *accepted = static_cast<service::Invite *>(invite);
    const service::ScreenOrientation orientation = screenOrientation();
    const int32_t result = runMatchmakingScreen([accepted, &orientation] {
        return service::showInvite(tovEdkGetUIViewController(), orientation, accepted,
                                   matchmakerDelegate(), screenClosed);
    });
    // The screen's result of 0 becomes 1, and any other result becomes 0.
    return result == 0 ? 1 : 0;
}

extern "C" tovResult tovIOSGameCenterReleaseInvite_wrap(void *invite) noexcept {
    if (!invite) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return TOV_RESULT_ERROR;
    }
    // The release runs on the UI thread. Success is returned without waiting on its outcome.
    tov::bridge::runOnUI([=] { service::release(static_cast<service::Invite *>(invite)); });
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovIOSGameCenterMatchmakerCreateMatch_wrap(
    const tovIOSGameCenterMatchRequest *request, tovIOSGameCenterCallback callback,
    const tovIOSGameCenterMatchCallbacks *callbacks) noexcept {
    return tov::bridge::runOnUI(
        [=] { return createMatch(request, reinterpret_cast<void *>(callback), callbacks); });
}

extern "C" tovResult
tovIOSGameCenterMatchmakerAddPlayersToMatch_wrap(const tovIOSGameCenterMatchRequest *request,
                                                 tovIOSGameCenterCallback callback,
                                                 void *userData) noexcept {
    return tov::bridge::runOnUI(
        [=] { return addPlayersToMatch(request, reinterpret_cast<void *>(callback), userData); });
}

// Runs on the UI thread, like the answers whose callbacks it unregisters.
extern "C" void tovIOSGameCenterCancelMatchmaking_wrap(void) noexcept {
    tov::bridge::runOnUI([] { cancelMatchmaking(); });
}

extern "C" tovResult tovIOSGameCenterMatchDisconnect_wrap(void) noexcept {
    return tov::bridge::runOnUI([] { return matchDisconnect(); });
}

// Only the expected player count is served. Any other property gives -1 with code 1, and a missing
// match also gives -1.
extern "C" int32_t tovIOSGameCenterMatchGetInt(int32_t property) noexcept {
    service::Match *match = requireMatch();
    if (!match)
        return -1;
    int32_t result = -1;
    if (property == TOV_GAMECENTER_MATCH_EXPECTED_PLAYER_COUNT)
        result = service::expectedPlayerCount(match);
    else
        fail(TOV_GAMECENTER_ERR_PARAM);
    service::release(match);
    return result;
}

// Copies at most count ids, skipping null buffers, and returns the total number, capped at
// INT32_MAX. For example, with 5 ids and count 3, three buffers are filled and 5 is returned.
extern "C" int32_t tovIOSGameCenterGetPlayerIDsInMatch(char **buffers, int32_t count) noexcept {
    service::Match *match = requireMatch();
    if (!match)
        return -1;
    const std::vector<std::string> ids = service::playerIds(match);
    service::release(match);
    if (buffers && count > 0)
        for (size_t i = 0; i < ids.size() && i < static_cast<size_t>(count); ++i)
            if (buffers[i])
                copyIdText(buffers[i], ids[i].c_str());
    return ids.size() < INT32_MAX ? static_cast<int32_t>(ids.size()) : INT32_MAX;
}

extern "C" tovResult tovIOSGameCenterSendDataToPlayers(const char **ids, int32_t count,
                                                       const void *data, int32_t length,
                                                       int32_t mode) noexcept {
    service::Match *match = requireMatch();
    if (!match)
        return TOV_RESULT_ERROR;
    std::vector<std::string> players;
    // The ids are copied into strings before the send. A null id at any index stops the loop and
    // fails with code 1.
    bool valid = ids && count > 0 && data && length > 0;
    for (int32_t i = 0; valid && i < count; ++i) {
        valid = ids[i] != nullptr;
        if (valid)
            players.emplace_back(ids[i]);
    }
    if (!valid) {
        service::release(match);
        fail(TOV_GAMECENTER_ERR_PARAM);
        return TOV_RESULT_ERROR;
    }
    return sendToMatch(match, mode, [&](service::Match *m, bool reliable, int32_t *error) {
        return service::sendData(m, players, data, static_cast<size_t>(length), reliable, error);
    });
}

extern "C" tovResult tovIOSGameCenterSendDataToAllPlayers(const void *data, int32_t length,
                                                          int32_t mode) noexcept {
    service::Match *match = requireMatch();
    if (!match)
        return TOV_RESULT_ERROR;
    // An empty or null payload is refused after requireMatch, so the reference is returned before
    // failing.
    if (!data || length <= 0) {
        service::release(match);
        fail(TOV_GAMECENTER_ERR_PARAM);
        return TOV_RESULT_ERROR;
    }
    return sendToMatch(match, mode, [&](service::Match *m, bool reliable, int32_t *error) {
        return service::sendDataToAll(m, data, static_cast<size_t>(length), reliable, error);
    });
}

extern "C" uint8_t tovGameCentreVoiceChatIsAllowed_wrap(void) noexcept {
    return tov::bridge::runOnUI(
        [] { return static_cast<uint8_t>(service::voiceChatAllowed() ? 1 : 0); });
}

// Unlike most entries, this claim runs on the calling thread. It only registers the callback that
// voicePlayerStateChanged posts to.
extern "C" tovResult
tovIOSGameCenterSetVoiceChatUpdateHandler(tovIOSGameCenterCallback callback) noexcept {
    tovResult result;
    if (claimRequest(TOV_GAMECENTER_CALLBACK_VOICE_PLAYER_STATE, reinterpret_cast<void *>(callback),
                     nullptr, &result) != Request::Start)
        return result;
    return TOV_RESULT_SUCCESS;
}

extern "C" tovIOSGameCenterVoiceChat *
tovIOSGameCenterVoiceChatOpenChannel_wrap(const char *name) noexcept {
    return tov::bridge::runOnUI([=] { return openChannel(name); });
}

extern "C" tovResult
tovIOSGameCenterVoiceChatCloseChannel_wrap(tovIOSGameCenterVoiceChat *handle) noexcept {
    return tov::bridge::runOnUI([=] { return closeChannel(handle); });
}

extern "C" int32_t tovIOSGameCenterVoiceChatGetInt_wrap(tovIOSGameCenterVoiceChat *handle,
                                                        int32_t property) noexcept {
    return tov::bridge::runOnUI([=] { return voiceGetInt(handle, property); });
}

extern "C" tovResult tovIOSGameCenterVoiceChatSetInt_wrap(tovIOSGameCenterVoiceChat *handle,
                                                          int32_t property,
                                                          int32_t value) noexcept {
    return tov::bridge::runOnUI([=] { return voiceSetInt(handle, property, value); });
}

extern "C" tovResult tovIOSGameCenterVoiceChatSetMute_wrap(tovIOSGameCenterVoiceChat *handle,
                                                           const char *playerID,
                                                           uint8_t mute) noexcept {
    // The player id is copied into a std::string, and the lambda captures it by value.
    if (!handle || !playerID) {
        fail(TOV_GAMECENTER_ERR_PARAM);
        return TOV_RESULT_ERROR;
    }
    const std::string player = playerID;
    tov::bridge::runOnUI([=] { service::setMute(chatOf(handle), player, mute != 0); });
    return TOV_RESULT_SUCCESS;
}

namespace tov::gameservice {

// Clears the matchmaking flag and loads the invitation rule.
void multiplayerInit() noexcept {
    g_matchmakingPending.store(0);
    // A missing key gives the default without leaving an error behind.
    tovInternalCallBegin();
    g_inviteRule.store(tovConfigGet(kKeyInviteCancelsMatchmaking, kInviteClosesScreen));
    tovInternalCallEnd();
}

// The invitation handler is removed first, so inviteAccepted can add no parcel after dropParcels
// empties the map. Then the match is left, waiting parcels are freed and the stored state is
// reset.
void multiplayerTerminate() noexcept {
    service::setInviteHandler(nullptr);
    forgetCurrent();
    dropParcels();
    g_matchmakingPending.store(0);
    Current &c = current();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.callbacks = {};
    c.owner = nullptr;
    c.sendError = 0;
}

// The indices are fixed slots in the kEntryCount (48) table, of which 47 is the last; slots not
// written here are left as they are.
void fillMultiplayerEntries(tovWord *table) noexcept {
    using tov::bridge::entry;
    table[7] = entry(tovIOSGameCenterQueryPlayersActivity_wrap);
    table[8] = entry(tovIOSGameCenterSetInviteHandler_wrap);
    table[9] = entry(tovIOSGameCenterMatchmakerFindPlayersForHostedRequest_wrap);
    table[10] = entry(tovIOSGameCenterMatchmakerGUI);
    table[11] = entry(tovIOSGameCenterMatchmakerHostedGUI);
    table[12] = entry(tovIOSGameCenterInviteAcceptGUI);
    table[13] = entry(tovIOSGameCenterReleaseInvite_wrap);
    table[14] = entry(tovIOSGameCenterMatchmakerCreateMatch_wrap);
    table[15] = entry(tovIOSGameCenterMatchmakerAddPlayersToMatch_wrap);
    table[16] = entry(tovIOSGameCenterCancelMatchmaking_wrap);
    table[17] = entry(tovIOSGameCenterMatchDisconnect_wrap);
    table[18] = entry(tovIOSGameCenterMatchGetInt);
    table[21] = entry(tovIOSGameCenterGetPlayerIDsInMatch);
    table[24] = entry(tovIOSGameCenterSendDataToPlayers);
    table[25] = entry(tovIOSGameCenterSendDataToAllPlayers);
    table[41] = entry(tovGameCentreVoiceChatIsAllowed_wrap);
    table[42] = entry(tovIOSGameCenterSetVoiceChatUpdateHandler);
    table[43] = entry(tovIOSGameCenterVoiceChatOpenChannel_wrap);
    table[44] = entry(tovIOSGameCenterVoiceChatCloseChannel_wrap);
    table[45] = entry(tovIOSGameCenterVoiceChatGetInt_wrap);
    table[46] = entry(tovIOSGameCenterVoiceChatSetInt_wrap);
    table[47] = entry(tovIOSGameCenterVoiceChatSetMute_wrap);
}

} // namespace tov::gameservice
