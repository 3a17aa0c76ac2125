// A compressed-audio track decoded to signed 16-bit interleaved PCM at the track's own rate,
// from a file or from a block of the caller's memory. The rate and channels are those the track
// opens with, to its end: a part of the track in another layout, sample format or rate (tracks
// laid end to end, chained streams, damaged frames) is converted to them. A part whose rate is more
// than 16 times below or above the track's ends the track with an error, and so does a change of
// rate that the sound decoded since the last one does not pay for: each such change costs a
// filter of up to hundreds of thousands of coefficients, so that a track whose rate keeps changing
// would cost far more than its sound is worth. Converting parts at another rate is paid for by the
// track's data, so that a track's work for each byte of it is bounded: one whose frames at another
// rate stand for far more sound than any coding gives for their bytes ends with an error too.
#pragma once

#include <cstdint>

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct SwrContext;
struct AVChannelLayout;
struct AVPacket;
struct AVFrame;

namespace tov::audio {

enum class OpenResult : uint8_t { Ok, Unsupported, Failed };

class TrackDecoder {
  public:
    TrackDecoder() noexcept = default;
    ~TrackDecoder();
    TrackDecoder(const TrackDecoder &) = delete;
    TrackDecoder &operator=(const TrackDecoder &) = delete;

    OpenResult openFile(const char *path) noexcept;
    // The memory must stay valid until close; reads never pass size.
    OpenResult openMemory(const uint8_t *data, uint32_t size) noexcept;
    void close() noexcept;
    bool isOpen() const noexcept { return format_ != nullptr; }

    int32_t rate() const noexcept { return rate_; }
    int32_t channels() const noexcept { return channels_; }
    // Length in ms, or -1 when the track does not say.
    int64_t durationMs() const noexcept { return durationMs_; }

    // Up to frames frames into out; 0 at the end of the track, -1 on a read error.
    int32_t read(int16_t *out, int32_t frames) noexcept;
    // Continues from ms milliseconds into the track.
    bool seekMs(int64_t ms) noexcept;
    // How often the resampler was set up for a part at a rate other than the track's.
    int32_t rateSetups() const noexcept { return rateSetups_; }

  private:
    OpenResult finishOpen() noexcept;
    // Sets the resampler up for frames of that layout, sample format and rate, unless it is set
    // up for them already; false when it cannot convert them.
    bool convertFrom(const AVChannelLayout &layout, int format, int rate) noexcept;
    // Decodes the next frame into pending_; false at the end or on an error.
    bool decodeMore() noexcept;

    AVFormatContext *format_ = nullptr;
    AVIOContext *io_ = nullptr;
    AVCodecContext *codec_ = nullptr;
    SwrContext *resampler_ = nullptr;
    // What the resampler is set up to take.
    AVChannelLayout *fromLayout_ = nullptr;
    int fromFormat_ = -1;
    int fromRate_ = 0;
    // The sound decoded that has not yet paid for a setup for another rate, in thousandths of a
    // frame at the track's rate.
    int64_t setupCredit_ = 0;
    int32_t rateSetups_ = 0;
    // The steps of conversion from another rate that the data read so far has paid for and that
    // are not yet used; below 0 after a frame that cost more than was left.
    int64_t conversionCredit_ = 0;
    AVPacket *packet_ = nullptr;
    AVFrame *frame_ = nullptr;
    int32_t stream_ = -1;
    int32_t rate_ = 0;
    int32_t channels_ = 0;
    int64_t durationMs_ = -1;
    bool drained_ = false;
    bool failed_ = false;
    int16_t *pending_ = nullptr; // decoded frames not read yet
    int32_t pendingCapacity_ = 0;
    int32_t pendingFrames_ = 0;
    int32_t pendingOffset_ = 0;
    // The memory track.
    const uint8_t *data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t offset_ = 0;

    static int readMemory(void *opaque, uint8_t *buffer, int size);
    static int64_t seekMemory(void *opaque, int64_t offset, int whence);
};

} // namespace tov::audio
