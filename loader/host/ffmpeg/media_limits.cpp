// The media readers' bounds on FFmpeg's probing and decoding.
#include "host/ffmpeg/media_limits.h"

#include <vector>

#include "host/ffmpeg/ffmpeg.h"

namespace tov::media {

namespace {

// Enough for the first pictures of any movie a game ships; FFmpeg's own defaults are larger.
constexpr int64_t kProbeBytes = 2 << 20;
constexpr int64_t kAnalyseMicroseconds = 2 * AV_TIME_BASE;
constexpr int64_t kMaxPicturePixels = static_cast<int64_t>(kMaxPictureSide) * kMaxPictureSide;

} // namespace

void limitProbing(AVFormatContext *format) noexcept {
    format->probesize = kProbeBytes;
    format->max_analyze_duration = kAnalyseMicroseconds;
}

bool findStreams(AVFormatContext *format) noexcept {
    // The decoders that learn the streams refuse a larger picture than the bound.
    std::vector<AVDictionary *> options(format->nb_streams, nullptr);
    for (AVDictionary *&streamOptions : options)
        tov::host::ffmpeg::ff().av_dict_set_int(&streamOptions, "max_pixels", kMaxPicturePixels, 0);
    const int found = tov::host::ffmpeg::ff().avformat_find_stream_info(format, options.empty() ? nullptr : options.data());
    for (AVDictionary *&streamOptions : options)
        tov::host::ffmpeg::ff().av_dict_free(&streamOptions);
    return found >= 0;
}

void limitPictures(AVCodecContext *codec) noexcept {
    codec->max_pixels = kMaxPicturePixels;
}

} // namespace tov::media
