// Bounds on what FFmpeg does with a media file the game hands the loader (compressed audio, a
// movie, a video in memory): how much it reads and analyses to learn the streams, and the
// largest picture it decodes. A file that declares a huge picture is refused before anything is
// decoded or allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>

struct AVFormatContext;
struct AVCodecContext;

namespace tov::media {

// The largest picture side decoded: a frame must fit a texture of any GL context, and its
// buffers stay within tens of megabytes.
inline constexpr int32_t kMaxPictureSide = 4096;

// The largest block FFmpeg may allocate at once: a picture at the bound with four bytes a pixel
// (the widest of the decoded pictures), with room for the rows and alignment a decoder pads it
// with. A table a file declares larger than any picture (millions of sample-table entries in a
// file of a few hundred bytes) is refused rather than allocated.
inline constexpr size_t kMaxAllocationBytes =
    static_cast<size_t>(kMaxPictureSide) * (kMaxPictureSide + 256) * 4;

// Before avformat_open_input of a video: bounds the bytes read and the stream time analysed to
// recognise the container and learn its streams.
void limitProbing(AVFormatContext *format) noexcept;
// avformat_find_stream_info with decoders that refuse pictures above the bound; false when it
// fails. The size a stream then gives is still to be checked with pictureFits.
bool findStreams(AVFormatContext *format) noexcept;
// Before avcodec_open2: the decoder refuses pictures above the bound.
void limitPictures(AVCodecContext *codec) noexcept;
// Whether a picture of that size may be decoded (a side of 0 is left for the caller to judge).
inline bool pictureFits(int32_t width, int32_t height) noexcept {
    return width <= kMaxPictureSide && height <= kMaxPictureSide;
}

} // namespace tov::media
