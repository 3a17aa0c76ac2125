// The sound recording extension: properties, start and stop on the UI thread, the loss of the
// input, and the delivery of recorded blocks to the game's callback.
#include "soundrecord/soundrecord.h"

#include <algorithm>
#include <new>

#include "error/error.h"
#include "host/audio/session.h"
#include "sound/sound.h"
#include "stackswitch/stackswitch.h"
#include "tov/tov_config.h"
#include "tov/tov_edk.h"

namespace {

using tov::soundrecord::kExtensionId;
using W = tovWord;

constexpr char kExtensionName[] = "tovSoundRecord";
constexpr char kGroup[] = "TOV";
constexpr char kKeyStopSynchronously[] = "IOSSoundStopRecordingSynchronously";
constexpr int32_t kPriority = 1;
// The resampler's step is the input rate over the wanted rate in units of kFractionOne. For
// example, 48000 in with 24000 wanted gives 48000 * 4096 / 24000 = 8192.
constexpr int32_t kFractionOne = 4096;

// Init publishes this with release and globals() reads it with acquire. It is null before Init and
// after Terminate, so every entry point checks it first.
std::atomic<tovSoundRecordGlobals *> g_globals{nullptr};
// Handed to the stack-switch layer while the game's callback runs.
char g_callbackToken;

void setError(int32_t code) {
    tovEdkErrorSet(kExtensionId, code, kPriority);
}

// The block lives on this stack frame and is valid only for the call. Stack switching is turned
// off with the token around the game's callback and turned back on with nullptr afterwards.
void callGame(tovSoundRecordGlobals &g, int16_t *samples, int32_t count, int32_t status) {
    tovSoundRecordBlock block{samples, count, status};
    tovStackSwitchDisable(&g_callbackToken);
    g.callback(&block, g.userData);
    tovStackSwitchDisable(nullptr);
}

// Takes twelve words because that is how tovEdkThreadRunOnOS calls it. Only the first two, the
// callback and user data packed by tovSoundRecordStart_wrap, are used.
W startOnUi(W callback, W userData, W, W, W, W, W, W, W, W, W, W) {
    return static_cast<W>(tovSoundRecordStart(reinterpret_cast<tovSoundRecordCallback>(callback),
                                              reinterpret_cast<void *>(userData)));
}

W stopOnUi(W, W, W, W, W, W, W, W, W, W, W, W) {
    return static_cast<W>(tovSoundRecordStop());
}

} // namespace

namespace tov::soundrecord {

tovSoundRecordGlobals *globals() noexcept {
    return g_globals.load(std::memory_order_acquire);
}

// Stops only when globals exist and a recording is on. The stop goes through the wrapper inside an
// internal-call bracket, so it still runs on the UI thread.
void stopIfRecording() noexcept {
    tovSoundRecordGlobals *g = globals();
    if (!g || !g->recording.load())
        return;
    tovInternalCallBegin();
    tovSoundRecordStop_wrap();
    tovInternalCallEnd();
}

} // namespace tov::soundrecord

// The table's order is the extension's entry order. The hook stored last lets Restart_real in the
// sound module reach tovSoundRecordInputLost once the recorder extension is initialised.
extern "C" void tovSoundRecordRegisterExt() noexcept {
    const tovWord table[TOV_SOUNDRECORD_ENTRY_COUNT] = {
        reinterpret_cast<tovWord>(tovSoundRecordGetErrorString),
        reinterpret_cast<tovWord>(tovSoundRecordGetError),
        reinterpret_cast<tovWord>(tovSoundRecordGetInt),
        reinterpret_cast<tovWord>(tovSoundRecordSetInt),
        reinterpret_cast<tovWord>(tovSoundRecordStart_wrap),
        reinterpret_cast<tovWord>(tovSoundRecordStop_wrap),
    };
    const uint32_t flags[TOV_SOUNDRECORD_ENTRY_COUNT] = {};
    tovExtRegister(kExtensionName, table, static_cast<int32_t>(sizeof table), flags,
                   tovSoundRecordInit, tovSoundRecordTerminate,
                   static_cast<int32_t>(sizeof(tovSoundRecordGlobals)));
    tov::sound::environment().recordInputLost.store(tovSoundRecordInputLost);
}

// Returns 1 when the EDK has no globals block, otherwise constructs the globals in place in that
// block. A missing or unreadable config key means an asynchronous stop. The pointer is published
// only after every field is set.
extern "C" int32_t tovSoundRecordInit() noexcept {
    void *block = tovEdkGlobalsGet(kExtensionId);
    if (!block)
        return 1;
    auto *g = new (block) tovSoundRecordGlobals{};
    g->sampleRate = tov::soundrecord::kDefaultRate;
    g->volume = tov::soundrecord::kFullVolume;
    g->stereo = 0;
    int32_t synchronous = 0;
    if (tovConfigGetInt(kGroup, kKeyStopSynchronously, &synchronous) != TOV_RESULT_SUCCESS)
        synchronous = 0;
    tov::soundrecord::setStopSynchronously(synchronous != 0);
    g_globals.store(g, std::memory_order_release);
    return 0;
}

// Any recording is stopped while the globals are still reachable, then they are withdrawn.
extern "C" void tovSoundRecordTerminate() noexcept {
    tov::soundrecord::stopIfRecording();
    g_globals.store(nullptr, std::memory_order_release);
}

extern "C" const char *tovSoundRecordGetErrorString() noexcept {
    return nullptr;
}

extern "C" int32_t tovSoundRecordGetError() noexcept {
    return tovEdkErrorGet(kExtensionId);
}

// Returns -1 both when the extension is not initialised and for an unknown property, setting
// BAD_ARGUMENT each time.
extern "C" int32_t tovSoundRecordGetInt(int32_t property) noexcept {
    tovSoundRecordGlobals *g = tov::soundrecord::globals();
    if (!g) {
        setError(TOV_SOUNDRECORD_ERROR_BAD_ARGUMENT);
        return -1;
    }
    switch (property) {
    case TOV_SOUNDRECORD_PROP_RECORDING:
        return g->recording.load() ? 1 : 0;
    case TOV_SOUNDRECORD_PROP_VOLUME:
        return g->volume;
    case TOV_SOUNDRECORD_PROP_STEREO:
        return g->stereo;
    case TOV_SOUNDRECORD_PROP_SAMPLE_RATE:
        return g->sampleRate;
    case TOV_SOUNDRECORD_PROP_INPUT_AVAILABLE:
        return tovAudioInputIsAvailable();
    default:
        setError(TOV_SOUNDRECORD_ERROR_BAD_ARGUMENT);
        return -1;
    }
}

// Properties change only while not recording. Volume and sample rate are stored as given; the
// volume is held to 0..256 later, when blocks are scaled.
extern "C" int32_t tovSoundRecordSetInt(int32_t property, int32_t value) noexcept {
    tovSoundRecordGlobals *g = tov::soundrecord::globals();
    if (!g) {
        setError(TOV_SOUNDRECORD_ERROR_BAD_ARGUMENT);
        return TOV_RESULT_ERROR;
    }
    if (g->recording.load()) {
        setError(TOV_SOUNDRECORD_ERROR_STATE);
        return TOV_RESULT_ERROR;
    }
    switch (property) {
    case TOV_SOUNDRECORD_PROP_VOLUME:
        g->volume = value;
        return TOV_RESULT_SUCCESS;
    case TOV_SOUNDRECORD_PROP_STEREO:
        g->stereo = value ? 1 : 0;
        return TOV_RESULT_SUCCESS;
    case TOV_SOUNDRECORD_PROP_SAMPLE_RATE:
        g->sampleRate = value;
        return TOV_RESULT_SUCCESS;
    default:
        setError(TOV_SOUNDRECORD_ERROR_BAD_ARGUMENT);
        return TOV_RESULT_ERROR;
    }
}

extern "C" tovResult tovSoundRecordStart_wrap(tovSoundRecordCallback callback,
                                              void *userData) noexcept {
    return static_cast<tovResult>(tovEdkThreadRunOnOS(reinterpret_cast<void *>(&startOnUi), 2,
                                                      reinterpret_cast<W>(callback),
                                                      reinterpret_cast<W>(userData)));
}

extern "C" tovResult tovSoundRecordStop_wrap() noexcept {
    return static_cast<tovResult>(tovEdkThreadRunOnOS(reinterpret_cast<void *>(&stopOnUi), 0));
}

// Checks run in order: input, state, callback. The flag is set only after the platform start
// returns 0, and with release, so the data side sees the callback and user data set before it.
extern "C" tovResult tovSoundRecordStart(tovSoundRecordCallback callback, void *userData) noexcept {
    tovSoundRecordGlobals *g = tov::soundrecord::globals();
    if (!g)
        return TOV_RESULT_ERROR;
    if (!tovAudioInputIsAvailable()) {
        setError(TOV_SOUNDRECORD_ERROR_NO_INPUT);
        return TOV_RESULT_ERROR;
    }
    if (g->recording.load()) {
        setError(TOV_SOUNDRECORD_ERROR_STATE);
        return TOV_RESULT_ERROR;
    }
    if (!callback) {
        setError(TOV_SOUNDRECORD_ERROR_BAD_ARGUMENT);
        return TOV_RESULT_ERROR;
    }
    // A new recording starts clean: nothing carried over from the last one.
    g->scaling.fraction = 0;
    g->scaling.carry = 0;
    g->scaling.carried = 0;
    g->pendingValid = 0;
    g->callback = callback;
    g->userData = userData;
    if (tovSoundRecordStart_platform())
        return TOV_RESULT_ERROR;
    g->recording.store(1, std::memory_order_release);
    return TOV_RESULT_SUCCESS;
}

// The flag is cleared before the platform stop, and success is reported whatever that stop does.
extern "C" tovResult tovSoundRecordStop() noexcept {
    tovSoundRecordGlobals *g = tov::soundrecord::globals();
    if (!g)
        return TOV_RESULT_ERROR;
    if (!tovAudioInputIsAvailable()) {
        setError(TOV_SOUNDRECORD_ERROR_NO_INPUT);
        return TOV_RESULT_ERROR;
    }
    if (!g->recording.load()) {
        setError(TOV_SOUNDRECORD_ERROR_STATE);
        return TOV_RESULT_ERROR;
    }
    g->recording.store(0);
    tovSoundRecordStop_platform();
    return TOV_RESULT_SUCCESS;
}

// Reached through the environment hook. Clearing audioInputWanted keeps the next session start
// from asking for the play-and-record category. The game hears of the loss once, with null
// samples, a count of 0 and the INPUT_LOST status.
extern "C" void tovSoundRecordInputLost() noexcept {
    tovSoundRecordGlobals *g = tov::soundrecord::globals();
    if (!g || !g->recording.load() || !g->callback)
        return;
    g_tovSoundGlobals.audioInputWanted.store(0);
    g->recording.store(0);
    tov::soundrecord::disposeInput();
    callGame(*g, nullptr, 0, TOV_SOUNDRECORD_STATUS_INPUT_LOST);
}

// Blocks at the wanted rate go to the game untouched when scale is 0 or the volume is full.
// Anything else is resampled and scaled in pieces of kPieceValues values. Count is in frames,
// since the end lies count * perFrame values on.
extern "C" void tovSoundRecordGotData(const int16_t *samples, int32_t count, int32_t, int32_t rate,
                                      int32_t scale) noexcept {
    tovSoundRecordGlobals *g = tov::soundrecord::globals();
    if (!g || !g->callback || !samples || count <= 0)
        return;
    if (rate == g->sampleRate && (scale == 0 || g->volume == tov::soundrecord::kFullVolume)) {
        callGame(*g, const_cast<int16_t *>(samples), count, TOV_SOUNDRECORD_STATUS_DATA);
        return;
    }
    const int32_t perFrame = g->stereo ? 2 : 1;
    tovResampleState &s = g->scaling;
    s.position = samples;
    s.loopStart = samples;
    s.end = samples + static_cast<int64_t>(count) * perFrame;
    s.repeatsLeft = 0;
    // A sample rate of 0 or below, or a step that comes out at 0 or below, falls back to
    // kFractionOne.
    s.step = g->sampleRate > 0
                 ? static_cast<int32_t>(static_cast<int64_t>(rate) * kFractionOne / g->sampleRate)
                 : kFractionOne;
    if (s.step <= 0)
        s.step = kFractionOne;
    // The resampler keeps the volume in 16 bits: a value outside 0..256 is held to that range.
    s.volume =
        static_cast<int16_t>(scale == 1 ? std::clamp(g->volume, 0, tov::soundrecord::kFullVolume)
                                        : tov::soundrecord::kFullVolume);
    int16_t piece[tov::soundrecord::kPieceValues];
    int32_t endFlag = 0;
    // Repeats until GenerateAudioFast sets endFlag, so one incoming block may reach the game as
    // several calls.
    do {
        int32_t first = 0;
        if (g->pendingValid) {
            piece[0] = g->pendingValue;
            g->pendingValid = 0;
            first = 1;
        }
        int32_t total =
            first + GenerateAudioFast(piece + first, tov::soundrecord::kPieceValues - first, 0,
                                      &endFlag, &s);
        // In stereo, an odd total would split a frame. With 7 values, piece[6] is held back, 6
        // values (3 frames) are sent, and the held value opens the next piece or the next block.
        // Start clears it.
        if (total % perFrame) {
            g->pendingValue = piece[total - 1];
            g->pendingValid = 1;
            --total;
        }
        if (total > 0)
            callGame(*g, piece, total / perFrame, TOV_SOUNDRECORD_STATUS_DATA);
    } while (!endFlag);
}
