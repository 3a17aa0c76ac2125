// The one JPEG reader of the loader. libjpeg reports an error by calling back, and the reader
// jumps (longjmp) from there back to the step that called into it: each step sets the jump
// itself and keeps its state in the object.
#include "host/jpeg/jpeg.h"

#include <algorithm>
#include <atomic>

#include <jerror.h>

#include "host/environment/environment.h"

namespace tov::host::jpeg {

namespace {

constexpr const char *kTooManyScans = "jpeg: a picture of more than %d scans is refused";
constexpr const char *kTooMuchWork =
    "jpeg: a picture whose scans take more work than its size accounts for is refused";

// Each scan of a JPEG goes over every block (8 x 8 samples) of the components it holds, whether
// or not its data holds anything for them, and a picture of several scans is read whole before
// its first row. Encoders write ten scans or so; even one scan for each coefficient of each of
// three components, refined once, stays under 400.
constexpr int kMaxScans = 1000;
// The scans' work is counted in coefficients decoded, and bounded by what the most scans an
// encoder writes ask of a picture of the size declared, whatever the file's bytes: those of an
// arithmetic-coded scan may be a handful for a whole picture (its decoder reads on with zeros
// where they end), and bytes beside the scans decode nothing. Going over a block at all costs as
// much as decoding 16 of its coefficients, whether or not its data holds anything for it; a scan
// then decodes, at most, the coefficients of its band for each block. Where the coding restarts,
// a decoder reads a two-byte marker, looking for it when it is not there: a restart costs as much
// as going over 8 blocks.
constexpr int64_t kBlockWork = 16;
constexpr int64_t kRestartWork = 8 * kBlockWork;
// The bound is the picture's, whatever its components: a scan for each coefficient, refined
// once, goes over every block of one component 128 times for one coefficient each. The scans
// encoders write for three components ask a third of that or less. Any picture may also take the
// work of 16 Mi coefficients, a small one of many scans among them.
constexpr int64_t kMostWorkPerBlock = 128 * (kBlockWork + 1);
constexpr int64_t kWorkForAnyPicture = int64_t{1} << 24;

std::atomic<WorkWatch> g_watch{nullptr};

void silence(j_common_ptr) {}

Reader &readerOf(j_common_ptr common) {
    return *static_cast<Reader *>(common->client_data);
}

} // namespace

Reader::Reader() noexcept {
    info_.err = jpeg_std_error(&errors_);
    errors_.error_exit = onError;
    errors_.emit_message = onMessage;
    errors_.output_message = silence;
    info_.client_data = this;
}

Reader::~Reader() {
    count();
    if (WorkWatch watch = g_watch.load(std::memory_order_relaxed))
        watch(work_);
    // Nothing to let go of when nothing was made.
    jpeg_destroy_decompress(&info_);
}

bool Reader::readHeader(const uint8_t *data, size_t size) noexcept {
    data_ = data;
    size_ = size;
    return readHeader();
}

bool Reader::readHeader(std::FILE *file) noexcept {
    file_ = file;
    return readHeader();
}

bool Reader::readHeader() noexcept {
    if (setjmp(jump_))
        return false;
    jpeg_create_decompress(&info_);
    progress_.progress_monitor = onProgress;
    info_.progress = &progress_;
    if (file_)
        jpeg_stdio_src(&info_, file_);
    else
        jpeg_mem_src(&info_, data_, static_cast<unsigned long>(size_));
    jpeg_read_header(&info_, TRUE);
    return true;
}

bool Reader::start() noexcept {
    if (setjmp(jump_))
        return false;
    const int64_t blocks = (int64_t{info_.image_width} + DCTSIZE - 1) / DCTSIZE *
                           ((int64_t{info_.image_height} + DCTSIZE - 1) / DCTSIZE);
    workAllowed_ = kWorkForAnyPicture + kMostWorkPerBlock * blocks;
    info_.out_color_space = JCS_EXT_RGBA;
    const bool severalScans = jpeg_has_multiple_scans(&info_);
    jpeg_start_decompress(&info_);
    return info_.output_components == 4 && info_.output_width == info_.image_width &&
           info_.output_height == info_.image_height && (!severalScans || whole());
}

bool Reader::readRow(uint8_t *rgba) noexcept {
    if (setjmp(jump_))
        return false;
    JSAMPROW rows[1] = {rgba};
    if (jpeg_read_scanlines(&info_, rows, 1) != 1)
        return false;
    ++work_.rows;
    return true;
}

bool Reader::finish() noexcept {
    if (setjmp(jump_))
        return false;
    // Judged while the decoder still holds what its scans completed: finishing lets go of it.
    const bool complete = whole();
    jpeg_finish_decompress(&info_);
    return complete;
}

void Reader::onError(j_common_ptr common) {
    readerOf(common).fail();
}

// Warnings are not shown; those that say the data ended before a scan's blocks did end the
// reading like an error.
void Reader::onMessage(j_common_ptr common, int level) {
    if (level >= 0)
        return;
    Reader &self = readerOf(common);
    switch (common->err->msg_code) {
    case JWRN_HIT_MARKER:
        // The Huffman decoder needed bits past a marker, or past the end of the data.
    case JWRN_MUST_RESYNC:
        // Where the coding restarts, a marker stood other than the restart due: the scan's data
        // ended before its last interval, whatever its coding (the arithmetic decoder reads on
        // with zeros at any marker, and says nothing of it), or its restarts are out of order.
    case JWRN_ARITH_BAD_CODE:
        // The arithmetic decoder met a code no encoder writes, as the zeros it reads on with past
        // data cut short often decode to.
        self.fail();
        break;
    case JWRN_JPEG_EOF:
        // The data ran out, and an end marker stands in for the rest. The Huffman decoder reads
        // ahead of what it needs, and says so above when it needed what was not there; the
        // arithmetic decoder reads only what it needs, and at a marker legitimately reads on
        // with zeros: one that meets the end within a scan is missing that scan's data.
        self.dataEnded_ = true;
        if (self.info_.arith_code && self.info_.input_iMCU_row < self.info_.total_iMCU_rows)
            self.fail();
        break;
    default:
        break;
    }
}

// Called within every scan as it is read (first as it starts), and before every row.
void Reader::onProgress(j_common_ptr common) {
    Reader &self = readerOf(common);
    if (self.stop && self.stop())
        self.fail();
    if (self.info_.input_scan_number != self.work_.scans)
        self.startScan();
    self.count();
    if (WorkWatch watch = g_watch.load(std::memory_order_relaxed))
        watch(self.work_);
}

void Reader::fail() {
    std::longjmp(jump_, 1);
}

// A scan the decoder has begun to read: counted, and what it goes over charged before it does.
void Reader::startScan() {
    blocksBefore_ += scanBlocks_;
    scanBlocks_ = 0;
    work_.scans = info_.input_scan_number;
    if (work_.scans > kMaxScans) {
        environment::say(kTooManyScans, kMaxScans);
        fail();
    }
    const int64_t units = int64_t{info_.MCUs_per_row} * info_.MCU_rows_in_scan;
    const int64_t restarts = info_.restart_interval ? (units - 1) / info_.restart_interval : 0;
    const int64_t band = std::clamp(info_.Se - info_.Ss + 1, 1, DCTSIZE2);
    scanBlocks_ = units * info_.blocks_in_MCU;
    workCharged_ += scanBlocks_ * (kBlockWork + band) + kRestartWork * restarts;
    if (workCharged_ > workAllowed_) {
        environment::say("%s", kTooMuchWork);
        fail();
    }
    if (info_.Ss == 0)
        for (int i = 0; i < info_.comps_in_scan; ++i)
            firstCoefficients_ |= 1u << info_.cur_comp_info[i]->component_index;
}

// The blocks gone over: those of the scans before, and of the current one the part its rows
// read so far cover.
void Reader::count() {
    const int64_t rows = info_.total_iMCU_rows;
    const int64_t read = std::min<int64_t>(info_.input_iMCU_row, rows);
    work_.blocks = blocksBefore_ + (rows > 0 ? scanBlocks_ * read / rows : 0);
}

// Whether the scans read make the whole picture: each component had its first coefficients,
// and where the data ran out, a progressive picture had every coefficient completed.
bool Reader::whole() const {
    if (firstCoefficients_ != (1u << info_.num_components) - 1)
        return false;
    if (!dataEnded_ || !info_.progressive_mode)
        return true;
    for (int c = 0; c < info_.num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (info_.coef_bits[c][k] != 0)
                return false;
    return true;
}

void setWorkWatchForTest(WorkWatch watch) noexcept {
    g_watch.store(watch);
}

} // namespace tov::host::jpeg
