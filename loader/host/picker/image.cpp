// JPEG read through the loader's JPEG reader and written through libjpeg, PNG through libpng, all
// a row at a time: a photo decoded into pixels, pixels encoded, or a photo file encoded again
// without its pixels ever held whole. Both libraries report an error by jumping (longjmp) back to
// the call into them that failed, so every such call is made from a member function that sets the
// jump and keeps its state in the object.
#include "host/picker/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include "host/jpeg/jpeg.h"

namespace tov::host {

namespace {

// Larger images are refused: their pixel blocks would not be worth the memory.
constexpr int64_t kMaxPixels = 64 * 1024 * 1024;
// No photo file of a picture within the bound is larger: a PNG of 16-bit RGBA samples stored
// without compression, with an eighth more for its framing.
constexpr int64_t kMaxFileBytes = kMaxPixels * 9;
constexpr size_t kSignatureBytes = 8;
constexpr size_t kBytesPerPixel = 4;
// libpng's limits differ from one build to another, so they are set here. Of the chunks read,
// none but the pixel data (which the limits do not bound) takes more than a few bytes; the
// usual build's bound is kept so that no photo it reads is refused. No text or unknown chunk is
// kept (1: none; 0 would mean no limit).
constexpr png_alloc_size_t kMaxPngChunkBytes = 8'000'000;
constexpr png_uint_32 kPngChunksKept = 1;

bool sizeAcceptable(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= 65535 && height <= 65535 &&
           width * height <= kMaxPixels;
}

ImageType typeOf(const uint8_t *data, size_t size) {
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return ImageType::Jpeg;
    if (size >= 8 && png_sig_cmp(data, 0, 8) == 0)
        return ImageType::Png;
    return ImageType::None;
}

// Where an encoding is read from: a block in memory, or a file read as it is decoded; size is
// the bytes of either.
struct Input {
    const uint8_t *data;
    size_t size;
    std::FILE *file;
};

struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void jpegErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1);
}

void jpegSilence(j_common_ptr) {}

void setUpJpegErrors(jpeg_common_struct *info, JpegError *error) {
    info->err = jpeg_std_error(&error->manager);
    error->manager.error_exit = jpegErrorExit;
    error->manager.output_message = jpegSilence;
}

void pngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void pngSilence(png_structp, png_const_charp) {}

// ---- Decoders: a picture's header, then its rows as RGBA pixels, top row first.

class Decoder {
  public:
    virtual ~Decoder() = default;
    // Reads the header; false for damaged data or a size beyond the bound, found before
    // anything is decoded or allocated for the pixels.
    virtual bool start(const Input &input) = 0;
    virtual bool readRow(uint8_t *rgba) = 0;
    // After the last row: whether the data ended well.
    virtual bool finish() = 0;

    int32_t width = 0;
    int32_t height = 0;
    StopRequested stop = nullptr;

  protected:
    bool stopped() const { return stop && stop(); }
};

class JpegDecoder final : public Decoder {
  public:
    bool start(const Input &input) override {
        reader_.stop = stop;
        const bool header = input.file ? reader_.readHeader(input.file)
                                       : reader_.readHeader(input.data, input.size);
        // Judged before decoding starts: a progressive picture's coefficients alone would take
        // two bytes a sample of the declared size.
        if (!header || !sizeAcceptable(reader_.width(), reader_.height()) || !reader_.start())
            return false;
        width = reader_.width();
        height = reader_.height();
        return true;
    }
    bool readRow(uint8_t *rgba) override { return reader_.readRow(rgba); }
    bool finish() override { return reader_.finish(); }

  private:
    jpeg::Reader reader_;
};

class PngDecoder final : public Decoder {
  public:
    ~PngDecoder() override {
        png_destroy_read_struct(&png_, &info_, nullptr);
        std::free(rows_);
        std::free(whole_);
    }

    bool start(const Input &input) override {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, pngError, pngSilence);
        info_ = png_ ? png_create_info_struct(png_) : nullptr;
        if (!info_ || setjmp(png_jmpbuf(png_)))
            return false;
        // Only what the pixels are made from is read: the header, palette, transparency and data,
        // and the gamma their samples are corrected from. Texts, profiles and the rest are passed
        // over unread, however much they would inflate to.
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
        static const png_byte kChunksUsed[] = "gAMA\0sRGB";
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_AS_DEFAULT, kChunksUsed, 2);
        png_set_chunk_malloc_max(png_, kMaxPngChunkBytes);
        png_set_chunk_cache_max(png_, kPngChunksKept);
        png_set_read_status_fn(png_, onRow);
        input_ = input;
        if (input.file)
            png_init_io(png_, input.file);
        else
            png_set_read_fn(png_, this, readMemory);
        png_read_info(png_, info_);
        const png_uint_32 w = png_get_image_width(png_, info_);
        const png_uint_32 h = png_get_image_height(png_, info_);
        if (!sizeAcceptable(w, h))
            return false;
        // 8-bit sRGB samples, colour and alpha whatever the file holds.
        png_set_alpha_mode(png_, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
        png_set_scale_16(png_);
        png_set_expand(png_);
        png_set_gray_to_rgb(png_);
        png_set_add_alpha(png_, 0xFF, PNG_FILLER_AFTER);
        passes_ = png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        width = static_cast<int32_t>(w);
        height = static_cast<int32_t>(h);
        return png_get_rowbytes(png_, info_) == w * kBytesPerPixel;
    }
    bool readRow(uint8_t *rgba) override {
        if (setjmp(png_jmpbuf(png_)))
            return false;
        if (passes_ == 1) {
            png_read_row(png_, rgba, nullptr);
            return true;
        }
        // An interlaced picture's rows only come together once its last pass has been read.
        const size_t stride = static_cast<size_t>(width) * kBytesPerPixel;
        if (!whole_) {
            whole_ = static_cast<uint8_t *>(std::malloc(stride * static_cast<size_t>(height)));
            rows_ = static_cast<png_bytep *>(std::malloc(sizeof(png_bytep) * height));
            if (!whole_ || !rows_)
                return false;
            for (int32_t y = 0; y < height; ++y)
                rows_[y] = whole_ + stride * static_cast<size_t>(y);
            png_read_image(png_, rows_);
        }
        std::memcpy(rgba, rows_[next_++], stride);
        return true;
    }
    // The picture is complete with its last row; what follows it is not read.
    bool finish() override { return true; }

  private:
    // After every row read, of every pass.
    static void onRow(png_structp png, png_uint_32, int) {
        if (static_cast<PngDecoder *>(png_get_error_ptr(png))->stopped())
            png_error(png, "stopped");
    }
    static void readMemory(png_structp png, png_bytep out, size_t length) {
        auto *self = static_cast<PngDecoder *>(png_get_io_ptr(png));
        if (length > self->input_.size)
            png_error(png, "the data ends early");
        std::memcpy(out, self->input_.data, length);
        self->input_.data += length;
        self->input_.size -= length;
    }

    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    Input input_{};
    int passes_ = 1;
    uint8_t *whole_ = nullptr; // an interlaced picture
    png_bytep *rows_ = nullptr;
    int32_t next_ = 0;
};

// ---- Encoders: a picture's rows of RGBA pixels in, an encoding in a block of malloc out.

class Encoder {
  public:
    virtual ~Encoder() = default;
    virtual bool start(int32_t width, int32_t height) = 0;
    virtual bool writeRow(const uint8_t *rgba) = 0;
    virtual bool finish(EncodedImage *out) = 0;
};

// An encoding as it is written: a block of malloc that grows by doubling, owned here until it is
// handed over whole, so that an encoding that fails or stops on the way is let go of once.
class EncodingBlock {
  public:
    EncodingBlock() = default;
    EncodingBlock(const EncodingBlock &) = delete;
    EncodingBlock &operator=(const EncodingBlock &) = delete;
    ~EncodingBlock() { std::free(data_); }

    // Room for count bytes at least after those written; false when there is no memory for it.
    bool makeRoom(size_t count) {
        if (count <= capacity_ - size_)
            return true;
        size_t capacity = capacity_ ? capacity_ : 4096;
        while (capacity - size_ < count)
            capacity *= 2;
        auto *grown = static_cast<uint8_t *>(std::realloc(data_, capacity));
        if (!grown)
            return false;
        data_ = grown;
        capacity_ = capacity;
        return true;
    }
    uint8_t *room() const { return data_ + size_; }
    size_t roomSize() const { return capacity_ - size_; }
    void wrote(size_t count) { size_ += count; }
    EncodedImage handOver() {
        const EncodedImage encoded{data_, size_};
        data_ = nullptr;
        size_ = capacity_ = 0;
        return encoded;
    }

  private:
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Alpha is dropped.
class JpegEncoder final : public Encoder {
  public:
    explicit JpegEncoder(int32_t quality)
        : quality_(quality < 0     ? 0
                   : quality > 100 ? 100
                                   : quality) {
        setUpJpegErrors(reinterpret_cast<jpeg_common_struct *>(&info_), &error_);
    }
    ~JpegEncoder() override { jpeg_destroy_compress(&info_); }

    bool start(int32_t width, int32_t height) override {
        if (setjmp(error_.jump))
            return false;
        jpeg_create_compress(&info_);
        info_.client_data = this;
        destination_.init_destination = startOutput;
        destination_.empty_output_buffer = moreOutput;
        destination_.term_destination = endOutput;
        info_.dest = &destination_;
        info_.image_width = static_cast<JDIMENSION>(width);
        info_.image_height = static_cast<JDIMENSION>(height);
        info_.input_components = static_cast<int>(kBytesPerPixel);
        info_.in_color_space = JCS_EXT_RGBA;
        jpeg_set_defaults(&info_);
        jpeg_set_quality(&info_, quality_, TRUE);
        jpeg_start_compress(&info_, TRUE);
        return true;
    }
    bool writeRow(const uint8_t *rgba) override {
        if (setjmp(error_.jump))
            return false;
        JSAMPROW rows[1] = {const_cast<uint8_t *>(rgba)};
        return jpeg_write_scanlines(&info_, rows, 1) == 1;
    }
    bool finish(EncodedImage *out) override {
        if (setjmp(error_.jump))
            return false;
        jpeg_finish_compress(&info_);
        *out = output_.handOver();
        return true;
    }

  private:
    // libjpeg writes into the room after what it has written, and asks for more once it is full.
    static JpegEncoder &of(j_compress_ptr info) {
        return *static_cast<JpegEncoder *>(info->client_data);
    }
    static void startOutput(j_compress_ptr info) { of(info).giveRoom(); }
    static boolean moreOutput(j_compress_ptr info) {
        JpegEncoder &self = of(info);
        self.output_.wrote(self.output_.roomSize());
        self.giveRoom();
        return TRUE;
    }
    static void endOutput(j_compress_ptr info) {
        JpegEncoder &self = of(info);
        self.output_.wrote(self.output_.roomSize() - self.destination_.free_in_buffer);
    }
    void giveRoom() {
        if (!output_.makeRoom(4096))
            std::longjmp(error_.jump, 1);
        destination_.next_output_byte = output_.room();
        destination_.free_in_buffer = output_.roomSize();
    }

    jpeg_compress_struct info_{};
    JpegError error_{};
    jpeg_destination_mgr destination_{};
    EncodingBlock output_;
    int quality_;
};

class PngEncoder final : public Encoder {
  public:
    ~PngEncoder() override { png_destroy_write_struct(&png_, &info_); }

    bool start(int32_t width, int32_t height) override {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngSilence);
        info_ = png_ ? png_create_info_struct(png_) : nullptr;
        if (!info_ || setjmp(png_jmpbuf(png_)))
            return false;
        png_set_write_fn(png_, this, writeMemory, nullptr);
        png_set_IHDR(png_, info_, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                     8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png_, info_);
        return true;
    }
    bool writeRow(const uint8_t *rgba) override {
        if (setjmp(png_jmpbuf(png_)))
            return false;
        png_write_row(png_, rgba);
        return true;
    }
    bool finish(EncodedImage *out) override {
        if (setjmp(png_jmpbuf(png_)))
            return false;
        png_write_end(png_, nullptr);
        *out = output_.handOver();
        return true;
    }

  private:
    static void writeMemory(png_structp png, png_bytep data, size_t length) {
        EncodingBlock &output = static_cast<PngEncoder *>(png_get_io_ptr(png))->output_;
        if (!output.makeRoom(length))
            png_error(png, "out of memory");
        std::memcpy(output.room(), data, length);
        output.wrote(length);
    }

    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    EncodingBlock output_;
};

// ---- Pictures through them.

bool decodeWith(Decoder &decoder, const Input &input, Image *out) {
    if (!decoder.start(input))
        return false;
    const size_t stride = static_cast<size_t>(decoder.width) * kBytesPerPixel;
    auto *pixels =
        static_cast<uint8_t *>(std::malloc(stride * static_cast<size_t>(decoder.height)));
    bool ok = pixels != nullptr;
    for (int32_t y = 0; ok && y < decoder.height; ++y)
        ok = decoder.readRow(pixels + stride * static_cast<size_t>(y));
    if (!ok || !decoder.finish()) {
        std::free(pixels);
        return false;
    }
    *out = Image{decoder.width, decoder.height, pixels};
    return true;
}

bool decode(ImageType type, const Input &input, Image *out) {
    JpegDecoder jpeg;
    PngDecoder png;
    return decodeWith(type == ImageType::Jpeg ? static_cast<Decoder &>(jpeg) : png, input, out);
}

bool encodeWith(Encoder &encoder, const Image &image, EncodedImage *out) {
    if (!out || !image.rgba || !sizeAcceptable(image.width, image.height) ||
        !encoder.start(image.width, image.height))
        return false;
    const size_t stride = static_cast<size_t>(image.width) * kBytesPerPixel;
    for (int32_t y = 0; y < image.height; ++y)
        if (!encoder.writeRow(image.rgba + stride * static_cast<size_t>(y)))
            return false;
    return encoder.finish(out);
}

// One row in hand at a time.
bool convertWith(Decoder &decoder, const Input &input, Encoder &encoder, EncodedImage *out) {
    if (!decoder.start(input) || !encoder.start(decoder.width, decoder.height))
        return false;
    auto *row =
        static_cast<uint8_t *>(std::malloc(static_cast<size_t>(decoder.width) * kBytesPerPixel));
    bool ok = row != nullptr;
    for (int32_t y = 0; ok && y < decoder.height; ++y)
        ok = decoder.readRow(row) && encoder.writeRow(row);
    std::free(row);
    return ok && decoder.finish() && encoder.finish(out);
}

// The photo file at nativePath as input, opened for reading at its start, and its type told from
// its first bytes; None, with nothing opened or read beyond them, for a file that is not a
// regular one, one larger than any picture within the bound, or one that begins as neither a
// JPEG nor a PNG does.
ImageType openImageFile(const char *nativePath, Input *input) {
    *input = Input{};
    // Not held up by a pipe put in the file's place.
    const int fd = nativePath ? open(nativePath, O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
    if (fd < 0)
        return ImageType::None;
    struct stat info {};
    uint8_t signature[kSignatureBytes];
    ImageType type = ImageType::None;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxFileBytes &&
        pread(fd, signature, sizeof signature, 0) == static_cast<ssize_t>(sizeof signature))
        type = typeOf(signature, sizeof signature);
    std::FILE *file = type != ImageType::None ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        close(fd);
        return ImageType::None;
    }
    *input = Input{nullptr, static_cast<size_t>(info.st_size), file};
    return type;
}

} // namespace

void releaseImage(Image &image) noexcept {
    std::free(image.rgba);
    image = Image{};
}

void releaseEncoded(EncodedImage &encoded) noexcept {
    std::free(encoded.data);
    encoded = EncodedImage{};
}

bool decodeImage(const uint8_t *data, size_t size, Image *out) noexcept {
    const ImageType type = data && out ? typeOf(data, size) : ImageType::None;
    return type != ImageType::None && decode(type, Input{data, size, nullptr}, out);
}

bool decodeImageFile(const char *nativePath, Image *out) noexcept {
    Input input;
    const ImageType type = out ? openImageFile(nativePath, &input) : ImageType::None;
    if (type == ImageType::None)
        return false;
    const bool ok = decode(type, input, out);
    std::fclose(input.file);
    return ok;
}

ImageType imageFileType(const char *nativePath) noexcept {
    Input input;
    const ImageType type = openImageFile(nativePath, &input);
    if (type != ImageType::None)
        std::fclose(input.file);
    return type;
}

bool encodeJpeg(const Image &image, int32_t quality, EncodedImage *out) noexcept {
    JpegEncoder encoder(quality);
    return encodeWith(encoder, image, out);
}

bool encodePng(const Image &image, EncodedImage *out) noexcept {
    PngEncoder encoder;
    return encodeWith(encoder, image, out);
}

bool convertImageFile(const char *nativePath, ImageType encoding, int32_t quality,
                      EncodedImage *out, StopRequested stop) noexcept {
    Input input;
    const ImageType type =
        out && encoding != ImageType::None ? openImageFile(nativePath, &input) : ImageType::None;
    if (type == ImageType::None)
        return false;
    bool ok;
    {
        JpegDecoder jpegIn;
        PngDecoder pngIn;
        JpegEncoder jpegOut(quality);
        PngEncoder pngOut;
        jpegIn.stop = pngIn.stop = stop;
        ok = convertWith(type == ImageType::Jpeg ? static_cast<Decoder &>(jpegIn) : pngIn, input,
                         encoding == ImageType::Jpeg ? static_cast<Encoder &>(jpegOut) : pngOut,
                         out);
    }
    std::fclose(input.file);
    return ok;
}

} // namespace tov::host
