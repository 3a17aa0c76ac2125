// Device frames into BGRA: the device's planes located and checked against the frame's bytes,
// Motion JPEG decoded by libavcodec, the centre crop scaled by libswscale.
#include "host/camera/v4l2/frame_converter.h"

#include <linux/videodev2.h>

#include <cstdlib>
#include <cstring>

#include "host/ffmpeg/ffmpeg.h"

namespace tov::host::camera::video_device {

namespace {

using ffmpeg::ff;

constexpr int32_t kLargestSide = 8192;

enum class Layout : uint8_t {
    Packed,     // one plane of bytesPerLine rows
    SemiPlanar, // Y, then rows of interleaved chroma pairs (4:2:0)
    Planar,     // Y, then the two chroma planes (4:2:0) of half the row length
    Jpeg,       // compressed
};

struct Format {
    uint32_t fourcc;
    AVPixelFormat pixels;
    Layout layout;
    bool swapChroma; // planar with V before U
};

// In order of preference: raw formats need no decoding; Motion JPEG last.
constexpr Format kFormats[] = {
    {V4L2_PIX_FMT_YUYV, AV_PIX_FMT_YUYV422, Layout::Packed, false},
    {V4L2_PIX_FMT_UYVY, AV_PIX_FMT_UYVY422, Layout::Packed, false},
    {V4L2_PIX_FMT_NV12, AV_PIX_FMT_NV12, Layout::SemiPlanar, false},
    {V4L2_PIX_FMT_NV21, AV_PIX_FMT_NV21, Layout::SemiPlanar, false},
    {V4L2_PIX_FMT_YUV420, AV_PIX_FMT_YUV420P, Layout::Planar, false},
    {V4L2_PIX_FMT_YVU420, AV_PIX_FMT_YUV420P, Layout::Planar, true},
    {V4L2_PIX_FMT_ABGR32, AV_PIX_FMT_BGRA, Layout::Packed, false},
    {V4L2_PIX_FMT_XBGR32, AV_PIX_FMT_BGR0, Layout::Packed, false},
    {V4L2_PIX_FMT_BGR24, AV_PIX_FMT_BGR24, Layout::Packed, false},
    {V4L2_PIX_FMT_RGB24, AV_PIX_FMT_RGB24, Layout::Packed, false},
    {V4L2_PIX_FMT_GREY, AV_PIX_FMT_GRAY8, Layout::Packed, false},
    {V4L2_PIX_FMT_MJPEG, AV_PIX_FMT_NONE, Layout::Jpeg, false},
    {V4L2_PIX_FMT_JPEG, AV_PIX_FMT_NONE, Layout::Jpeg, false},
};

const Format *findFormat(uint32_t fourcc) {
    for (const Format &f : kFormats)
        if (f.fourcc == fourcc)
            return &f;
    return nullptr;
}

// Full-range YUV formats, as JPEG decodes to, become their plain forms with the range said.
AVPixelFormat plainForm(AVPixelFormat format, bool *fullRange) {
    *fullRange = true;
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        return AV_PIX_FMT_YUV411P;
    default:
        *fullRange = false;
        return format;
    }
}

// The planes of a raw frame in the device's buffer; false when its bytes are too few.
bool locatePlanes(const Format &f, const StreamFormat &s, const uint8_t *data, size_t bytes,
                  const uint8_t *planes[4], int strides[4]) {
    const auto line = static_cast<size_t>(s.bytesPerLine);
    const auto rows = static_cast<size_t>(s.height);
    const size_t chromaRows = (rows + 1) / 2;
    size_t needed = line * rows;
    planes[0] = data;
    strides[0] = s.bytesPerLine;
    if (f.layout == Layout::SemiPlanar) {
        planes[1] = data + needed;
        strides[1] = s.bytesPerLine;
        needed += line * chromaRows;
    } else if (f.layout == Layout::Planar) {
        const size_t chromaLine = line / 2;
        if (chromaLine < static_cast<size_t>((s.width + 1) / 2))
            return false;
        const uint8_t *u = data + needed;
        const uint8_t *v = u + chromaLine * chromaRows;
        planes[1] = f.swapChroma ? v : u;
        planes[2] = f.swapChroma ? u : v;
        strides[1] = strides[2] = static_cast<int>(chromaLine);
        needed += 2 * chromaLine * chromaRows;
    }
    return bytes >= needed;
}

} // namespace

int32_t formatPreference(uint32_t fourcc) noexcept {
    for (size_t i = 0; i < sizeof kFormats / sizeof kFormats[0]; ++i)
        if (kFormats[i].fourcc == fourcc)
            return static_cast<int32_t>(i);
    return -1;
}

bool FrameConverter::open(const StreamFormat &format, int32_t width, int32_t height) noexcept {
    close();
    const Format *f = findFormat(format.fourcc);
    if (!f || width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide ||
        format.width <= 0 || format.height <= 0 || format.width > kLargestSide ||
        format.height > kLargestSide || !ffmpeg::load())
        return false;
    if (f->layout == Layout::Jpeg) {
        const AVCodec *codec = ff().avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        decoder_ = codec ? ff().avcodec_alloc_context3(codec) : nullptr;
        picture_ = ff().av_frame_alloc();
        packet_ = ff().av_packet_alloc();
        if (!decoder_ || !picture_ || !packet_) {
            close();
            return false;
        }
        // A frame's own header says its size; one far beyond the stream's is refused. A frame
        // with errors is refused too, rather than shown with its damage patched over.
        decoder_->max_pixels = static_cast<int64_t>(kLargestSide) * kLargestSide;
        decoder_->err_recognition |= AV_EF_EXPLODE;
        // Cameras send a damaged frame now and then: not worth a line on the console each.
        decoder_->log_level_offset = AV_LOG_DEBUG - AV_LOG_ERROR;
        if (ff().avcodec_open2(decoder_, codec, nullptr) < 0) {
            close();
            return false;
        }
    } else if (format.bytesPerLine < ff().av_image_get_linesize(f->pixels, format.width, 0)) {
        return false;
    }
    format_ = format;
    width_ = width;
    height_ = height;
    return true;
}

void FrameConverter::close() noexcept {
    // Until FFmpeg is open there is nothing of its to free.
    if (ffmpeg::loaded()) {
        ff().sws_freeContext(scaler_);
        ff().avcodec_free_context(&decoder_);
        ff().av_frame_free(&picture_);
        ff().av_packet_free(&packet_);
    }
    scaler_ = nullptr;
    std::free(padded_);
    padded_ = nullptr;
    paddedSize_ = 0;
    format_ = StreamFormat{};
    width_ = height_ = 0;
}

bool FrameConverter::convert(const uint8_t *data, size_t bytes, uint8_t *bgra) noexcept {
    const Format *f = findFormat(format_.fourcc);
    if (!f || !data || !bgra)
        return false;
    if (f->layout == Layout::Jpeg)
        return decodeJpeg(data, bytes, bgra);
    const uint8_t *planes[4] = {};
    int strides[4] = {};
    if (!locatePlanes(*f, format_, data, bytes, planes, strides))
        return false;
    return scale(planes, strides, f->pixels, format_.width, format_.height, false, bgra);
}

bool FrameConverter::decodeJpeg(const uint8_t *data, size_t bytes, uint8_t *bgra) noexcept {
    if (bytes == 0 || bytes > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        return false;
    const size_t size = bytes + AV_INPUT_BUFFER_PADDING_SIZE;
    if (size > paddedSize_) {
        auto *grown = static_cast<uint8_t *>(std::realloc(padded_, size));
        if (!grown)
            return false;
        padded_ = grown;
        paddedSize_ = size;
    }
    std::memcpy(padded_, data, bytes);
    std::memset(padded_ + bytes, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet_->data = padded_;
    packet_->size = static_cast<int>(bytes);
    // Every frame is a picture of its own: one in, one out.
    bool ok = ff().avcodec_send_packet(decoder_, packet_) == 0 &&
              ff().avcodec_receive_frame(decoder_, picture_) == 0 && picture_->decode_error_flags == 0 &&
              !(picture_->flags & AV_FRAME_FLAG_CORRUPT);
    ff().av_packet_unref(packet_);
    if (ok) {
        bool fullRange = false;
        const AVPixelFormat pixels =
            plainForm(static_cast<AVPixelFormat>(picture_->format), &fullRange);
        fullRange = fullRange || picture_->color_range == AVCOL_RANGE_JPEG;
        ok = scale(picture_->data, picture_->linesize, pixels, picture_->width, picture_->height,
                   fullRange, bgra);
    }
    ff().av_frame_unref(picture_);
    return ok;
}

bool FrameConverter::scale(const uint8_t *const planes[4], const int strides[4], int format,
                           int width, int height, bool fullRange, uint8_t *bgra) noexcept {
    const auto pixels = static_cast<AVPixelFormat>(format);
    const AVPixFmtDescriptor *description = ff().av_pix_fmt_desc_get(pixels);
    if (!description || width <= 0 || height <= 0)
        return false;
    // The largest part of the picture with the output's shape, around the centre, on even
    // pixels so that subsampled chroma stays with its pixels.
    int cropWidth = width, cropHeight = height;
    if (static_cast<int64_t>(width) * height_ > static_cast<int64_t>(width_) * height)
        cropWidth = static_cast<int>(static_cast<int64_t>(height) * width_ / height_) & ~1;
    else
        cropHeight = static_cast<int>(static_cast<int64_t>(width) * height_ / width_) & ~1;
    if (cropWidth <= 0 || cropHeight <= 0)
        return false;
    const int left = ((width - cropWidth) / 2) & ~1;
    const int top = ((height - cropHeight) / 2) & ~1;
    const uint8_t *cropped[4] = {};
    for (int p = 0; p < 4 && planes[p]; ++p) {
        const int rows = p == 0 ? top : top >> description->log2_chroma_h;
        const int offset = left ? ff().av_image_get_linesize(pixels, left, p) : 0;
        if (offset < 0)
            return false;
        cropped[p] = planes[p] + static_cast<ptrdiff_t>(rows) * strides[p] + offset;
    }
    const ScalerKey key{cropWidth, cropHeight, format, fullRange ? 1 : 0};
    if (!scaler_ || std::memcmp(&key, &scalerKey_, sizeof key) != 0) {
        ff().sws_freeContext(scaler_);
        scaler_ = ff().sws_getContext(cropWidth, cropHeight, pixels, width_, height_, AV_PIX_FMT_BGRA,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler_)
            return false;
        const int *coefficients = ff().sws_getCoefficients(SWS_CS_ITU601);
        ff().sws_setColorspaceDetails(scaler_, coefficients, key.fullRange, coefficients, 1, 0, 1 << 16,
                                 1 << 16);
        scalerKey_ = key;
    }
    uint8_t *out[4] = {bgra, nullptr, nullptr, nullptr};
    const int outStrides[4] = {width_ * 4, 0, 0, 0};
    return ff().sws_scale(scaler_, cropped, strides, 0, cropHeight, out, outStrides) == height_;
}

} // namespace tov::host::camera::video_device
