// The rewarded-video extension with zones: one object collects the zone ids until the network is
// started and is the network's delegate; its events are posted to the game with copies of the
// texts they carry. Every entry runs its body on the UI thread.
#include "extensions/rewardedvideo_a/rewardedvideo_a.h"

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "extensions/adkit/adkit.h"
#include "host/adnetwork/adnetwork.h"

namespace {

using namespace tov::rewardedvideo_a;
namespace ad = tov::host::adnetwork;
using tov::adkit::payloadText;

struct VideoAds {
    std::vector<std::string> zones;
};
// Created by init, released by terminate; its zones are used on the UI thread only.
std::atomic<VideoAds *> g_object{nullptr};

void onEvent(const ad::Event &event) {
    if (!g_object)
        return;
    switch (event.kind) {
    case ad::EventKind::Availability: {
        const tovAdColonyAvailableResult result{event.flag ? 0 : 1, payloadText(event.unit)};
        tov::bridge::post(kBridge, TOV_ADCOLONY_CALLBACK_AVAILABLE, result);
        return;
    }
    case ad::EventKind::Reward: {
        const tovAdColonyRewardResult result{event.flag ? 0 : 1, payloadText(event.currency),
                                             payloadText(event.unit), event.amount};
        tov::bridge::post(kBridge, TOV_ADCOLONY_CALLBACK_REWARD, result);
        return;
    }
    case ad::EventKind::Started: {
        const tovAdColonyStartEndResult result{1, 1, payloadText(event.unit)};
        tov::bridge::post(kBridge, TOV_ADCOLONY_CALLBACK_START_END, result);
        return;
    }
    case ad::EventKind::Finished: {
        // The ad may have turned the interface; bring it back in line with the device first.
        ad::attemptRotationToDeviceOrientation();
        const tovAdColonyStartEndResult result{0, static_cast<uint8_t>(event.flag ? 1 : 0),
                                               payloadText(event.unit)};
        tov::bridge::post(kBridge, TOV_ADCOLONY_CALLBACK_START_END, result);
        return;
    }
    default:
        return;
    }
}

template <typename F> auto onUI(F f) {
    return tov::bridge::runOnUI(f);
}

const tov::bridge::StaticRegistration g_registration{tovAdColonyRegisterExt};

} // namespace

extern "C" void tovAdColonyAddZone(const char *zone) noexcept {
    onUI([zone] {
        if (VideoAds *object = g_object.load(); zone && object)
            object->zones.emplace_back(zone);
    });
}

extern "C" void tovAdColonyStart(const char *appId, const char *) noexcept {
    onUI([appId] {
        // The zones as they are now: one added later never reaches the network.
        if (VideoAds *object = g_object.load())
            ad::configure(appId, object->zones, true);
    });
}

extern "C" int32_t tovAdColonyGetZoneStatus(const char *zone) noexcept {
    return onUI([zone] {
        const int32_t status = ad::zoneStatus(zone);
        // A code the game does not know (also a negative one) is reported as the last one.
        return status >= 0 && status <= kMaxZoneStatus ? status : kMaxZoneStatus;
    });
}

extern "C" void tovAdColonyCancelAd(void) noexcept {
    onUI([] { ad::cancelAd(); });
}

extern "C" void tovAdColonyPlayVideo(const char *zone) noexcept {
    onUI([zone] { ad::play(zone, false, false, false); });
}

extern "C" void tovAdColonyPlayVideoV4V(const char *zone, uint8_t prePopup,
                                        uint8_t postPopup) noexcept {
    onUI([=] { ad::play(zone, true, prePopup == 1, postPopup == 1); });
}

extern "C" tovResult tovAdColonyAvailableRegCB(tovCallbackFn function) noexcept {
    return tov::adkit::registerOnUI(kBridge, TOV_ADCOLONY_CALLBACK_AVAILABLE, function);
}

extern "C" tovResult tovAdColonyRewardRegCB(tovCallbackFn function) noexcept {
    return tov::adkit::registerOnUI(kBridge, TOV_ADCOLONY_CALLBACK_REWARD, function);
}

extern "C" tovResult tovAdColonyStartEndRegCB(tovCallbackFn function) noexcept {
    return tov::adkit::registerOnUI(kBridge, TOV_ADCOLONY_CALLBACK_START_END, function);
}

extern "C" tovResult tovAdColonyAvailableUnRegCB(tovCallbackFn function) noexcept {
    return tov::adkit::unregisterOnUI(kBridge, TOV_ADCOLONY_CALLBACK_AVAILABLE, function);
}

extern "C" tovResult tovAdColonyRewardUnRegCB(tovCallbackFn function) noexcept {
    return tov::adkit::unregisterOnUI(kBridge, TOV_ADCOLONY_CALLBACK_REWARD, function);
}

extern "C" tovResult tovAdColonyStartEndUnRegCB(tovCallbackFn function) noexcept {
    return tov::adkit::unregisterOnUI(kBridge, TOV_ADCOLONY_CALLBACK_START_END, function);
}

extern "C" int32_t tovAdColonyInit(void) noexcept {
    if (!g_object.load())
        g_object.store(new (std::nothrow) VideoAds);
    if (!g_object.load())
        return 1;
    ad::setListener(ad::Network::VideoA, onEvent);
    return 0;
}

extern "C" void tovAdColonyTerminate(void) noexcept {
    // No entry runs any more; an event still on its way only sees that the object is gone.
    ad::setListener(ad::Network::VideoA, nullptr);
    delete g_object.exchange(nullptr);
}

extern "C" void tovAdColonyRegisterExt(void) noexcept {
    using tov::bridge::entry;
    const tovWord table[] = {
        entry(tovAdColonyAddZone),        entry(tovAdColonyStart),
        entry(tovAdColonyGetZoneStatus),  entry(tovAdColonyCancelAd),
        entry(tovAdColonyPlayVideo),      entry(tovAdColonyPlayVideoV4V),
        entry(tovAdColonyAvailableRegCB), entry(tovAdColonyRewardRegCB),
        entry(tovAdColonyStartEndRegCB),  entry(tovAdColonyAvailableUnRegCB),
        entry(tovAdColonyRewardUnRegCB),  entry(tovAdColonyStartEndUnRegCB),
    };
    tov::bridge::registerTable(kBridge.name, table, tovAdColonyInit, tovAdColonyTerminate);
}
