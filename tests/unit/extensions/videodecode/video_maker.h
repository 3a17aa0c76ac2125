// Tiny videos for the video decoding tests, encoded with the system's encoders and muxers: each
// frame a solid colour from a palette, so that a decoded pixel tells which frame it is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace tovtest {

struct Rgb {
    uint8_t r, g, b;
};

inline Rgb frameColour(int frame) {
    static const Rgb kPalette[] = {{220, 30, 30},   {30, 200, 40}, {40, 60, 220},  {230, 220, 40},
                                   {240, 240, 240}, {20, 20, 20},  {200, 40, 200}, {40, 210, 210}};
    return kPalette[frame % 8];
}

struct VideoRecipe {
    const char *container = "mp4";       // a muxer name
    AVCodecID codec = AV_CODEC_ID_MPEG4; // AV_CODEC_ID_NONE: no video stream
    int width = 64, height = 48, frames = 10;
    int bFrames = 0;
    bool faststart = false;  // the index before the media data instead of after it
    bool audioFirst = false; // a PCM audio stream as stream 0, before the video
    // From this frame on the container's times lie jumpSeconds later (the pictures stay as
    // they are); -1: no jump.
    int jumpFrom = -1;
    int64_t jumpSeconds = 0;
};

namespace detail {

// Sends one picture (or null to flush) and writes every packet the encoder gives, the packets of
// frames from jumpFrom on jumpTicks (of the encoder's time base) later.
inline bool encode(AVFormatContext *out, AVCodecContext *encoder, AVStream *stream,
                   AVFrame *picture, int64_t jumpFrom = -1, int64_t jumpTicks = 0) {
    if (avcodec_send_frame(encoder, picture) < 0)
        return false;
    AVPacket *packet = av_packet_alloc();
    bool ok = true;
    while (avcodec_receive_packet(encoder, packet) == 0) {
        if (packet->duration == 0)
            packet->duration = 1; // else the index's edit list cuts off the last frame
        if (jumpFrom >= 0 && packet->pts >= jumpFrom) {
            packet->pts += jumpTicks;
            packet->dts += jumpTicks;
        }
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        ok = ok && av_interleaved_write_frame(out, packet) >= 0;
    }
    av_packet_free(&packet);
    return ok;
}

inline bool writeAudio(AVFormatContext *out, AVStream *audio, int64_t pts) {
    constexpr int kSamples = 320; // 40 ms at 8000 Hz: one video frame's worth
    AVPacket *packet = av_packet_alloc();
    av_new_packet(packet, kSamples * 2);
    std::fill(packet->data, packet->data + packet->size, 0);
    packet->pts = packet->dts = pts * kSamples;
    packet->duration = kSamples;
    packet->stream_index = audio->index;
    bool ok = av_interleaved_write_frame(out, packet) >= 0;
    av_packet_free(&packet);
    return ok;
}

// Bits of an H.264 parameter set or slice, written most significant first.
struct BitWriter {
    std::vector<uint8_t> bytes;
    int count = 0;
    void bit(int v) {
        if (count % 8 == 0)
            bytes.push_back(0);
        if (v)
            bytes.back() |= static_cast<uint8_t>(0x80 >> (count % 8));
        ++count;
    }
    void bits(int n, uint32_t v) {
        for (int i = n - 1; i >= 0; --i)
            bit((v >> i) & 1);
    }
    void ue(uint32_t v) { // Exp-Golomb
        int length = 0;
        while (((v + 1) >> length) > 1)
            ++length;
        bits(length, 0);
        bits(length + 1, v + 1);
    }
    // The stop bit, zeros to the byte's end, and emulation prevention.
    std::vector<uint8_t> finish() {
        bit(1);
        while (count % 8)
            bit(0);
        std::vector<uint8_t> out;
        int zeros = 0;
        for (uint8_t b : bytes) {
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }
};

} // namespace detail

// An MP4 file of a few kilobytes with an H.264 track whose parameter sets declare a picture of
// width x height (no encoder needed): two slices of filler that do not decode to anything.
inline std::vector<uint8_t> makeDeclaredH264(int width, int height) {
    const uint32_t columns = static_cast<uint32_t>(width + 15) / 16;
    const uint32_t rows = static_cast<uint32_t>(height + 15) / 16;
    detail::BitWriter sps; // baseline profile, picture order type 2, one reference frame
    sps.bits(8, 0x67);
    sps.bits(8, 66);
    sps.bits(8, 0);
    sps.bits(8, 40);
    for (uint32_t v : {0u, 0u, 2u, 1u})
        sps.ue(v);
    sps.bit(0);
    sps.ue(columns - 1);
    sps.ue(rows - 1);
    sps.bits(2, 3); // frame macroblocks only, direct 8x8 inference
    sps.bit(1);     // cropped to the size asked for (in units of two pixels)
    sps.ue(0);
    sps.ue((columns * 16 - static_cast<uint32_t>(width)) / 2);
    sps.ue(0);
    sps.ue((rows * 16 - static_cast<uint32_t>(height)) / 2);
    sps.bit(0);
    detail::BitWriter pps;
    pps.bits(8, 0x68);
    pps.ue(0);
    pps.ue(0);
    pps.bits(2, 0);
    for (uint32_t v : {0u, 0u, 0u})
        pps.ue(v);
    pps.bits(3, 0);
    for (uint32_t v : {0u, 0u, 0u})
        pps.ue(v); // initial QP, QS and chroma offsets, all 0
    pps.bits(3, 4); // deblocking control present
    detail::BitWriter slice; // an IDR I slice header, then filler
    slice.bits(8, 0x65);
    for (uint32_t v : {0u, 7u, 0u})
        slice.ue(v);
    slice.bits(4, 0);
    slice.ue(0);
    slice.bits(2, 0);
    slice.ue(0);
    slice.ue(0);
    for (int i = 0; i < 600; ++i)
        slice.bits(8, static_cast<uint32_t>(i * 37) & 0xFF);
    const std::vector<uint8_t> spsBytes = sps.finish(), ppsBytes = pps.finish(),
                               sliceBytes = slice.finish();
    std::vector<uint8_t> config = {1, 66, 0, 40, 0xFF, 0xE1, 0,
                                   static_cast<uint8_t>(spsBytes.size())};
    config.insert(config.end(), spsBytes.begin(), spsBytes.end());
    config.insert(config.end(), {1, 0, static_cast<uint8_t>(ppsBytes.size())});
    config.insert(config.end(), ppsBytes.begin(), ppsBytes.end());

    static int counter = 0;
    const std::string path = ::testing::TempDir() + "tov_h264_" + std::to_string(getpid()) + "_" +
                             std::to_string(counter++);
    AVFormatContext *out = nullptr;
    bool ok = avformat_alloc_output_context2(&out, nullptr, "mp4", path.c_str()) >= 0;
    if (ok) {
        AVStream *video = avformat_new_stream(out, nullptr);
        video->time_base = {1, 25};
        AVCodecParameters *p = video->codecpar;
        p->codec_type = AVMEDIA_TYPE_VIDEO;
        p->codec_id = AV_CODEC_ID_H264;
        p->width = width;
        p->height = height;
        p->extradata = static_cast<uint8_t *>(
            av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(config.begin(), config.end(), p->extradata);
        p->extradata_size = static_cast<int>(config.size());
        ok = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
             avformat_write_header(out, nullptr) >= 0;
    }
    for (int frame = 0; ok && frame < 2; ++frame) {
        AVPacket *packet = av_packet_alloc();
        const auto size = static_cast<uint32_t>(sliceBytes.size());
        ok = av_new_packet(packet, static_cast<int>(size + 4)) >= 0;
        if (ok) {
            for (int i = 0; i < 4; ++i)
                packet->data[i] = static_cast<uint8_t>(size >> (24 - 8 * i));
            std::copy(sliceBytes.begin(), sliceBytes.end(), packet->data + 4);
            packet->pts = packet->dts = frame;
            packet->duration = 1;
            packet->flags = AV_PKT_FLAG_KEY;
            ok = av_write_frame(out, packet) >= 0;
        }
        av_packet_free(&packet);
    }
    if (ok)
        ok = av_write_trailer(out) >= 0;
    if (out && out->pb)
        avio_closep(&out->pb);
    avformat_free_context(out);
    std::vector<uint8_t> bytes;
    if (ok) {
        std::ifstream file(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::remove(path.c_str());
    return bytes;
}

// Whether this FFmpeg can encode codec (H.264 needs an external encoder).
inline bool canEncode(AVCodecID codec) {
    return codec == AV_CODEC_ID_NONE || avcodec_find_encoder(codec) != nullptr;
}

// The video as the bytes of a file, or empty when something failed.
inline std::vector<uint8_t> makeVideo(const VideoRecipe &recipe) {
    static int counter = 0;
    const std::string path = ::testing::TempDir() + "tov_video_" + std::to_string(getpid()) + "_" +
                             std::to_string(counter++);
    std::vector<uint8_t> bytes;
    AVFormatContext *out = nullptr;
    AVCodecContext *encoder = nullptr;
    AVFrame *picture = nullptr;
    AVStream *video = nullptr, *audio = nullptr;
    AVDictionary *options = nullptr;
    SwsContext *toEncoder = nullptr;
    bool ok = avformat_alloc_output_context2(&out, nullptr, recipe.container, path.c_str()) >= 0;
    if (ok && recipe.audioFirst) {
        audio = avformat_new_stream(out, nullptr);
        audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        audio->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
        audio->codecpar->sample_rate = 8000;
        av_channel_layout_default(&audio->codecpar->ch_layout, 1);
        audio->codecpar->bits_per_coded_sample = 16;
        audio->codecpar->block_align = 2;
        audio->time_base = {1, 8000};
    }
    if (ok && recipe.codec != AV_CODEC_ID_NONE) {
        const AVCodec *codec = avcodec_find_encoder(recipe.codec);
        encoder = codec ? avcodec_alloc_context3(codec) : nullptr;
        ok = encoder != nullptr;
        if (ok) {
            encoder->width = recipe.width;
            encoder->height = recipe.height;
            encoder->time_base = {1, 25};
            encoder->framerate = {25, 1};
            encoder->gop_size = 12;
            encoder->max_b_frames = recipe.bFrames;
            encoder->pix_fmt =
                recipe.codec == AV_CODEC_ID_RAWVIDEO ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUV420P;
            encoder->flags |= AV_CODEC_FLAG_QSCALE;
            encoder->global_quality = FF_QP2LAMBDA * 2;
            if (out->oformat->flags & AVFMT_GLOBALHEADER)
                encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            ok = avcodec_open2(encoder, codec, nullptr) >= 0;
        }
        if (ok) {
            video = avformat_new_stream(out, nullptr);
            video->time_base = encoder->time_base;
            ok = avcodec_parameters_from_context(video->codecpar, encoder) >= 0;
        }
    }
    if (ok)
        ok = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    if (ok && recipe.faststart)
        av_dict_set(&options, "movflags", "+faststart", 0);
    // A track time scale of the frame rate keeps a jump of days within the index's 32-bit
    // durations.
    if (ok && recipe.jumpFrom >= 0)
        av_dict_set(&options, "video_track_timescale", "25", 0);
    if (ok)
        ok = avformat_write_header(out, &options) >= 0;
    if (ok && encoder) {
        picture = av_frame_alloc();
        picture->format = encoder->pix_fmt;
        picture->width = recipe.width;
        picture->height = recipe.height;
        ok = av_frame_get_buffer(picture, 0) >= 0;
        toEncoder =
            sws_getContext(recipe.width, recipe.height, AV_PIX_FMT_RGB24, recipe.width, recipe.height,
                           encoder->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
        ok = ok && toEncoder;
    }
    std::vector<uint8_t> rgb(static_cast<size_t>(recipe.width) * recipe.height * 3);
    const int64_t jumpTicks =
        encoder ? recipe.jumpSeconds * encoder->time_base.den / encoder->time_base.num : 0;
    for (int i = 0; ok && i < recipe.frames; ++i) {
        if (audio)
            ok = detail::writeAudio(out, audio, i);
        if (!encoder)
            continue;
        Rgb c = frameColour(i);
        for (size_t p = 0; p < rgb.size(); p += 3) {
            rgb[p] = c.r;
            rgb[p + 1] = c.g;
            rgb[p + 2] = c.b;
        }
        const uint8_t *planes[1] = {rgb.data()};
        const int strides[1] = {recipe.width * 3};
        ok = ok && av_frame_make_writable(picture) >= 0;
        sws_scale(toEncoder, planes, strides, 0, recipe.height, picture->data, picture->linesize);
        picture->pts = i;
        picture->quality = encoder->global_quality;
        ok = ok && detail::encode(out, encoder, video, picture, recipe.jumpFrom, jumpTicks);
    }
    if (ok && encoder)
        ok = detail::encode(out, encoder, video, nullptr, recipe.jumpFrom, jumpTicks);
    if (ok)
        ok = av_write_trailer(out) >= 0;
    if (out && out->pb)
        avio_closep(&out->pb);
    if (ok) {
        std::ifstream file(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::remove(path.c_str());
    av_dict_free(&options);
    sws_freeContext(toEncoder);
    av_frame_free(&picture);
    avcodec_free_context(&encoder);
    avformat_free_context(out);
    return bytes;
}

} // namespace tovtest
