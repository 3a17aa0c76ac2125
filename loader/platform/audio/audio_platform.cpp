// The channels of the Audio module: each decodes its track and plays it on an output stream of
// its own. The stream's thread reads the track under the channel's lock; stops and seeks from
// the game side take the stream away before they touch the track, so a close never waits for a
// render that waits for the lock.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "audio/audio.h"
#include "audio/audio_decoder.h"
#include "host/audio/audio.h"
#include "sound/sound.h"

using tov::audio::OpenResult;
using tov::host::audio::output;

// One channel per slot, created by tovAudioInit_platform and reached through current() by the
// index in g_tovAudioGlobals.currentChannel; a slot is null before init, after terminate, or when
// its allocation failed.
tovAudioPlayerChannel *g_AudioPlayer[kAudioChannelCount];

namespace {
// Codes handed to tov::audio::setError: kErrorUnsupported when the decoder answers Unsupported,
// kErrorPlatform for any other open failure, a stream that will not open, and a pause or resume
// with no stream.
enum : int32_t { kErrorPlatform = 6, kErrorUnsupported = 1000 };
// Frames per block requested from the output stream in its StreamFormat.
constexpr int32_t kBlockFrames = 4000;
} // namespace

class tovAudioPlayerChannel {
  public:
    explicit tovAudioPlayerChannel(int32_t channelIndex) noexcept : index(channelIndex) {}
    ~tovAudioPlayerChannel() { Stop(); }

    int32_t PrepareToPlay() noexcept;
    tovResult Play(const char *path, int32_t repeat, int32_t codec) noexcept;
    tovResult PlayFromMemory(const void *data, uint32_t size, int32_t repeat) noexcept;
    void Stop() noexcept;
    void BeginInterruption() noexcept;
    void EndInterruption() noexcept;
    tovResult Pause() noexcept;
    tovResult Resume() noexcept;
    void Seek(int32_t ms) noexcept;
    int32_t status() const noexcept;
    int32_t positionMs() noexcept;
    void setVolume(int32_t scaled) noexcept;

    // Set by startPlayback; cleared by Stop, finished and PrepareToPlay. While it is clear,
    // position and duration read as 0 and Seek does nothing.
    std::atomic<uint8_t> playing{0};
    std::atomic<uint8_t> paused{0};
    // status() reports kStatusFailed while this is set, ahead of any playing or paused state.
    std::atomic<uint8_t> failed{0};
    std::atomic<int32_t> duration{0};

  private:
    // Plays the track the decoder has just opened, or records why it cannot.
    tovResult playOpened(OpenResult opened, int32_t repeat) noexcept;
    tovResult startPlayback() noexcept;
    static void AudioOutputCallback(void *user, int16_t *out, int32_t frames);
    void AudioOutput(int16_t *out, int32_t frames) noexcept;
    // Takes the stream away (waiting for a running render) and closes the track.
    void release() noexcept;
    // The track stopped by itself: tells the game once.
    void finished() noexcept;
    void notifyStopped() noexcept;

    // Opened, read, sought and closed under lock, because the stream thread reads it inside
    // AudioOutput.
    tov::audio::TrackDecoder decoder;
    std::mutex lock;
    // The stream being rendered, or null; release exchanges it to null so only one caller closes a
    // given stream.
    std::atomic<tov::host::audio::Stream *> queue{nullptr};
    // Cleared to stop the render loop from pulling more frames: by release, by a read error, or at
    // the track's last end; Seek sets it again.
    std::atomic<uint8_t> reading{0};
    // While set, AudioOutput writes silence and never reports the end, so an interruption is not
    // taken for the track finishing.
    std::atomic<uint8_t> interrupted{0};
    // Set while tovAudioDidStop runs, so a stop or play issued from inside that callback does not
    // report a second time.
    std::atomic<uint8_t> notifying{0};
    // Makes finished report at most once per track; Stop sets it first so a render racing the stop
    // stays quiet.
    std::atomic<uint8_t> ended{0};
    // 0 repeats for ever; n above 0 gives n passes in all. With repeat 2, the first end takes it
    // to 1 and the decoder seeks back to 0; the second end takes it to 0 and reading stops.
    int32_t repeatsLeft = 0;
    bool passHadFrames = false;
    // Milliseconds at which the framesPlayed count starts; moved by Seek and by BeginInterruption.
    std::atomic<int32_t> positionBase{0};
    std::atomic<uint64_t> framesPlayed{0};
    int32_t index;
};

void tovAudioPlayerChannel::notifyStopped() noexcept {
    // exchange lets only the first of any nested or concurrent callers through.
    if (notifying.exchange(1))
        return;
    tovAudioDidStop(index);
    notifying.store(0);
}

void tovAudioPlayerChannel::release() noexcept {
    // Clearing reading first makes a render already in the loop stop pulling frames. The stream is
    // closed before the lock is taken: closing waits for a running render, and that render may be
    // waiting for the same lock.
    reading.store(0);
    if (tov::host::audio::Stream *stream = queue.exchange(nullptr))
        output().close(stream);
    std::lock_guard<std::mutex> guard(lock);
    decoder.close();
}

// Answers 1 when the game's stop callback has already started another track on this channel, so
// the caller must not open over it; otherwise answers 0 with the old track released and the
// session started.
int32_t tovAudioPlayerChannel::PrepareToPlay() noexcept {
    if (playing.load()) {
        release();
        playing.store(0);
        paused.store(0);
        // Inside the game's own stop callback, notifying is set, so no nested report is made and
        // the 1 answer is never given.
        if (!notifying.load()) {
            notifyStopped();
            // The game started another track from its callback.
            if (playing.load())
                return 1;
        }
    } else {
        release();
    }
    tovAudioSessionStart();
    return 0;
}

// The codec argument is not used; the decoder works out the format from the file.
tovResult tovAudioPlayerChannel::Play(const char *path, int32_t repeat, int32_t) noexcept {
    if (PrepareToPlay() == 1)
        return TOV_RESULT_ERROR;
    OpenResult opened;
    {
        std::lock_guard<std::mutex> guard(lock);
        opened = decoder.openFile(path);
    }
    return playOpened(opened, repeat);
}

tovResult tovAudioPlayerChannel::PlayFromMemory(const void *data, uint32_t size,
                                                int32_t repeat) noexcept {
    if (PrepareToPlay() == 1)
        return TOV_RESULT_ERROR;
    OpenResult opened;
    {
        std::lock_guard<std::mutex> guard(lock);
        opened = decoder.openMemory(static_cast<const uint8_t *>(data), size);
    }
    return playOpened(opened, repeat);
}

// Both open paths end here; on success repeatsLeft and duration are set before the stream starts
// calling back.
tovResult tovAudioPlayerChannel::playOpened(OpenResult opened, int32_t repeat) noexcept {
    if (opened != OpenResult::Ok) {
        tov::audio::setError(opened == OpenResult::Unsupported ? kErrorUnsupported
                                                               : kErrorPlatform);
        return TOV_RESULT_ERROR;
    }
    repeatsLeft = repeat;
    // The decoder knows the length of a track in memory as well as of a file.
    duration.store(static_cast<int32_t>(std::max<int64_t>(decoder.durationMs(), 0)));
    return startPlayback();
}

// Every flag is reset and queue published before the stream is unpaused, so the first callback
// sees the new track's state. When the stream fails to open, the track just opened is closed
// again.
tovResult tovAudioPlayerChannel::startPlayback() noexcept {
    const tov::host::audio::StreamFormat format{decoder.rate(), decoder.channels(), kBlockFrames};
    tov::host::audio::Stream *stream = output().open(format, AudioOutputCallback, this);
    if (!stream) {
        std::lock_guard<std::mutex> guard(lock);
        decoder.close();
        tov::audio::setError(kErrorPlatform);
        return TOV_RESULT_ERROR;
    }
    // Volumes are scaled by 256: 256 gives 1.0, 128 gives 0.5.
    output().setVolume(stream, g_tovAudioGlobals.scaledVolumes[index] / 256.0f);
    playing.store(1);
    reading.store(1);
    paused.store(0);
    failed.store(0);
    interrupted.store(0);
    ended.store(0);
    passHadFrames = false;
    positionBase.store(0);
    framesPlayed.store(0);
    queue.store(stream);
    output().setPaused(stream, false);
    return TOV_RESULT_SUCCESS;
}

void tovAudioPlayerChannel::AudioOutputCallback(void *user, int16_t *out, int32_t frames) {
    static_cast<tovAudioPlayerChannel *>(user)->AudioOutput(out, frames);
}

// Fills frames interleaved frames (frames × channels int16 samples) on the stream's thread,
// reading and looping the track under lock and padding the rest with silence.
void tovAudioPlayerChannel::AudioOutput(int16_t *out, int32_t frames) noexcept {
    const int32_t channels = std::max(decoder.channels(), 1);
    int32_t done = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        while (done < frames && reading.load() && !interrupted.load()) {
            const int32_t got =
                decoder.read(out + static_cast<size_t>(done) * channels, frames - done);
            if (got < 0) {
                reading.store(0); // a read error ends the track
                break;
            }
            if (got > 0) {
                done += got;
                passHadFrames = true;
                continue;
            }
            // End of the track: another pass, or the last one is over. A pass that gave
            // nothing at all ends the track rather than starting again for ever.
            if (repeatsLeft != 0 && --repeatsLeft == 0) {
                reading.store(0);
            } else if (!passHadFrames || !decoder.seekMs(0)) {
                reading.store(0);
            } else {
                passHadFrames = false;
            }
        }
    }
    // With 4000 frames asked for, 2500 read and 2 channels, the last 1500 frames (3000 samples,
    // 6000 bytes) are zeroed.
    std::memset(out + static_cast<size_t>(done) * channels, 0,
                static_cast<size_t>(frames - done) * channels * sizeof(int16_t));
    framesPlayed.fetch_add(static_cast<uint64_t>(done));
    // Once the queued audio has played, the track has stopped.
    if (done == 0 && !reading.load() && !interrupted.load() && playing.load())
        finished();
}

// Runs on the stream thread, so the game's tovAudioDidStop is called from there when a track ends
// by itself.
void tovAudioPlayerChannel::finished() noexcept {
    if (ended.exchange(1))
        return;
    playing.store(0);
    paused.store(0);
    if (!notifying.load())
        notifyStopped();
}

void tovAudioPlayerChannel::Stop() noexcept {
    // A track that ended by itself leaves its stream open with playing clear; that stream is
    // released here without a second report.
    if (!playing.load()) {
        if (queue.load())
            release();
        return;
    }
    ended.store(1);
    release();
    playing.store(0);
    paused.store(0);
    if (!notifying.load())
        notifyStopped();
}

tovResult tovAudioPlayerChannel::Pause() noexcept {
    tov::host::audio::Stream *stream = queue.load();
    if (!stream)
        return tov::audio::setError(kErrorPlatform), TOV_RESULT_ERROR;
    output().setPaused(stream, true);
    paused.store(1);
    return TOV_RESULT_SUCCESS;
}

tovResult tovAudioPlayerChannel::Resume() noexcept {
    tov::host::audio::Stream *stream = queue.load();
    if (!stream)
        return tov::audio::setError(kErrorPlatform), TOV_RESULT_ERROR;
    paused.store(0);
    // During an interruption the stream stays paused; EndInterruption unpauses it later, as long
    // as paused is clear by then.
    if (!interrupted.load())
        output().setPaused(stream, false);
    return TOV_RESULT_SUCCESS;
}

int32_t tovAudioPlayerChannel::status() const noexcept {
    if (failed.load())
        return tov::audio::kStatusFailed;
    if (!playing.load())
        return tov::audio::kStatusStopped;
    return paused.load() ? tov::audio::kStatusPaused : tov::audio::kStatusPlaying;
}

// Answers positionBase plus the frames rendered since then, converted to ms: base 1000 with 44100
// frames at 44100 Hz gives 2000.
int32_t tovAudioPlayerChannel::positionMs() noexcept {
    if (!playing.load())
        return 0;
    const int32_t rate = decoder.rate();
    if (rate <= 0)
        return positionBase.load();
    return positionBase.load() +
           static_cast<int32_t>(framesPlayed.load() * 1000 / static_cast<uint64_t>(rate));
}

// Clamps ms into 0..duration: with a 30000 ms track, 45000 becomes 30000 and -5 becomes 0. A
// duration of 0 leaves ms unbounded above. Holding the lock keeps the seek from interleaving with
// a render's read.
void tovAudioPlayerChannel::Seek(int32_t ms) noexcept {
    if (!playing.load())
        return;
    const int32_t length = duration.load();
    ms = std::max(ms, 0);
    if (length > 0)
        ms = std::min(ms, length);
    std::lock_guard<std::mutex> guard(lock);
    if (!decoder.seekMs(ms))
        return;
    positionBase.store(ms);
    framesPlayed.store(0);
    passHadFrames = false;
    reading.store(1);
}

void tovAudioPlayerChannel::setVolume(int32_t scaled) noexcept {
    if (tov::host::audio::Stream *stream = queue.load())
        output().setVolume(stream, scaled / 256.0f);
}

// Folds the played frames into positionBase, so EndInterruption can seek the decoder back to the
// point where the sound stopped.
void tovAudioPlayerChannel::BeginInterruption() noexcept {
    if (!playing.load() || interrupted.load())
        return;
    positionBase.store(positionMs());
    framesPlayed.store(0);
    interrupted.store(1);
    if (tov::host::audio::Stream *stream = queue.load())
        output().setPaused(stream, true);
}

// Seeks the decoder back to the frozen position, whatever it had read ahead, and reapplies the
// current global volume. The seek's answer is not checked.
void tovAudioPlayerChannel::EndInterruption() noexcept {
    if (!playing.load() || !interrupted.load())
        return;
    interrupted.store(0);
    tovAudioSessionStart();
    {
        std::lock_guard<std::mutex> guard(lock);
        decoder.seekMs(positionBase.load());
        framesPlayed.store(0);
    }
    setVolume(g_tovAudioGlobals.scaledVolumes[index]);
    if (tov::host::audio::Stream *stream = queue.load())
        if (!paused.load())
            output().setPaused(stream, false);
}

namespace {
// Null for an index outside 0..kAudioChannelCount-1, so each entry point answers an error or 0
// instead of using the table.
tovAudioPlayerChannel *current() {
    const int32_t channel = g_tovAudioGlobals.currentChannel;
    return channel >= 0 && channel < kAudioChannelCount ? g_AudioPlayer[channel] : nullptr;
}
} // namespace

extern "C" int32_t tovAudioInit_platform() noexcept {
    for (int32_t i = 0; i < kAudioChannelCount; ++i) {
        g_AudioPlayer[i] = new (std::nothrow) tovAudioPlayerChannel(i);
        // On a failed allocation the channels already made are torn down; delete of the null slots
        // does nothing.
        if (!g_AudioPlayer[i]) {
            tovAudioTerminate_platform();
            return 1;
        }
    }
    return 0;
}

extern "C" void tovAudioTerminate_platform() noexcept {
    for (tovAudioPlayerChannel *&channel : g_AudioPlayer) {
        // Stop runs before delete, so the stream is closed and the stop reported while the object
        // is still whole.
        if (channel)
            channel->Stop();
        delete channel;
        channel = nullptr;
    }
}

extern "C" int32_t tovAudioGetInt_platform(int32_t property) noexcept {
    tovAudioPlayerChannel *channel = current();
    if (!channel)
        return 0;
    switch (property) {
    case TOV_AUDIO_STATUS:
        return channel->status();
    case TOV_AUDIO_POSITION:
        return channel->positionMs();
    case TOV_AUDIO_DURATION:
        return channel->playing.load() ? channel->duration.load() : 0;
    default:
        return 0;
    }
}

extern "C" tovResult tovAudioSetInt_platform(int32_t property, int32_t value) noexcept {
    tovAudioPlayerChannel *channel = current();
    if (!channel)
        return TOV_RESULT_ERROR;
    if (property == TOV_AUDIO_VOLUME) {
        // The volume is taken from the globals, not from value.
        if (channel->playing.load())
            channel->setVolume(g_tovAudioGlobals.scaledVolumes[g_tovAudioGlobals.currentChannel]);
    } else if (property == TOV_AUDIO_POSITION) {
        channel->Seek(value);
    }
    // Properties other than volume and position are accepted and ignored.
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovAudioPause_platform() noexcept {
    tovAudioPlayerChannel *channel = current();
    return channel ? channel->Pause() : TOV_RESULT_ERROR;
}

extern "C" tovResult tovAudioResume_platform() noexcept {
    tovAudioPlayerChannel *channel = current();
    return channel ? channel->Resume() : TOV_RESULT_ERROR;
}

extern "C" void tovAudioStop_platform() noexcept {
    if (tovAudioPlayerChannel *channel = current())
        channel->Stop();
}

extern "C" tovResult tovAudioPlay_platform(const char *path, int32_t repeat,
                                           int32_t codec) noexcept {
    tovAudioPlayerChannel *channel = current();
    return channel ? channel->Play(path, repeat, codec) : TOV_RESULT_ERROR;
}

extern "C" tovResult tovAudioPlayFromBuffer_platform(const void *data, uint32_t size,
                                                     int32_t repeat) noexcept {
    tovAudioPlayerChannel *channel = current();
    return channel ? channel->PlayFromMemory(data, size, repeat) : TOV_RESULT_ERROR;
}

extern "C" int32_t tovAudioIsCodecSupported_platform(int32_t codec) noexcept {
    return codec == TOV_AUDIO_CODEC_MP3 || codec == TOV_AUDIO_CODEC_AAC ||
           codec == TOV_AUDIO_CODEC_AACPLUS || codec == TOV_AUDIO_CODEC_PCM;
}

// Opens its own decoder, so no channel is disturbed; answers -1 when the file will not open and 0
// when its length is unknown.
extern "C" int32_t tovAudioFileGetDuration(const char *path) noexcept {
    tov::audio::TrackDecoder decoder;
    if (decoder.openFile(path) != OpenResult::Ok)
        return -1;
    return static_cast<int32_t>(std::max<int64_t>(decoder.durationMs(), 0));
}

// Pauses every channel that is playing; each channel keeps its own frozen position for
// tovAudioEndInterrupt.
extern "C" void tovAudioBeginInterrupt() noexcept {
    for (tovAudioPlayerChannel *channel : g_AudioPlayer)
        if (channel)
            channel->BeginInterruption();
}

extern "C" void tovAudioEndInterrupt() noexcept {
    for (tovAudioPlayerChannel *channel : g_AudioPlayer)
        if (channel)
            channel->EndInterruption();
}
