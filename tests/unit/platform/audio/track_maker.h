// Tiny compressed tracks for the audio tests, encoded with the system's encoders and muxers: a
// tone of a given rate, layout and length, as the bytes of a file. Tracks of different layouts
// laid end to end make one whose layout changes part-way (an MPEG audio stream, a chained Ogg).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace tovtest {

struct Tone {
    const char *encoder; // "libmp3lame", "libvorbis", "libopus"
    int rate;
    int channels;
    int ms;
};

// Whether this FFmpeg has the encoder.
inline bool canEncode(const char *encoder) {
    return avcodec_find_encoder_by_name(encoder) != nullptr;
}

namespace detail {

// The tone's encoder, opened; null when it is missing or refuses the tone.
inline AVCodecContext *openToneEncoder(const Tone &tone, bool globalHeader) {
    const AVCodec *codec = avcodec_find_encoder_by_name(tone.encoder);
    AVCodecContext *encoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!encoder)
        return nullptr;
    encoder->sample_rate = tone.rate;
    av_channel_layout_default(&encoder->ch_layout, tone.channels);
    encoder->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    encoder->bit_rate = 32000 * tone.channels;
    encoder->time_base = {1, tone.rate};
    if (globalHeader)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(encoder, codec, nullptr) < 0)
        avcodec_free_context(&encoder);
    return encoder;
}

// One block of the tone from sample `first` on, in the encoder's own sample format: 440 Hz,
// half level, the second channel a little quieter so that the two differ.
inline bool fillTone(AVFrame *frame, int64_t first) {
    if (av_frame_make_writable(frame) < 0)
        return false;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(format);
    const int channels = frame->ch_layout.nb_channels;
    for (int i = 0; i < frame->nb_samples; ++i) {
        const double t = static_cast<double>(first + i) / frame->sample_rate;
        for (int c = 0; c < channels; ++c) {
            const double v = std::sin(2 * M_PI * 440 * t) * (c == 0 ? 0.5 : 0.4);
            const int index = planar ? i : i * channels + c;
            uint8_t *plane = frame->extended_data[planar ? c : 0];
            switch (format) {
            case AV_SAMPLE_FMT_S16:
            case AV_SAMPLE_FMT_S16P:
                reinterpret_cast<int16_t *>(plane)[index] = static_cast<int16_t>(v * 32767);
                break;
            case AV_SAMPLE_FMT_S32:
            case AV_SAMPLE_FMT_S32P:
                reinterpret_cast<int32_t *>(plane)[index] = static_cast<int32_t>(v * 2147483647.0);
                break;
            case AV_SAMPLE_FMT_FLT:
            case AV_SAMPLE_FMT_FLTP:
                reinterpret_cast<float *>(plane)[index] = static_cast<float>(v);
                break;
            default:
                return false;
            }
        }
    }
    return true;
}

// Encodes the whole tone; each packet is handed to put (in the encoder's time base), which
// answers false to stop.
template <typename Put> bool encodeTone(AVCodecContext *encoder, const Tone &tone, Put put) {
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    const int block = encoder->frame_size > 0 ? encoder->frame_size : 1024;
    const int64_t total = static_cast<int64_t>(tone.rate) * tone.ms / 1000;
    frame->format = encoder->sample_fmt;
    frame->sample_rate = tone.rate;
    frame->nb_samples = block;
    bool ok = av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout) >= 0 &&
              av_frame_get_buffer(frame, 0) >= 0;
    auto drain = [&] {
        while (ok && avcodec_receive_packet(encoder, packet) == 0) {
            ok = put(packet);
            av_packet_unref(packet);
        }
    };
    for (int64_t at = 0; ok && at < total; at += block) {
        ok = fillTone(frame, at);
        frame->pts = at;
        ok = ok && avcodec_send_frame(encoder, frame) >= 0;
        drain();
    }
    ok = ok && avcodec_send_frame(encoder, nullptr) >= 0;
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    return ok;
}

inline std::vector<uint8_t> closeToBytes(AVFormatContext *out) {
    uint8_t *buffer = nullptr;
    const int size = avio_close_dyn_buf(out->pb, &buffer);
    out->pb = nullptr;
    std::vector<uint8_t> bytes(buffer, buffer + (size > 0 ? size : 0));
    av_free(buffer);
    return bytes;
}

} // namespace detail

// The tone as one file of the muxer ("mp3", "ogg"), or empty when something failed. An MPEG
// audio file has no tag in front and no index frame, so that such files can be laid end to
// end; each Ogg file gets a stream serial of its own (serial), so that they can be chained.
inline std::vector<uint8_t> makeTrack(const char *muxer, const Tone &tone, int serial = 0) {
    AVFormatContext *out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, muxer, nullptr) < 0)
        return {};
    AVCodecContext *encoder =
        detail::openToneEncoder(tone, (out->oformat->flags & AVFMT_GLOBALHEADER) != 0);
    AVStream *stream = encoder ? avformat_new_stream(out, nullptr) : nullptr;
    AVDictionary *options = nullptr;
    av_dict_set_int(&options, "id3v2_version", 0, 0);
    av_dict_set_int(&options, "write_xing", 0, 0);
    av_dict_set_int(&options, "serial_offset", serial, 0);
    out->flags |= AVFMT_FLAG_BITEXACT;
    bool ok = stream && avcodec_parameters_from_context(stream->codecpar, encoder) >= 0 &&
              avio_open_dyn_buf(&out->pb) >= 0;
    if (ok) {
        stream->time_base = encoder->time_base;
        ok = avformat_write_header(out, &options) >= 0;
    }
    ok = ok && detail::encodeTone(encoder, tone, [&](AVPacket *packet) {
             av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
             packet->stream_index = stream->index;
             return av_interleaved_write_frame(out, packet) >= 0;
         });
    ok = ok && av_write_trailer(out) >= 0;
    std::vector<uint8_t> bytes;
    if (out->pb)
        bytes = detail::closeToBytes(out);
    av_dict_free(&options);
    avcodec_free_context(&encoder);
    avformat_free_context(out);
    return ok ? bytes : std::vector<uint8_t>{};
}

// An MP4 movie of a grey MPEG-4 picture at 25 frames a second for ms milliseconds, whose sound
// track carries the tones one after the other in one MPEG audio stream (its description is the
// first tone's), written to path; false when something failed.
inline bool makeMovie(const std::string &path, int ms, std::initializer_list<Tone> tones) {
    AVFormatContext *out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "mp4", path.c_str()) < 0)
        return false;
    const bool globalHeader = (out->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    const AVCodec *mpeg4 = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVCodecContext *video = mpeg4 ? avcodec_alloc_context3(mpeg4) : nullptr;
    bool ok = video != nullptr;
    if (ok) {
        video->width = 32;
        video->height = 24;
        video->time_base = {1, 25};
        video->framerate = {25, 1};
        video->pix_fmt = AV_PIX_FMT_YUV420P;
        if (globalHeader)
            video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(video, mpeg4, nullptr) >= 0;
    }
    AVStream *pictures = ok ? avformat_new_stream(out, nullptr) : nullptr;
    ok = pictures && avcodec_parameters_from_context(pictures->codecpar, video) >= 0;
    AVCodecContext *first = ok ? detail::openToneEncoder(*tones.begin(), globalHeader) : nullptr;
    AVStream *sound = first ? avformat_new_stream(out, nullptr) : nullptr;
    ok = sound && avcodec_parameters_from_context(sound->codecpar, first) >= 0;
    avcodec_free_context(&first);
    if (ok) {
        pictures->time_base = video->time_base;
        sound->time_base = {1, tones.begin()->rate};
        ok = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
             avformat_write_header(out, nullptr) >= 0;
    }
    AVPacket *packet = av_packet_alloc();
    auto drainVideo = [&] {
        while (ok && avcodec_receive_packet(video, packet) == 0) {
            av_packet_rescale_ts(packet, video->time_base, pictures->time_base);
            packet->stream_index = pictures->index;
            ok = av_interleaved_write_frame(out, packet) >= 0;
        }
    };
    AVFrame *picture = av_frame_alloc();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = 32;
    picture->height = 24;
    ok = ok && av_frame_get_buffer(picture, 0) >= 0;
    for (int i = 0; ok && i < ms / 40; ++i) {
        ok = av_frame_make_writable(picture) >= 0;
        for (int plane = 0; ok && plane < 3; ++plane)
            std::fill(picture->data[plane], picture->data[plane] + picture->linesize[plane] * 12,
                      128);
        picture->pts = i;
        ok = ok && avcodec_send_frame(video, picture) >= 0;
        drainVideo();
    }
    ok = ok && avcodec_send_frame(video, nullptr) >= 0;
    drainVideo();
    // The tones' packets, each stamped where the one before ended.
    int64_t at = 0;
    for (const Tone &tone : tones) {
        AVCodecContext *encoder = ok ? detail::openToneEncoder(tone, globalHeader) : nullptr;
        ok = encoder && detail::encodeTone(encoder, tone, [&](AVPacket *each) {
                 const int64_t length =
                     av_rescale_q(each->duration, encoder->time_base, sound->time_base);
                 each->pts = each->dts = at;
                 each->duration = length;
                 at += length;
                 each->stream_index = sound->index;
                 return av_interleaved_write_frame(out, each) >= 0;
             });
        avcodec_free_context(&encoder);
    }
    ok = ok && av_write_trailer(out) >= 0;
    if (out->pb)
        avio_closep(&out->pb);
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&video);
    avformat_free_context(out);
    return ok;
}

// Tracks laid end to end.
inline std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t> &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A mono 16-bit WAV of frames frames that declares rate, every sample value.
inline std::vector<uint8_t> makeWav(uint32_t rate, int32_t frames, int16_t value) {
    std::vector<uint8_t> out;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    const uint32_t data = static_cast<uint32_t>(frames) * 2;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put32(36 + data);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(data);
    for (int32_t i = 0; i < frames; ++i)
        put16(static_cast<uint16_t>(value));
    return out;
}

// A part of a FLAC stream: frames of blockSize samples of one channel, each of value, at rate
// (0: the stream's own; above 65535 Hz, a whole number of tens of Hz up to 655350). The samples
// are stored one by one, or, when constant, once for the whole frame, as an encoder codes silence.
struct FlacPart {
    uint32_t rate;
    uint16_t blockSize;
    int frames;
    int8_t value;
    bool constant = false;
};

// A mono 8-bit FLAC stream declaring rate, its frames (stored as they are, without prediction)
// in the parts given: a frame's header may name a rate of its own, which a decoder takes from
// that frame on.
inline std::vector<uint8_t> makeFlac(uint32_t rate, const std::vector<FlacPart> &parts) {
    std::vector<uint8_t> out = {'f', 'L', 'a', 'C'};
    auto putBits = [](std::vector<uint8_t> &to, uint64_t value, int bits) {
        for (int i = bits / 8; i-- > 0;)
            to.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    // The stream information block, the last metadata block: block sizes from 16 to 65535,
    // frame sizes unknown, the rate, one channel of 8 bits, the length unknown, no checksum.
    out.insert(out.end(), {0x80, 0x00, 0x00, 0x22});
    putBits(out, 16, 16);
    putBits(out, 65535, 16);
    putBits(out, 0, 48);
    putBits(out, uint64_t{rate} << 44 | uint64_t{0} << 41 | uint64_t{7} << 36, 64);
    out.insert(out.end(), 16, 0);
    auto crc = [](const std::vector<uint8_t> &data, size_t from, int bits, uint32_t poly) {
        uint32_t value = 0;
        const uint32_t top = 1u << (bits - 1), mask = (bits == 32 ? 0u : 1u << bits) - 1;
        for (size_t i = from; i < data.size(); ++i) {
            value ^= static_cast<uint32_t>(data[i]) << (bits - 8);
            for (int b = 0; b < 8; ++b)
                value = (value & top ? value << 1 ^ poly : value << 1) & mask;
        }
        return value;
    };
    uint64_t sample = 0;
    for (const FlacPart &part : parts) {
        for (int f = 0; f < part.frames; ++f) {
            const size_t start = out.size();
            // Sync, variable block sizes; the size and the rate after the header in 16 bits (the
            // rate in Hz, or in tens of Hz), or the stream's rate; one channel, 8 bits a sample.
            const bool tens = part.rate > 65535;
            out.insert(out.end(), {0xFF, 0xF9,
                                   static_cast<uint8_t>(!part.rate ? 0x70
                                                        : tens     ? 0x7E
                                                                   : 0x7D),
                                   0x02});
            // The number of the first sample, coded as UTF-8 codes a character.
            if (sample < 0x80) {
                out.push_back(static_cast<uint8_t>(sample));
            } else {
                int more = sample < 0x800 ? 1 : sample < 0x10000 ? 2 : sample < 0x200000 ? 3 : 4;
                out.push_back(
                    static_cast<uint8_t>((0xFF00 >> (more + 1)) | (sample >> (6 * more))));
                for (int i = more; i-- > 0;)
                    out.push_back(static_cast<uint8_t>(0x80 | ((sample >> (6 * i)) & 0x3F)));
            }
            putBits(out, part.blockSize - 1u, 16);
            if (part.rate)
                putBits(out, tens ? part.rate / 10 : part.rate, 16);
            out.push_back(static_cast<uint8_t>(crc(out, start, 8, 0x07)));
            if (part.constant) {
                out.insert(out.end(), {0x00, static_cast<uint8_t>(part.value)}); // one value
            } else {
                out.push_back(0x02); // the subframe: the samples stored as they are
                out.insert(out.end(), part.blockSize, static_cast<uint8_t>(part.value));
            }
            putBits(out, crc(out, start, 16, 0x8005), 16);
            sample += part.blockSize;
        }
    }
    return out;
}

} // namespace tovtest
