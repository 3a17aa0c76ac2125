// The audio session shared by the loader's sound parts: the category, mixing with other
// applications, the speaker override, activation, input availability, and the notices of
// interruptions and route changes. This system has no session of its own; the host keeps the
// state so that the loader's choices can be seen, and tests script the notices and failures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tov::host::audio::session {

// Four-character codes of the categories.
constexpr uint32_t fourCc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 |
           static_cast<uint32_t>(c) << 8 | static_cast<uint32_t>(d);
}
constexpr uint32_t kCategoryMediaPlayback = fourCc('m', 'e', 'd', 'i');
constexpr uint32_t kCategoryAmbient = fourCc('a', 'm', 'b', 'i');
constexpr uint32_t kCategorySoloAmbient = fourCc('s', 'o', 'l', 'o');
constexpr uint32_t kCategoryPlayAndRecord = fourCc('p', 'l', 'a', 'r');

// Interruption states and the route-change reason that asks for the session to be set again.
constexpr int32_t kInterruptionEnded = 0;
constexpr int32_t kInterruptionBegan = 1;
constexpr int32_t kRouteNoSuitableRoute = 7;

struct Listeners {
    void (*interruption)(int32_t state);
    void (*routeChange)(int32_t reason);
};

// Installs the listeners; they run on the UI run loop. False when already initialised.
bool initialize(const Listeners &listeners) noexcept;
// Removes the listeners; the session may be initialised again.
void finish() noexcept;
// Each returns true on success.
bool getCategory(uint32_t *category) noexcept;
bool setCategory(uint32_t category) noexcept;
bool getMixWithOthers(int32_t *mix) noexcept;
bool setMixWithOthers(int32_t mix) noexcept;
bool getSpeakerOverride(int32_t *speaker) noexcept;
bool setSpeakerOverride(int32_t speaker) noexcept;
// The current route's name ("Speaker" unless scripted).
bool getRoute(char *out, size_t size) noexcept;
bool inputAvailable(int32_t *available) noexcept;
bool setActive(bool active) noexcept;
// Playback state of the system music player: 0 stopped, 1 playing, 2 paused, 3 interrupted,
// 4 seeking forward, 5 seeking backward.
int32_t musicPlaybackState() noexcept;

// What the session holds, and the scripted behaviour, for tests.
struct State {
    bool initialised;
    bool active;
    uint32_t category;
    int32_t mixWithOthers;
    int32_t speakerOverride;
    int32_t categorySets; // successful setCategory calls
    int32_t activations;  // setActive(true) attempts
    int32_t inputAvailable;
    int32_t musicState;
    int32_t failActivations; // the next this many setActive calls fail
    bool failCategory;       // setCategory fails
    char route[32];
};
State &state() noexcept;
// Back to a fresh, uninitialised session with the route "Speaker".
void reset() noexcept;
// Posts a notice to the UI run loop as the system would.
void raiseInterruption(int32_t state) noexcept;
void raiseRouteChange(int32_t reason) noexcept;
// Calls the listener on the calling thread (for tests without a run loop).
void deliverInterruption(int32_t state) noexcept;
void deliverRouteChange(int32_t reason) noexcept;

} // namespace tov::host::audio::session
