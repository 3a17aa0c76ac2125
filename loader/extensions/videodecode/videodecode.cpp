// The video decoding extension's decoder: the game's video data is demuxed through a reader
// bounded by its size, decoded one packet per call and converted to packed RGB24 in one frame
// buffer that every frame reuses. One video at a time; all state is static and touched only on
// the UI thread.
#include "extensions/videodecode/videodecode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "host/ffmpeg/ffmpeg.h"
#include "host/ffmpeg/media_limits.h"
#include "qa/qa.h"

namespace tov::videodecode {

namespace {

using tov::host::ffmpeg::ff;

// The containers and video codecs the extension decodes; other data fails to open.
constexpr char kContainers[] = "mov,mp4,m4a,3gp,3g2,mj2";
constexpr AVCodecID kVideoCodecs[] = {AV_CODEC_ID_H264, AV_CODEC_ID_MPEG4, AV_CODEC_ID_H263};

// The scaler's vector code may store a few bytes past the last pixel of the last row.
constexpr size_t kFramePadding = 64;

struct Decoder {
    MemorySource source;
    AVFormatContext *format;
    AVIOContext *io;
    int streamIndex;
    AVCodecContext *codec;
    SwsContext *scaler;
    AVFrame *decoded;
    AVFrame *rgb; // its plane points into the frame buffer
    AVPacket *packet;
    int width, height;
    AVPixelFormat sourceFormat;
    bool ready;    // a video is open
    bool draining; // the data has ended; the decoder hands out the pictures it still holds
    bool ended;
};

Decoder g_decoder;
// The last video's frame: it outlives ReleaseFrames (as black pixels) until the next video.
uint8_t *g_frameBuffer;
size_t g_frameBytes; // width x height x 3

bool decodable(AVCodecID id) {
    for (AVCodecID known : kVideoCodecs)
        if (known == id)
            return true;
    return false;
}

// Frees everything the open video holds except the frame buffer.
void closeVideo() {
    Decoder &d = g_decoder;
    // Without the libraries no video was ever opened.
    if (!tov::host::ffmpeg::loaded()) {
        d = Decoder{};
        return;
    }
    ff().av_frame_free(&d.rgb);
    ff().sws_freeContext(d.scaler);
    ff().av_frame_free(&d.decoded);
    ff().av_packet_free(&d.packet);
    ff().avcodec_free_context(&d.codec);
    ff().avformat_close_input(&d.format);
    // The demuxer does not free a reader it was given; it may have replaced the buffer.
    if (d.io) {
        ff().av_freep(&d.io->buffer);
        ff().avio_context_free(&d.io);
    }
    d = Decoder{};
}

void releaseFrameBuffer() {
    if (!tov::host::ffmpeg::loaded())
        return;
    ff().av_freep(&g_frameBuffer);
    g_frameBytes = 0;
}

// Opens the demuxer over d.source and the decoder of its first video stream; writes the
// video's size once the decoder has been tried, also when it could not be opened.
bool openVideo(Decoder &d, int32_t *width, int32_t *height) {
    if (!tov::host::ffmpeg::load())
        return false;
    d.format = ff().avformat_alloc_context();
    if (!d.format)
        return false;
    d.format->format_whitelist = ff().av_strdup(kContainers);
    if (!d.format->format_whitelist)
        return false;
    auto *buffer = static_cast<uint8_t *>(ff().av_malloc(kReadBufferSize));
    if (!buffer)
        return false;
    d.io = ff().avio_alloc_context(buffer, kReadBufferSize, 0, &d.source, readMemory, nullptr,
                                   seekMemory);
    if (!d.io) {
        ff().av_free(buffer);
        return false;
    }
    d.format->pb = d.io;
    d.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    tov::media::limitProbing(d.format);
    // An empty name: the container is recognised from the data.
    if (ff().avformat_open_input(&d.format, "", nullptr, nullptr) < 0)
        return false; // the demuxer has freed its context
    if (!tov::media::findStreams(d.format))
        return false;

    d.streamIndex = -1;
    for (unsigned i = 0; i < d.format->nb_streams; ++i)
        if (d.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            d.streamIndex = static_cast<int>(i);
            break;
        }
    if (d.streamIndex < 0)
        return false;

    const AVCodecParameters *parameters = d.format->streams[d.streamIndex]->codecpar;
    // A picture larger than the bound is refused before a decoder or a buffer is made for it.
    if (!tov::media::pictureFits(parameters->width, parameters->height))
        return false;
    const AVCodec *decoder =
        decodable(parameters->codec_id) ? ff().avcodec_find_decoder(parameters->codec_id) : nullptr;
    d.codec = ff().avcodec_alloc_context3(decoder);
    if (!d.codec)
        return false;
    int opened = -1;
    tov::media::limitPictures(d.codec);
    if (ff().avcodec_parameters_to_context(d.codec, parameters) >= 0 && decoder)
        opened = ff().avcodec_open2(d.codec, decoder, nullptr);
    *width = d.codec->width;
    *height = d.codec->height;
    if (opened < 0)
        return false;

    d.width = d.codec->width;
    d.height = d.codec->height;
    d.sourceFormat = d.codec->pix_fmt;
    // Also refuses a zero size and one whose byte count would overflow.
    if (ff().av_image_check_size(static_cast<unsigned>(d.width), static_cast<unsigned>(d.height), 0,
                                 nullptr) < 0)
        return false;
    g_frameBytes = static_cast<size_t>(d.width) * static_cast<size_t>(d.height) * 3;
    g_frameBuffer = static_cast<uint8_t *>(ff().av_mallocz(g_frameBytes + kFramePadding));
    if (!g_frameBuffer)
        return false;

    // A stream whose pixel format could not be learned (damaged data) cannot be converted.
    if (!ff().av_pix_fmt_desc_get(d.sourceFormat) || !ff().sws_isSupportedInput(d.sourceFormat))
        return false;
    d.scaler = ff().sws_getContext(d.width, d.height, d.sourceFormat, d.width, d.height,
                                   AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    d.decoded = ff().av_frame_alloc();
    d.rgb = ff().av_frame_alloc();
    d.packet = ff().av_packet_alloc();
    if (!d.scaler || !d.decoded || !d.rgb || !d.packet)
        return false;
    // Rows of exactly width x 3 bytes, top row first.
    if (ff().av_image_fill_arrays(d.rgb->data, d.rgb->linesize, g_frameBuffer, AV_PIX_FMT_RGB24,
                                  d.width, d.height, 1) < 0)
        return false;
    return true;
}

// Converts the decoded picture into the frame buffer; null for a picture of another size or
// format than the video started with, which the scaler was not made for.
const uint8_t *convertPicture(Decoder &d) {
    AVFrame *picture = d.decoded;
    const uint8_t *result = nullptr;
    if (picture->width == d.width && picture->height == d.height &&
        picture->format == d.sourceFormat) {
        ff().sws_scale(d.scaler, picture->data, picture->linesize, 0, d.height, d.rgb->data,
                       d.rgb->linesize);
        result = d.rgb->data[0];
    }
    ff().av_frame_unref(picture);
    return result;
}

const uint8_t *endOfVideo(Decoder &d, bool *ended) {
    d.ended = true;
    *ended = true;
    return nullptr;
}

} // namespace

int readMemory(void *opaque, uint8_t *buffer, int size) noexcept {
    auto *source = static_cast<MemorySource *>(opaque);
    if (!source || !buffer || size < 0)
        return AVERROR(EINVAL);
    if (source->remaining == 0)
        return AVERROR_EOF;
    size_t count = static_cast<size_t>(size) < source->remaining ? static_cast<size_t>(size)
                                                                 : source->remaining;
    QaMemcpy(buffer, source->position, count);
    source->position += count;
    source->remaining -= count;
    return static_cast<int>(count);
}

int64_t seekMemory(void *opaque, int64_t offset, int whence) noexcept {
    auto *source = static_cast<MemorySource *>(opaque);
    if (!source)
        return AVERROR(EINVAL);
    if (whence & AVSEEK_SIZE)
        return static_cast<int64_t>(source->total);
    // The demuxer asks for absolute positions; one outside the data (a corrupt index) is
    // refused and the reader stays where it is.
    if (offset < 0 || static_cast<uint64_t>(offset) > source->total)
        return AVERROR(EINVAL);
    source->position = source->base + offset;
    source->remaining = source->total - static_cast<size_t>(offset);
    return offset;
}

} // namespace tov::videodecode

using tov::videodecode::g_decoder;
using tov::videodecode::g_frameBuffer;
using tov::videodecode::g_frameBytes;

extern "C" int32_t tovFfmpegInitVideo(const void *data, int32_t size, int32_t *width,
                                      int32_t *height) noexcept {
    using namespace tov::videodecode;
    // A new video replaces the earlier one, whose last frame the game no longer reads.
    closeVideo();
    releaseFrameBuffer();
    if (!data || size <= 0 || !width || !height)
        return 0;
    Decoder &d = g_decoder;
    const auto *base = static_cast<const uint8_t *>(data);
    d.source = MemorySource{base, base, static_cast<size_t>(size), static_cast<size_t>(size)};
    if (!openVideo(d, width, height)) {
        closeVideo();
        releaseFrameBuffer();
        return 0;
    }
    d.ready = true;
    return 1;
}

extern "C" const uint8_t *tovFfmpegGetNextFrame(bool *ended) noexcept {
    using namespace tov::videodecode;
    bool ignored = false;
    if (!ended)
        ended = &ignored;
    *ended = false;
    Decoder &d = g_decoder;
    if (!d.ready || d.ended) {
        *ended = true;
        return nullptr;
    }
    if (d.draining) {
        // Once the data has ended, every call hands out one held picture until none is left.
        if (ff().avcodec_receive_frame(d.codec, d.decoded) == 0)
            return convertPicture(d);
        return endOfVideo(d, ended);
    }
    // A packet may give more than one picture: those still held go first.
    if (ff().avcodec_receive_frame(d.codec, d.decoded) == 0)
        return convertPicture(d);

    if (ff().av_read_frame(d.format, d.packet) < 0) {
        // End of the data or a read error: the decoder gives up the pictures it holds back.
        d.draining = true;
        ff().avcodec_send_packet(d.codec, nullptr);
        if (ff().avcodec_receive_frame(d.codec, d.decoded) == 0)
            return convertPicture(d);
        return endOfVideo(d, ended);
    }
    if (d.packet->stream_index != d.streamIndex) {
        ff().av_packet_unref(d.packet);
        return nullptr;
    }
    int sent = ff().avcodec_send_packet(d.codec, d.packet);
    ff().av_packet_unref(d.packet);
    // A packet that does not decode costs this call its frame only.
    if (sent < 0 || ff().avcodec_receive_frame(d.codec, d.decoded) != 0)
        return nullptr;
    return convertPicture(d);
}

extern "C" void tovFfmpegReleaseFrames() noexcept {
    tov::videodecode::closeVideo();
    // The buffer stays, so a pointer the game still holds reads black pixels.
    if (g_frameBuffer)
        QaMemset(g_frameBuffer, 0, g_frameBytes);
}

extern "C" int32_t tovFfmpegInit() noexcept {
    return 0;
}

extern "C" void tovFfmpegTerminate() noexcept {
    tov::videodecode::closeVideo();
    tov::videodecode::releaseFrameBuffer();
}
