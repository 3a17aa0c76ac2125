// JPEG pictures read through libjpeg, one way wherever the loader reads one: a picture whose data
// ends early is refused whatever its coding, and a picture's scans are counted and their work
// bounded by its size, whatever the file's bytes.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
// libjpeg's header needs size_t and FILE declared before it.
#include <cstdio>

#include <jpeglib.h>

namespace tov::host::jpeg {

// What a reading has done so far: scans begun, blocks (8 x 8 samples of one component) its scans
// have gone over, and rows handed out.
struct Work {
    int32_t scans;
    int64_t blocks;
    int32_t rows;
};

// Asked as a picture is read; true ends the reading as a failure.
using StopRequested = bool (*)() noexcept;

// One picture, read from JPEG data in memory or from a file as it is decoded, into rows of 8-bit
// R, G, B, A (255) pixels, top row first. Each step answers false once the reading has failed,
// and the reader is then good for nothing more. A picture fails:
// - for damaged data, and for a picture whose data ends before its last scan's does, whatever
//   its coding: the blocks after the end would come out grey. One missing only its end marker
//   is read, but where its data is arithmetic-coded and the decoder has to read past the end,
//   that can't be told from data cut short. Arithmetic-coded data may end at a marker before
//   its scan's last blocks (its encoder leaves out the zeros the decoder reads on with there,
//   a flat picture's after its first blocks), so such data cut short and followed by a marker
//   is told only where its coding restarts: another marker where a restart is due;
// - when a component never had a scan of its first coefficients, and when the data runs out,
//   its end marker missing too, before the scans of a progressive picture have completed every
//   coefficient: what the scans cut off would hold is missing;
// - when it has more scans than encoders write (1000), or once its scans, each a pass over the
//   picture however little data it holds, would take more work than the most scans an encoder
//   writes ask of a picture of its size;
// - when stop (if set) answers true: it is asked within each scan and before each row.
class Reader {
  public:
    Reader() noexcept;
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // The header up to the first scan, from size bytes in memory (which must stay until the
    // reader ends) or from a file open for reading at the picture's start.
    bool readHeader(const uint8_t *data, size_t size) noexcept;
    bool readHeader(std::FILE *file) noexcept;
    // The picture's size, from its header.
    int32_t width() const noexcept { return static_cast<int32_t>(info_.image_width); }
    int32_t height() const noexcept { return static_cast<int32_t>(info_.image_height); }
    // Begins the pixels; a picture of several scans is read whole here, before its first row.
    bool start() noexcept;
    // The next row, width() x 4 bytes.
    bool readRow(uint8_t *rgba) noexcept;
    // After the last row: whether the data ended well.
    bool finish() noexcept;

    StopRequested stop = nullptr;

  private:
    bool readHeader() noexcept;
    static void onError(j_common_ptr common);
    static void onMessage(j_common_ptr common, int level);
    static void onProgress(j_common_ptr common);
    [[noreturn]] void fail();
    void startScan();
    void count();
    bool whole() const;

    jpeg_decompress_struct info_{};
    jpeg_error_mgr errors_{};
    jpeg_progress_mgr progress_{};
    jmp_buf jump_{};
    // Where the data comes from: bytes in memory, or a file.
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    std::FILE *file_ = nullptr;
    bool dataEnded_ = false;         // the data ran out before an end marker
    uint32_t firstCoefficients_ = 0; // components a scan of their first coefficients was begun for
    int64_t workAllowed_ = 0;        // in coefficients
    int64_t workCharged_ = 0;
    int64_t blocksBefore_ = 0; // gone over by the scans before the current one
    int64_t scanBlocks_ = 0;   // of the current scan
    Work work_{};
};

// Tests watch the work of every reading: told as it goes (each step of a scan, each row) and once
// more when the reader ends. Null stops the watch.
using WorkWatch = void (*)(const Work &work) noexcept;
void setWorkWatchForTest(WorkWatch watch) noexcept;

} // namespace tov::host::jpeg
