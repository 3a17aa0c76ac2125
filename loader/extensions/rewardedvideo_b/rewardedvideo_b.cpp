// The rewarded-video extension with modal and incentivised ads: the play entries run on the UI
// thread, every other entry calls the network on the calling thread. The delegate turns the
// network's events into callbacks, each posted only while the game has a registration for it.
#include "extensions/rewardedvideo_b/rewardedvideo_b.h"

#include <atomic>

#include "host/adnetwork/adnetwork.h"
#include "qa/qa.h"

namespace {

using namespace tov::rewardedvideo_b;
namespace ad = tov::host::adnetwork;

// Buffer size for the version text with its terminator, so at most 63 characters reach the game.
constexpr size_t kVersionLength = 64;

// Whether the delegate exists (between init and terminate).
std::atomic<bool> g_delegate{false};

// Posts an event only when the game holds a registration for callbackId under this bridge;
// otherwise the event is dropped without a post.
void postIfRegistered(int32_t callbackId, const void *payload, uint32_t size) {
    if (!tovEdkCallbacksIsRegistered(kBridge.id, callbackId, nullptr))
        return;
    tov::bridge::postBytes(kBridge, callbackId, payload, size, {});
}

// The delegate (UI thread).
void onEvent(const ad::Event &event) {
    // Events that arrive before init sets the flag or after terminate clears it are ignored, so no
    // callback is posted outside that window.
    if (!g_delegate.load())
        return;
    switch (event.kind) {
    case ad::EventKind::MoviePlayed: {
        // The C payload takes the play times as given and narrows playedInFull to a byte: 1 for a
        // full viewing, 0 otherwise.
        const tovVungleMoviePlayedData played{event.movie.start, event.movie.total,
                                              event.movie.viewed,
                                              static_cast<uint8_t>(event.movie.playedInFull)};
        return postIfRegistered(TOV_VUNGLE_CALLBACK_MOVIE_PLAYED, &played, sizeof played);
    }
    case ad::EventKind::StatusChanged: {
        const tovVungleStatusData status{event.status.adsCached, event.status.adsNotViewed,
                                         event.status.code};
        return postIfRegistered(TOV_VUNGLE_CALLBACK_STATUS, &status, sizeof status);
    }
    case ad::EventKind::Dismissed:
        // The four appear and disappear events carry no payload: a null pointer with size 0.
        return postIfRegistered(TOV_VUNGLE_CALLBACK_AD_DISAPPEARED, nullptr, 0);
    case ad::EventKind::WillPresent:
        return postIfRegistered(TOV_VUNGLE_CALLBACK_AD_WILL_APPEAR, nullptr, 0);
    case ad::EventKind::StoreDidDisappear:
        return postIfRegistered(TOV_VUNGLE_CALLBACK_STORE_DISAPPEARED, nullptr, 0);
    case ad::EventKind::StoreWillAppear:
        return postIfRegistered(TOV_VUNGLE_CALLBACK_STORE_WILL_APPEAR, nullptr, 0);
    // Any other kind of network event has no callback here and is dropped.
    default:
        return;
    }
}

// Built during static initialisation and handed this extension's register-ext entry.
const tov::bridge::StaticRegistration g_registration{tovVungleRegisterExt};

} // namespace

// A null pointer leaves nothing written; otherwise the struct gets the network's defaults, with
// the location flag as 1 or 0.
extern "C" void tovVungleDefaultUserData(tovVungleUserData *userData) noexcept {
    if (!userData)
        return;
    const ad::UserData defaults = ad::defaultUserData();
    *userData = {defaults.age, defaults.gender, defaults.orientation,
                 static_cast<uint8_t>(defaults.locationEnabled ? 1 : 0)};
}

extern "C" tovResult tovVungleRegister(int32_t callbackId, tovCallbackFn function,
                                       void *userData) noexcept {
    // The callback travels as a plain pointer with its userData; the result is whatever the
    // bridge's registerCallback reports.
    return tov::bridge::registerCallback(kBridge, callbackId, reinterpret_cast<void *>(function),
                                         userData);
}

extern "C" tovResult tovVungleUnRegister(int32_t callbackId, tovCallbackFn function) noexcept {
    return tov::bridge::unregisterCallback(kBridge, callbackId, reinterpret_cast<void *>(function));
}

extern "C" void tovVungleStart(const char *appId) noexcept {
    // A null app id starts nothing; otherwise the network starts without user data.
    if (appId)
        ad::start(appId, nullptr);
}

extern "C" void tovVungleStartWithUserData(const char *appId,
                                           const tovVungleUserData *userData) noexcept {
    // Both pointers must be non-null, or the call does nothing.
    if (!appId || !userData)
        return;
    // Begins from the network's defaults and overrides only age, gender, orientation and location,
    // so any other field keeps its default. Location counts as on for any non-zero byte.
    ad::UserData data = ad::defaultUserData();
    data.age = userData->age;
    data.gender = userData->gender;
    data.orientation = userData->adOrientation;
    data.locationEnabled = userData->locationEnabled != 0;
    ad::start(appId, &data);
}

extern "C" void tovVungleGetCurrentStatusData(tovVungleStatusData *status) noexcept {
    // A null pointer leaves nothing written; otherwise the current status is copied field by
    // field.
    if (!status)
        return;
    const ad::Status current = ad::currentStatus();
    *status = {current.adsCached, current.adsNotViewed, current.code};
}

extern "C" uint8_t tovVungleIsRunning(void) noexcept {
    return ad::isRunning() ? 1 : 0;
}

extern "C" void tovVunglePrintCacheFiles(void) noexcept {
    ad::printCacheFiles();
}

extern "C" void tovVunglePrintDeviceSettings(void) noexcept {
    ad::printDeviceSettings();
}

extern "C" const char *tovVungleGetVersionString(void) noexcept {
    // Each thread keeps its own copy, so a text one thread holds is never rewritten by another.
    thread_local char version[kVersionLength];
    // Copies at most 63 characters and always terminates: a 70-character text yields its first 63,
    // a 10-character text all 10. Each call rewrites this thread's buffer, so an earlier pointer
    // from the same thread then shows the newer text.
    const std::string text = ad::versionString();
    const size_t length = text.size() < kVersionLength ? text.size() : kVersionLength - 1;
    QaMemcpy(version, text.c_str(), length);
    version[length] = '\0';
    return version;
}

extern "C" uint8_t tovVungleIsAdAvailable(void) noexcept {
    return ad::isAdAvailable() ? 1 : 0;
}

extern "C" void tovVunglePlayModalAd(uint8_t animated, uint8_t showCloseButton) noexcept {
    // Playing runs on the UI thread; the flags are captured by value and become booleans there.
    tov::bridge::runOnUI([=] { ad::playModal(animated != 0, showCloseButton != 0); });
}

extern "C" void tovVunglePlayIncentivizedAd(uint8_t animated, uint8_t showCloseButton,
                                            const char *userTag) noexcept {
    // Captures the tag pointer itself, not a copy of its text, together with the two flags.
    tov::bridge::runOnUI(
        [=] { ad::playIncentivized(animated != 0, showCloseButton != 0, userTag); });
}

extern "C" int32_t tovVungleGetCacheSize(void) noexcept {
    return ad::cacheSize();
}

extern "C" void tovVungleSetCacheSize(int32_t size) noexcept {
    // The size passes through unchanged; no range is checked here.
    ad::setCacheSize(size);
}

extern "C" void tovVungleSetLogToStdout(uint8_t on) noexcept {
    ad::setLogToStdout(on != 0);
}

extern "C" void tovVungleSetSoundEnabled(uint8_t on) noexcept {
    ad::setSoundEnabled(on != 0);
}

extern "C" void tovVungleSetMuteIfMusicIsPlaying(uint8_t on) noexcept {
    ad::setMuteIfMusicIsPlaying(on != 0);
}

extern "C" uint8_t tovVungleSetCustomCountDownText(const char *text) noexcept {
    // A null text returns 0 without reaching the network; otherwise the byte reports whether the
    // network accepted the text.
    if (!text)
        return 0;
    return ad::setCustomCountDownText(text) ? 1 : 0;
}

extern "C" void tovVungleSetAlertBoxSettings(const char *title, const char *body,
                                             const char *leftButtonTitle,
                                             const char *rightButtonTitle) noexcept {
    // All four texts are required; if any is null the settings stay as they were.
    if (!title || !body || !leftButtonTitle || !rightButtonTitle)
        return;
    ad::setAlertBox(title, body, leftButtonTitle, rightButtonTitle);
}

extern "C" void tovVungleSetAllowAutoRotate(uint8_t on) noexcept {
    ad::setAllowAutoRotate(on != 0);
}

extern "C" void tovVungleSetBackButtonEnabled(uint8_t) noexcept {}

extern "C" int32_t tovVungleInit(void) noexcept {
    // exchange returns the previous flag, so only the first init after a terminate installs the
    // listener; repeated inits return 0 without installing it again.
    if (!g_delegate.exchange(true))
        ad::setListener(ad::Network::VideoB, onEvent);
    return 0;
}

extern "C" void tovVungleTerminate(void) noexcept {
    // Stops the network and removes the listener before clearing the flag, which lets a later init
    // install the listener anew.
    ad::stop();
    ad::setListener(ad::Network::VideoB, nullptr);
    g_delegate.store(false);
}

extern "C" void tovVungleRegisterExt(void) noexcept {
    using tov::bridge::entry;
    // Each entry is listed once and handed, with init and terminate, to the bridge under the
    // extension's name.
    const tovWord table[] = {
        entry(tovVungleDefaultUserData),
        entry(tovVungleRegister),
        entry(tovVungleUnRegister),
        entry(tovVungleStart),
        entry(tovVungleStartWithUserData),
        entry(tovVungleGetCurrentStatusData),
        entry(tovVungleIsRunning),
        entry(tovVunglePrintCacheFiles),
        entry(tovVunglePrintDeviceSettings),
        entry(tovVungleGetVersionString),
        entry(tovVungleIsAdAvailable),
        entry(tovVunglePlayModalAd),
        entry(tovVunglePlayIncentivizedAd),
        entry(tovVungleGetCacheSize),
        entry(tovVungleSetCacheSize),
        entry(tovVungleSetLogToStdout),
        entry(tovVungleSetSoundEnabled),
        entry(tovVungleSetMuteIfMusicIsPlaying),
        entry(tovVungleSetCustomCountDownText),
        entry(tovVungleSetAlertBoxSettings),
        entry(tovVungleSetAllowAutoRotate),
        entry(tovVungleSetBackButtonEnabled),
    };
    tov::bridge::registerTable(kBridge.name, table, tovVungleInit, tovVungleTerminate);
}
