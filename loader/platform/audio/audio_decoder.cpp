// Track decoding with the system's media libraries: demux, decode, convert to 16-bit PCM.
#include "audio/audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

#include "host/audio/audio.h"
#include "host/ffmpeg/ffmpeg.h"
#include "host/ffmpeg/media_limits.h"

namespace tov::audio {
namespace {

using tov::host::ffmpeg::ff;

constexpr int kIoBufferSize = 4096;
// A part of a track is converted to the track's rate from up to this many times below it or above
// it: 8 and 96 kHz, the rates furthest apart that MPEG audio parts use, are 12 apart. A part
// further below the track's rate (a frame of a few bytes that would stand for minutes of sound at
// it, or days) or further above it (a filter of tens of millions of coefficients, computed for a
// fraction of a frame) ends the track.
constexpr int64_t kMaxRateRatio = 16;
// A setup for another rate computes a filter that grows with how many times the part's rate is
// the track's: tens of milliseconds of work at kMaxRateRatio. Each is paid for by this much sound
// for each of those times (at least one), decoded since the setup before; no more is saved up than
// the dearest setup costs. A track whose rate changes more often ends, and a read, which a stop
// waits for, pays for about one such setup at most.
constexpr int64_t kSoundPerSetupMs = 100;

// Converting from another rate costs the resampler a step of its filter for each frame it takes in
// or makes, whichever are more, and each channel it takes in. The track's data pays for these
// steps, this many for each byte of it, and a frame at another rate is converted only while what
// was read so far has paid for all the steps before. Real parts at another rate need far less: an
// MPEG audio frame 12 times below the track's rate about 200 a byte, Vorbis-coded silence at half
// its rate about 2000. Frames of tens of thousands of samples that take a few bytes each, far
// below the track's rate, each stand for seconds of sound at it and would make a track of a few
// kilobytes cost minutes of work; they end the track.
constexpr int64_t kConversionStepsPerByte = 8192;

// What a setup for parts of that rate costs, in thousandths of a frame at the track's rate.
int64_t setupCost(int64_t rate, int64_t trackRate) {
    const int64_t times = std::max<int64_t>((rate + trackRate - 1) / trackRate, 1);
    return kSoundPerSetupMs * times * trackRate;
}

// The most sound saved up for setups: what the dearest one costs.
int64_t savedSoundMax(int64_t trackRate) {
    return setupCost(trackRate * kMaxRateRatio, trackRate);
}
} // namespace

TrackDecoder::~TrackDecoder() {
    close();
}

int TrackDecoder::readMemory(void *opaque, uint8_t *buffer, int size) {
    auto *self = static_cast<TrackDecoder *>(opaque);
    if (self->offset_ >= self->size_ || size <= 0)
        return AVERROR_EOF;
    const uint32_t count =
        std::min<uint32_t>(static_cast<uint32_t>(size), self->size_ - self->offset_);
    std::memcpy(buffer, self->data_ + self->offset_, count);
    self->offset_ += count;
    return static_cast<int>(count);
}

int64_t TrackDecoder::seekMemory(void *opaque, int64_t offset, int whence) {
    auto *self = static_cast<TrackDecoder *>(opaque);
    if (whence & AVSEEK_SIZE)
        return self->size_;
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = self->offset_;
        break;
    case SEEK_END:
        base = self->size_;
        break;
    default:
        return -1;
    }
    const int64_t target = base + offset;
    if (target < 0 || target > self->size_)
        return -1;
    self->offset_ = static_cast<uint32_t>(target);
    return target;
}

OpenResult TrackDecoder::openFile(const char *path) noexcept {
    close();
    if (!path || !tov::host::ffmpeg::load())
        return OpenResult::Failed;
    if (ff().avformat_open_input(&format_, path, nullptr, nullptr) < 0) {
        format_ = nullptr;
        return OpenResult::Unsupported;
    }
    return finishOpen();
}

OpenResult TrackDecoder::openMemory(const uint8_t *data, uint32_t size) noexcept {
    close();
    if (!data || size == 0 || !tov::host::ffmpeg::load())
        return OpenResult::Failed;
    data_ = data;
    size_ = size;
    offset_ = 0;
    auto *buffer = static_cast<unsigned char *>(ff().av_malloc(kIoBufferSize));
    if (!buffer)
        return OpenResult::Failed;
    io_ = ff().avio_alloc_context(buffer, kIoBufferSize, 0, this, readMemory, nullptr, seekMemory);
    format_ = ff().avformat_alloc_context();
    if (!io_ || !format_) {
        if (!io_)
            ff().av_free(buffer);
        close();
        return OpenResult::Failed;
    }
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (ff().avformat_open_input(&format_, nullptr, nullptr, nullptr) < 0) {
        format_ = nullptr; // freed by the failed open
        close();
        return OpenResult::Unsupported;
    }
    return finishOpen();
}

OpenResult TrackDecoder::finishOpen() noexcept {
    if (!media::findStreams(format_)) {
        close();
        return OpenResult::Unsupported;
    }
    const AVCodec *codec = nullptr;
    stream_ = ff().av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream_ < 0 || !codec) {
        close();
        return OpenResult::Unsupported;
    }
    AVStream *stream = format_->streams[stream_];
    codec_ = ff().avcodec_alloc_context3(codec);
    if (!codec_ || ff().avcodec_parameters_to_context(codec_, stream->codecpar) < 0 ||
        ff().avcodec_open2(codec_, codec, nullptr) < 0 || codec_->sample_rate <= 0 ||
        codec_->ch_layout.nb_channels <= 0) {
        close();
        return OpenResult::Unsupported;
    }
    // A rate no output plays is not a track we can play.
    if (!tov::host::audio::rateSupported(codec_->sample_rate)) {
        close();
        return OpenResult::Unsupported;
    }
    rate_ = codec_->sample_rate;
    channels_ = std::min(codec_->ch_layout.nb_channels, 2);
    setupCredit_ = savedSoundMax(rate_);
    fromLayout_ = static_cast<AVChannelLayout *>(ff().av_mallocz(sizeof(AVChannelLayout)));
    if (!fromLayout_ || !convertFrom(codec_->ch_layout, codec_->sample_fmt, rate_)) {
        close();
        return OpenResult::Failed;
    }
    packet_ = ff().av_packet_alloc();
    frame_ = ff().av_frame_alloc();
    if (!packet_ || !frame_) {
        close();
        return OpenResult::Failed;
    }
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        durationMs_ = ff().av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
    else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
        durationMs_ = format_->duration / (AV_TIME_BASE / 1000);
    return OpenResult::Ok;
}

void TrackDecoder::close() noexcept {
    // Without the libraries no track was ever opened.
    if (tov::host::ffmpeg::loaded()) {
        ff().av_frame_free(&frame_);
        ff().av_packet_free(&packet_);
        ff().swr_free(&resampler_);
        if (fromLayout_)
            ff().av_channel_layout_uninit(fromLayout_);
        ff().av_freep(&fromLayout_);
        ff().avcodec_free_context(&codec_);
        if (format_) {
            ff().avformat_close_input(&format_);
        }
        if (io_) {
            ff().av_freep(&io_->buffer);
            ff().avio_context_free(&io_);
        }
        ff().av_freep(&pending_);
    }
    pendingCapacity_ = pendingFrames_ = pendingOffset_ = 0;
    stream_ = -1;
    rate_ = channels_ = 0;
    fromFormat_ = -1;
    fromRate_ = 0;
    setupCredit_ = 0;
    rateSetups_ = 0;
    conversionCredit_ = 0;
    durationMs_ = -1;
    drained_ = failed_ = false;
    data_ = nullptr;
    size_ = offset_ = 0;
}

bool TrackDecoder::convertFrom(const AVChannelLayout &layout, int format, int rate) noexcept {
    if (format == fromFormat_ && rate == fromRate_ &&
        ff().av_channel_layout_compare(&layout, fromLayout_) == 0)
        return true;
    // Whatever comes in leaves in the track's own layout and rate.
    fromFormat_ = -1;
    fromRate_ = 0;
    AVChannelLayout outLayout;
    ff().av_channel_layout_default(&outLayout, channels_);
    // Only read, though this version of the library does not say so.
    auto *inLayout = const_cast<AVChannelLayout *>(&layout);
    if (rate <= 0 || rate * kMaxRateRatio < rate_ || rate > rate_ * kMaxRateRatio ||
        layout.nb_channels <= 0)
        return false;
    if (rate != rate_) {
        const int64_t cost = setupCost(rate, rate_);
        if (setupCredit_ < cost)
            return false;
        setupCredit_ -= cost;
        ++rateSetups_;
    }
    if (ff().swr_alloc_set_opts2(&resampler_, &outLayout, AV_SAMPLE_FMT_S16, rate_, inLayout,
                                 static_cast<AVSampleFormat>(format), rate, 0, nullptr) < 0 ||
        ff().swr_init(resampler_) < 0 || ff().av_channel_layout_copy(fromLayout_, &layout) < 0)
        return false;
    fromFormat_ = format;
    fromRate_ = rate;
    return true;
}

bool TrackDecoder::decodeMore() noexcept {
    for (;;) {
        int status = ff().avcodec_receive_frame(codec_, frame_);
        if (status == 0) {
            const bool resampled = frame_->sample_rate != rate_;
            if ((resampled && conversionCredit_ < 0) ||
                !convertFrom(frame_->ch_layout, frame_->format, frame_->sample_rate)) {
                ff().av_frame_unref(frame_);
                failed_ = true;
                return false;
            }
            const int64_t samples = frame_->nb_samples;
            const int64_t channelsIn = frame_->ch_layout.nb_channels;
            const int out = ff().swr_get_out_samples(resampler_, frame_->nb_samples);
            if (out > pendingCapacity_) {
                ff().av_freep(&pending_);
                pending_ = static_cast<int16_t *>(
                    ff().av_malloc(static_cast<size_t>(out) * channels_ * sizeof(int16_t)));
                pendingCapacity_ = pending_ ? out : 0;
                if (!pending_) {
                    failed_ = true;
                    return false;
                }
            }
            auto *target = reinterpret_cast<uint8_t *>(pending_);
            const int converted = ff().swr_convert(
                resampler_, &target, pendingCapacity_,
                const_cast<const uint8_t **>(frame_->extended_data), frame_->nb_samples);
            ff().av_frame_unref(frame_);
            if (converted < 0) {
                failed_ = true;
                return false;
            }
            pendingFrames_ = converted;
            pendingOffset_ = 0;
            if (resampled)
                conversionCredit_ -= std::max<int64_t>(samples, converted) * channelsIn;
            setupCredit_ = std::min(setupCredit_ + int64_t{converted} * 1000, savedSoundMax(rate_));
            if (converted > 0)
                return true;
            continue;
        }
        if (status == AVERROR_EOF)
            return false;
        if (status != AVERROR(EAGAIN)) {
            failed_ = true;
            return false;
        }
        if (drained_)
            return false;
        status = ff().av_read_frame(format_, packet_);
        if (status < 0) {
            drained_ = true;
            ff().avcodec_send_packet(codec_, nullptr);
            continue;
        }
        if (packet_->stream_index == stream_) {
            conversionCredit_ += int64_t{packet_->size} * kConversionStepsPerByte;
            ff().avcodec_send_packet(codec_, packet_); // a damaged packet is skipped
        }
        ff().av_packet_unref(packet_);
    }
}

int32_t TrackDecoder::read(int16_t *out, int32_t frames) noexcept {
    if (!isOpen() || failed_)
        return -1;
    int32_t done = 0;
    while (done < frames) {
        if (pendingOffset_ >= pendingFrames_ && !decodeMore())
            break;
        const int32_t count = std::min(frames - done, pendingFrames_ - pendingOffset_);
        std::memcpy(out + static_cast<size_t>(done) * channels_,
                    pending_ + static_cast<size_t>(pendingOffset_) * channels_,
                    static_cast<size_t>(count) * channels_ * sizeof(int16_t));
        pendingOffset_ += count;
        done += count;
    }
    if (done == 0 && failed_)
        return -1;
    return done;
}

bool TrackDecoder::seekMs(int64_t ms) noexcept {
    if (!isOpen())
        return false;
    AVStream *stream = format_->streams[stream_];
    const int64_t target =
        ff().av_rescale_q(std::max<int64_t>(ms, 0), AVRational{1, 1000}, stream->time_base);
    if (ff().av_seek_frame(format_, stream_, target, AVSEEK_FLAG_BACKWARD) < 0 &&
        ff().avformat_seek_file(format_, stream_, INT64_MIN, target, INT64_MAX, 0) < 0)
        return false;
    ff().avcodec_flush_buffers(codec_);
    // What the resampler holds of the part before goes. Started again with the same settings it
    // keeps its filter, so this costs next to nothing and is not paid for: a game that seeks
    // often within a part at another rate keeps its track. A frame after the seek in another
    // part is paid for as any change of part is.
    if (ff().swr_init(resampler_) < 0) {
        fromFormat_ = -1;
        fromRate_ = 0;
    }
    pendingFrames_ = pendingOffset_ = 0;
    drained_ = failed_ = false;
    return true;
}

} // namespace tov::audio
