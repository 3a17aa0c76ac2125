// The Audio module's game API: argument checks, format detection, the busy and audio-stop
// flags, properties, suspend and resume. The channels themselves are in audio_platform.cpp.
#include "audio/audio.h"

#include <algorithm>
#include <cstring>

#include "callbacks/callbacks.h"
#include "config/config.h"
#include "device/device.h"
#include "error/error.h"
#include "file/file.h"
#include "memory/memory.h"
#include "qa/qa.h"

// Carries the Audio module's game API down to the per-channel platform layer. A play call refuses
// while another play runs, sets the shared busy flag and this thread's audioStop, stops what is
// playing, then resolves a native path or memory file. It detects the codec from a 32-byte
// signature, falling back to the video detector and, for paths only, the configured default,
// before handing over to the platform; endPlay clears both flags on every exit. Properties come
// from the globals block or from the platform for the current channel. Suspend and resume, reached
// through the device hooks, visit each channel by making it current in turn.
tovAudioGlobals g_tovAudioGlobals;

namespace {

constexpr char kKeyVolumeDefault[] = "AudioVolDefault";
constexpr char kKeyVolumeScale[] = "AudioVolScale";
constexpr char kKeyDefaultFormat[] = "DefaultAudioFormat";
constexpr char kKeyAllowBackground[] = "AudioAllowBackground";
// Indexed by codec minus one, so codecs 1 to 8 (kMaxCodec) each have a support key and codec 0 has
// none.
constexpr const char *kKeySupport[] = {
    "WinMobAudioSupportMIDI",    "WinMobAudioSupportMP3", "WinMobAudioSupportAAC",
    "WinMobAudioSupportAACPLUS", "WinMobAudioSupportQCP", "WinMobAudioSupportPCM",
    "WinMobAudioSupportSPF",     "WinMobAudioSupportAMR",
};

enum : int32_t {
    kErrorBadArgument = 1,
    kErrorNotStarted = 5,
    kErrorPlatform = 6,
    kErrorNoStreams = 7,
    kErrorUnsupported = 1000,
    kErrorBusy = 1001,
};

// tovAudioDetermineFileFormat ignores anything shorter, and tovAudioPlayFromBuffer rejects buffers
// shorter than this.
constexpr int32_t kSignatureBytes = 32;
constexpr int32_t kMaxCodec = 8;

bool started() {
    return tovDeviceIsInitialised(TOV_MODULE_AUDIO) != 0;
}

bool startsWith(const uint8_t *bytes, const char *text) {
    return std::memcmp(bytes, text, std::strlen(text)) == 0;
}

// The video detector's audio codes that name a codec of ours.
int32_t codecFromVideo(tovFile *file) {
    int32_t (*detect)(tovFile *) = tov::audio::media().videoGetFileFormat.load();
    if (!detect)
        return 0;
    switch (detect(file)) {
    case 6:
        return TOV_AUDIO_CODEC_AMR;
    case 7:
    case 10:
        return TOV_AUDIO_CODEC_AAC;
    default:
        return 0;
    }
}

// Reads the signature and works out the codec; 0 when nothing names one.
int32_t detectCodec(tovFile *file, bool useDefault) {
    // A file shorter than 32 bytes gives got < 32, so signature detection returns 0 and only the
    // video detector or the default can name a codec.
    uint8_t head[kSignatureBytes] = {};
    const uint32_t got = tovFileRead(head, 1, kSignatureBytes, file);
    int32_t codec = tovAudioDetermineFileFormat(head, static_cast<int32_t>(got));
    if (codec != 0)
        return codec;
    // The signature read moved the file position; the video detector is given the file from its
    // start.
    tovFileSeek(file, 0, TOV_FILE_SEEK_START);
    codec = codecFromVideo(file);
    // Only path plays pass useDefault; a configured value below 1 is ignored and leaves the codec
    // at 0.
    if (codec == 0 && useDefault) {
        const int32_t fallback = tovConfigGet(kKeyDefaultFormat, 0);
        if (fallback >= 1)
            codec = fallback;
    }
    return codec;
}

tovResult fail(int32_t code) {
    tov::audio::setError(code);
    return TOV_RESULT_ERROR;
}

// Runs change on the current channel when it is in status; any other status is busy.
tovResult whenStatus(int32_t status, tovResult (*change)()) {
    if (!started())
        return fail(kErrorNotStarted);
    if (tovAudioGetInt_platform(TOV_AUDIO_STATUS) != status)
        return fail(kErrorBusy);
    return change();
}

void stopVideo() {
    if (void (*stop)() = tov::audio::media().videoStop.load())
        stop();
}

} // namespace

using tov::audio::beginPlay;
using tov::audio::closeInternal;
using tov::audio::endPlay;
using tov::audio::openInternal;

namespace tov::audio {

MediaState &media() noexcept {
    static MediaState state;
    return state;
}

void setError(int32_t code) noexcept {
    tovErrorSet_internal(TOV_DEVICE_ID_AUDIO, code, 1);
}

// The busy flag is process-wide and blocks other plays; audioStop is per thread, so a stopped
// event raised on this thread meanwhile is notified at once rather than queued (see
// deliverStopped).
void beginPlay() noexcept {
    media().busy.store(1);
    if (tovDeviceTLSRecord *record = tovDeviceGetTLSRecord())
        record->audioStop = 1;
}

// Returns result unchanged so each exit of a play can be written as return endPlay(...).
tovResult endPlay(tovResult result) noexcept {
    if (tovDeviceTLSRecord *record = tovDeviceGetTLSRecord())
        record->audioStop = 0;
    media().busy.store(0);
    return result;
}

tovFile *openInternal(const char *path) noexcept {
    tovInternalCallBegin();
    tovFile *file = tovFileOpen(path, "rb");
    tovInternalCallEnd();
    return file;
}

void closeInternal(tovFile *file) noexcept {
    tovInternalCallBegin();
    tovFileClose(file);
    tovInternalCallEnd();
}

// Uses the file module's system path when it has one. Otherwise, if the path opens, it is copied
// as it stands, provided it fits with its terminator: with size 256, a 256-character path gives
// TooLong and a 255-character one is copied.
NativePath nativePath(const char *path, int32_t deviceId, char *native, size_t size) noexcept {
    if (tovFileGetSystemPath(native, path, tov::file::kAccessRead, size, deviceId) ==
        TOV_RESULT_SUCCESS)
        return NativePath::Found;
    tovFile *probe = openInternal(path);
    if (!probe)
        return NativePath::Missing;
    closeInternal(probe);
    if (QaStrlen(path) >= size)
        return NativePath::TooLong;
    QaStrcpy(native, path);
    return NativePath::Found;
}

// Saves and restores the thread's audioStop instead of clearing it, so a stop made inside a play
// leaves the play's flag set.
void stopNow(void (*stop)()) noexcept {
    tovDeviceTLSRecord *record = tovDeviceGetTLSRecord();
    const uint8_t previous = record ? record->audioStop : 0;
    if (record)
        record->audioStop = 1;
    stop();
    if (record)
        record->audioStop = previous;
}

// With audioStop set on this thread the event is notified synchronously; otherwise it is queued
// for later delivery.
void deliverStopped(tovEvent *event) noexcept {
    tovDeviceTLSRecord *record = tovDeviceGetTLSRecord();
    if (record && record->audioStop)
        tovCallbacksNotifyEvent(event, nullptr);
    else
        tovCallbacksEnqueueEvent(event);
}

} // namespace tov::audio

extern "C" int32_t tovAudioDetermineFileFormat(const uint8_t *b, int32_t length) noexcept {
    // Null or fewer than 32 bytes gives 0, even when a shorter signature would have matched.
    if (!b || length < kSignatureBytes)
        return 0;
    if (startsWith(b, "ID3"))
        return TOV_AUDIO_CODEC_MP3;
    if (b[0] == 0xFF && (b[1] == 0xFA || b[1] == 0xF2 || b[1] == 0xF3 || b[1] == 0xFB))
        return TOV_AUDIO_CODEC_MP3;
    if (startsWith(b, "RIFF") && startsWith(b + 8, "WAVEfmt "))
        return TOV_AUDIO_CODEC_PCM;
    if (startsWith(b, "MThd"))
        return TOV_AUDIO_CODEC_MIDI;
    if (startsWith(b, "RIFF") && startsWith(b + 8, "QLCMfmt "))
        return TOV_AUDIO_CODEC_QCP;
    if (startsWith(b, "#!AMR\n"))
        return TOV_AUDIO_CODEC_AMR;
    if (startsWith(b, "MMMD"))
        return TOV_AUDIO_CODEC_SPF;
    // The second byte masked with 0xF6 must equal 0xF0, so 0xF0, 0xF1, 0xF8 and 0xF9 pass. The
    // third byte must not have both top bits set and needs a bit of 0x3C set. The MP3 frame test
    // above runs first.
    if (b[0] == 0xFF && (b[1] & 0xF6) == 0xF0 && (b[2] & 0xC0) != 0xC0 && (b[2] & 0x3C) != 0)
        return TOV_AUDIO_CODEC_AAC;
    if (startsWith(b, "ADIF"))
        return TOV_AUDIO_CODEC_AAC;
    return 0;
}

namespace {

// The device's yield and handshakes reach this module through its hooks, set before any thread
// runs.
[[maybe_unused]] const bool kDeviceHooksInstalled = [] {
    tov::device::Hooks &hooks = tov::device::hooks();
    hooks.audioSuspend = tovAudioSuspend;
    hooks.audioDoResume = tovAudioDoResume;
    return true;
}();

} // namespace

// Every channel starts at the default volume. flag 1 reads as not muted, and channelCount is set
// only once the platform starts; a platform failure returns 1.
extern "C" int32_t tovAudioInit() noexcept {
    tovInitGlobals(kAudioGlobalsSlot, &g_tovAudioGlobals, sizeof g_tovAudioGlobals);
    tovAudioGlobals &g = g_tovAudioGlobals;
    g.defaultVolume = tovConfigGet(kKeyVolumeDefault, 256);
    g.volumeScale = tovConfigGet(kKeyVolumeScale, 100);
    for (int32_t i = 0; i < kAudioChannelCount; ++i)
        g.scaledVolumes[i] = g.volumes[i] = g.defaultVolume;
    g.currentChannel = 0;
    g.flag = 1;
    if (tovAudioInit_platform() != 0)
        return 1;
    g.channelCount = kAudioChannelCount;
    return 0;
}

extern "C" void tovAudioTerminate() noexcept {
    tovAudioTerminate_platform();
    tovFreeGlobals(kAudioGlobalsSlot, &g_tovAudioGlobals, sizeof g_tovAudioGlobals);
}

// A busy module is refused before any flag changes. Past that point, the current playback stops
// even if the arguments that follow are rejected.
extern "C" tovResult tovAudioPlay(const char *path, int32_t repeat) noexcept {
    if (!started())
        return fail(kErrorNotStarted);
    if (tov::audio::media().busy.load())
        return fail(kErrorBusy);
    beginPlay();
    tovAudioStop_platform();
    if (!path)
        return endPlay(fail(kErrorBadArgument));
    // Compared case-insensitively over the scheme's length, 7 and 8 characters.
    if (QaStrncmpi(path, "http://", 7) == 0 || QaStrncmpi(path, "https://", 8) == 0)
        return endPlay(fail(kErrorNoStreams));
    char native[tov::file::kNativePathSize];
    const auto found = tov::audio::nativePath(path, TOV_DEVICE_ID_AUDIO, native, sizeof native);
    // A missing file returns an error without setting an error code of its own.
    if (found == tov::audio::NativePath::Missing)
        return endPlay(TOV_RESULT_ERROR);
    if (found == tov::audio::NativePath::TooLong)
        return endPlay(fail(kErrorBadArgument));
    // Detection reads the file by the game's path, while the platform is given the native path.
    tovFile *file = openInternal(path);
    if (!file)
        return endPlay(fail(kErrorPlatform));
    const int32_t codec = detectCodec(file, true);
    closeInternal(file);
    if (codec == 0 || !tovAudioIsCodecSupported(codec))
        return endPlay(fail(kErrorUnsupported));
    stopVideo();
    return endPlay(tovAudioPlay_platform(native, repeat, codec));
}

extern "C" tovResult tovAudioPlayFromBuffer(void *data, uint32_t size, int32_t repeat) noexcept {
    if (!started())
        return fail(kErrorNotStarted);
    if (tov::audio::media().busy.load())
        return fail(kErrorBusy);
    beginPlay();
    tovAudioStop_platform();
    if (!data || size < kSignatureBytes)
        return endPlay(fail(kErrorBadArgument));
    tovInternalCallBegin();
    tovFile *file = tovFileOpenFromMemory(data, size);
    tovInternalCallEnd();
    if (!file)
        return endPlay(fail(kErrorPlatform));
    // No configured default here: a buffer whose signature and video detection name nothing is
    // unsupported.
    const int32_t codec = detectCodec(file, false);
    tovResult result;
    if (codec == 0 || !tovAudioIsCodecSupported(codec)) {
        result = fail(kErrorUnsupported);
    } else {
        stopVideo();
        result = tovAudioPlayFromBuffer_platform(data, size, repeat);
    }
    // The memory file stays open until the platform call returns.
    closeInternal(file);
    return endPlay(result);
}

extern "C" void tovAudioStop() noexcept {
    if (!started()) {
        tov::audio::setError(kErrorNotStarted);
        return;
    }
    tov::audio::stopNow(tovAudioStop_platform);
}

extern "C" tovResult tovAudioPause() noexcept {
    return whenStatus(tov::audio::kStatusPlaying, tovAudioPause_platform);
}

extern "C" tovResult tovAudioResume() noexcept {
    return whenStatus(tov::audio::kStatusPaused, tovAudioResume_platform);
}

extern "C" uint8_t tovAudioIsPlaying() noexcept {
    if (!started())
        return 0;
    return tovAudioGetInt_platform(TOV_AUDIO_STATUS) == tov::audio::kStatusPlaying ? 1 : 0;
}

// Codec 0 passes the range check but skips the config lookup and goes straight to the platform.
extern "C" uint8_t tovAudioIsCodecSupported(int32_t codec) noexcept {
    if (codec < 0 || codec > kMaxCodec) {
        tov::audio::setError(kErrorBadArgument);
        return 0;
    }
    if (codec >= 1) {
        int32_t value = 0;
        // Only the low byte of the configured value counts: 0x100 gives 0, unsupported.
        if (tovConfigGetIntTOV(kKeySupport[codec - 1], &value) == TOV_RESULT_SUCCESS)
            return static_cast<uint8_t>(value & 0xFF);
    }
    return tovAudioIsCodecSupported_platform(codec) ? 1 : 0;
}

extern "C" int32_t tovAudioGetInt(int32_t property) noexcept {
    // Availability is answered even before the module starts; every other property needs it
    // started.
    if (property == TOV_AUDIO_AVAILABLE)
        return started() ? 1 : 0;
    if (!started()) {
        tov::audio::setError(kErrorNotStarted);
        return 0;
    }
    const tovAudioGlobals &g = g_tovAudioGlobals;
    switch (property) {
    case TOV_AUDIO_VOLUME:
        return g.volumes[g.currentChannel];
    case TOV_AUDIO_VOLUME_DEFAULT:
        return g.defaultVolume;
    case TOV_AUDIO_CHANNEL:
        return g.currentChannel;
    case TOV_AUDIO_NUMCHANNELS:
        return g.channelCount;
    case TOV_AUDIO_MUTE:
        return g.flag ? 0 : 1;
    case TOV_AUDIO_STREAMS:
        return 0;
    case TOV_AUDIO_STATUS:
    case TOV_AUDIO_POSITION:
    case TOV_AUDIO_DURATION:
        return tovAudioGetInt_platform(property);
    default:
        tov::audio::setError(kErrorBadArgument);
        return -1;
    }
}

extern "C" tovResult tovAudioSetInt(int32_t property, int32_t value) noexcept {
    if (!started())
        return fail(kErrorNotStarted);
    tovAudioGlobals &g = g_tovAudioGlobals;
    switch (property) {
    case TOV_AUDIO_VOLUME:
        // Stored clamped to 0..256. The scaled copy is computed in 64 bits: 200 at volumeScale 50
        // gives 100, while the platform gets the unscaled 200.
        value = std::clamp(value, 0, 256);
        g.volumes[g.currentChannel] = value;
        g.scaledVolumes[g.currentChannel] =
            static_cast<int32_t>(static_cast<int64_t>(value) * g.volumeScale / 100);
        return tovAudioSetInt_platform(property, value);
    case TOV_AUDIO_POSITION:
        return tovAudioSetInt_platform(property, value);
    case TOV_AUDIO_CHANNEL:
        // An out-of-range channel falls out of the switch to the bad-argument error; STATUS,
        // DURATION and the other properties cannot be set.
        if (value < 0 || value >= kAudioChannelCount)
            break;
        g.currentChannel = value;
        return TOV_RESULT_SUCCESS;
    default:
        break;
    }
    return fail(kErrorBadArgument);
}

// Does nothing when background audio is allowed. It records each channel's status and pauses the
// playing ones, then restores the game's current channel.
extern "C" void tovAudioSuspend() noexcept {
    if (tovConfigGetBool(kKeyAllowBackground, 0))
        return;
    tovAudioGlobals &g = g_tovAudioGlobals;
    const int32_t remembered = g.currentChannel;
    for (int32_t i = 0; i < kAudioChannelCount; ++i) {
        g.currentChannel = i;
        g.stateAtSuspend[i] = tovAudioGetInt_platform(TOV_AUDIO_STATUS);
        if (g.stateAtSuspend[i] == tov::audio::kStatusPlaying)
            tovAudioPause_platform();
    }
    g.suspended = 1;
    g.currentChannel = remembered;
}

// Resumes the channels recorded as playing. A failure stops the loop, leaving that channel and the
// later ones recorded and suspended set, so a later resume tries them again; channels already
// handled are reset to stopped.
extern "C" void tovAudioDoResume() noexcept {
    if (tovConfigGetBool(kKeyAllowBackground, 0))
        return;
    tovAudioGlobals &g = g_tovAudioGlobals;
    const int32_t remembered = g.currentChannel;
    bool all = true;
    for (int32_t i = 0; i < kAudioChannelCount; ++i) {
        if (g.stateAtSuspend[i] == tov::audio::kStatusPlaying) {
            g.currentChannel = i;
            if (tovAudioResume_platform() != TOV_RESULT_SUCCESS) {
                all = false;
                break;
            }
        }
        g.stateAtSuspend[i] = tov::audio::kStatusStopped;
    }
    if (all)
        g.suspended = 0;
    g.currentChannel = remembered;
}

extern "C" void tovAudioDidStop(int32_t channel) noexcept {
    // The channel travels as the event's system data, pointing at this local copy.
    int32_t data = channel;
    tovEvent event(TOV_DEVICE_ID_AUDIO, TOV_AUDIO_CALLBACK_STOPPED);
    event.systemData = &data;
    event.systemDataSize = sizeof data;
    tov::audio::deliverStopped(&event);
}
