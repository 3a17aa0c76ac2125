// The calls that take game-heap memory through the thread's memory manager: the one-shot
// decompression of a buffer, and LZMA streams opened while the game runs.
#include <cstdlib>
#include <map>

#include "compression_test_support.h"
#include "config/config.h"
#include "device/device.h"
#include "memory/memory.h"

namespace tov::compression::test {
namespace {

// The memory manager the tests install: plain C heap blocks, every call logged.
struct ManagerLog {
    // Requested sizes, in call order, of every allocate and resize call.
    std::vector<int32_t> allocations;
    std::vector<int32_t> resizes;
    int32_t frees = 0;
    int32_t failResizeFrom = INT32_MAX; // resizes to this size or more fail
    // Each block the manager has handed out and not yet freed, with its size. A test that ends
    // with it empty has left no block behind.
    std::map<void *, int32_t> live;
};
// Global because the manager callbacks are plain function pointers with no context argument.
ManagerLog g_log;

void *logAllocate(int32_t size) {
    g_log.allocations.push_back(size);
    void *block = std::malloc(static_cast<size_t>(size));
    g_log.live[block] = size;
    return block;
}
void *logResize(void *block, int32_t size) {
    g_log.resizes.push_back(size);
    // A failed resize returns nullptr and leaves the old block allocated and still in live. The
    // code under test must free it itself.
    if (size >= g_log.failResizeFrom)
        return nullptr;
    void *moved = std::realloc(block, static_cast<size_t>(size));
    // The old entry is erased before the new one is added. If realloc returns the same address,
    // the reverse order would erase the entry it just wrote.
    g_log.live.erase(block);
    g_log.live[moved] = size;
    return moved;
}
void logFree(void *block) {
    ++g_log.frees;
    g_log.live.erase(block);
    std::free(block);
}
const tovUserMemMgr kLogged = {logAllocate, logResize, logFree};

class CompressionMemoryTest : public CompressionTest {
  protected:
    void SetUp() override {
        CompressionTest::SetUp();
        // Config and memory are brought up before the logging manager is installed. The log is
        // cleared afterwards, so nothing from the setup counts in a test.
        ASSERT_EQ(tovConfigInit(), 0);
        ASSERT_EQ(tovMemoryBootstrap(), 0);
        ASSERT_EQ(tovMemoryInit(), 0);
        ASSERT_EQ(tovMemorySetUserMemMgr(&kLogged), 0);
        g_log = ManagerLog{};
    }
    void TearDown() override {
        // The game is stopped first. Any blocks a failing test left are then returned to the C
        // heap before the log is reset, so no test inherits another's leaks.
        tov::device::setGameRunning(false);
        for (auto &[block, size] : g_log.live)
            std::free(block);
        g_log = ManagerLog{};
        tovMemorySetUserMemMgr(nullptr);
        tovMemoryTerminate();
        tovMemoryFinalise();
        tovConfigTerminate();
        CompressionTest::TearDown();
    }
    // The one-shot call on source, into a buffer it allocates.
    static tovResult decompress(const Bytes &source, Bytes &output,
                                tovCompressionAlgorithms algorithm = TOV_COMPRESSION_DETECT) {
        void *buffer = nullptr;
        // length starts at a nonzero value so the failure branch can check that the call set it to
        // 0. buffer starts null, so the call allocates the output itself.
        uint32_t length = 12345;
        tovResult result = tovCompressionDecomp(source.data(), static_cast<uint32_t>(source.size()),
                                                &buffer, &length, algorithm);
        if (result == TOV_RESULT_SUCCESS) {
            EXPECT_NE(buffer, nullptr);
            auto *bytes = static_cast<uint8_t *>(buffer);
            output.assign(bytes, bytes + length);
            // tovFree shows up as a logged free, and that free is what empties live.
            tovFree(buffer);
        } else {
            EXPECT_EQ(buffer, nullptr);
            EXPECT_EQ(length, 0u);
        }
        return result;
    }
};

TEST_F(CompressionMemoryTest, OneShotGrowsItsBufferByHalfAndTrimsIt) {
    const Bytes data = text(10000);
    const Bytes source = zlibCompress(data);
    Bytes output;
    ASSERT_EQ(decompress(source, output), TOV_RESULT_SUCCESS);
    EXPECT_EQ(output, data);
    // From the source length up by half each step until the data fits, then down to its size.
    std::vector<int32_t> expected;
    int32_t size = static_cast<int32_t>(source.size());
    do {
        // The loop keeps growing while the buffer is no larger than the data, so a buffer exactly
        // the data's size still grows once more.
        size = size * 3 / 2;
        expected.push_back(size);
    } while (size <= static_cast<int32_t>(data.size()));
    expected.push_back(static_cast<int32_t>(data.size()));
    EXPECT_EQ(g_log.resizes, expected);
    EXPECT_TRUE(g_log.live.empty());

    // Plain input of 100 bytes: one buffer of 150, trimmed to 100.
    g_log = ManagerLog{};
    ASSERT_EQ(decompress(text(100), output), TOV_RESULT_SUCCESS);
    EXPECT_EQ(output, text(100));
    // 100 * 3 / 2 = 150 already exceeds 100, so one step is made and then trimmed to 100.
    EXPECT_EQ(g_log.resizes, (std::vector<int32_t>{150, 100}));
}

TEST_F(CompressionMemoryTest, OneShotOutcomes) {
    const Bytes data = text(5000);
    const Bytes zlib = zlibCompress(data);
    Bytes corrupt = zlib;
    // Byte 2 is the first byte of deflate data after the two-byte zlib header.
    corrupt[2] = 0xFF;
    struct Case {
        const char *name;
        Bytes source;
        tovCompressionAlgorithms algorithm;
        Error error;
        Bytes output; // when it succeeds
    } cases[] = {
        {"zlib", zlib, TOV_COMPRESSION_DETECT, kNoError, data},
        {"gzip", gzipCompress(data), TOV_COMPRESSION_GZIP, kNoError, data},
        {"lzma", lzmaCompress(data), TOV_COMPRESSION_DETECT, kNoError, data},
        {"empty zlib data", zlibCompress({}), TOV_COMPRESSION_DETECT, kNoError, {}},
        // A buffer of 1 * 3 / 2 = 1 byte would never grow: each step adds a byte at least.
        {"one plain byte", {0x7F}, TOV_COMPRESSION_DETECT, kNoError, {0x7F}},
        {"two plain bytes", {0x7F, 0x01}, TOV_COMPRESSION_NONE, kNoError, {0x7F, 0x01}},
        // Compressed data cut short is a failure, not the bytes decoded so far.
        {"zlib cut short", Bytes(zlib.begin(), zlib.end() - 20), TOV_COMPRESSION_DETECT, {1002, 1}},
        {"corrupt zlib", corrupt, TOV_COMPRESSION_DETECT, {1000, 1}},
        {"zlib asked as lzma", zlib, TOV_COMPRESSION_LZMA, {1000, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_log = ManagerLog{};
        Bytes output;
        tovResult result = decompress(c.source, output, c.algorithm);
        // takeError is read for every case, including successes, so an error left set by a
        // successful call also fails.
        EXPECT_EQ(takeError(), c.error);
        EXPECT_EQ(result, c.error == kNoError ? TOV_RESULT_SUCCESS : TOV_RESULT_ERROR);
        if (result == TOV_RESULT_SUCCESS) {
            EXPECT_EQ(output, c.output);
        }
        EXPECT_TRUE(g_log.live.empty()) << "a buffer was left behind";
    }
    // The stream is ended each time: all four are free.
    Feed feeds[4] = {Feed(data), Feed(data), Feed(data), Feed(data)};
    for (Feed &feed : feeds)
        EXPECT_NE(feed.open(), 0);
}

TEST_F(CompressionMemoryTest, OneShotIntoTheCallersBufferReadsOnce) {
    const Bytes data = text(5000);
    const Bytes zlib = zlibCompress(data);
    uint8_t buffer[100];
    void *destination = buffer;
    uint32_t length = sizeof buffer;
    // With a buffer supplied and a nonzero length, the call decodes into it only as much as fits:
    // the first 100 bytes of the data. It leaves destination and length unchanged.
    ASSERT_EQ(tovCompressionDecomp(zlib.data(), static_cast<uint32_t>(zlib.size()), &destination,
                                   &length, TOV_COMPRESSION_DETECT),
              TOV_RESULT_SUCCESS);
    EXPECT_EQ(destination, buffer);
    EXPECT_EQ(length, sizeof buffer);
    EXPECT_TRUE(std::equal(buffer, buffer + sizeof buffer, data.begin()));
    // A plain source shorter than the buffer: its bytes.
    const Bytes plain = text(30);
    length = sizeof buffer;
    ASSERT_EQ(tovCompressionDecomp(plain.data(), static_cast<uint32_t>(plain.size()), &destination,
                                   &length, TOV_COMPRESSION_DETECT),
              TOV_RESULT_SUCCESS);
    // A plain source shorter than the buffer sets length to the source length of 30.
    EXPECT_EQ(length, plain.size());
    // Neither call touches the heap when the caller supplies the buffer.
    EXPECT_TRUE(g_log.resizes.empty());
    EXPECT_TRUE(g_log.allocations.empty());
}

TEST_F(CompressionMemoryTest, OneShotRefusesBadArguments) {
    const Bytes plain = text(30);
    uint8_t buffer[8];
    struct Case {
        const char *name;
        const void *source;
        uint32_t sourceLength;
        bool destinationPointer;
        void *destination;
        bool lengthPointer;
        uint32_t length;
        int32_t algorithm;
    } cases[] = {
        {"null source", nullptr, 30, true, nullptr, true, 0, 0},
        {"empty source", plain.data(), 0, true, nullptr, true, 0, 0},
        {"null destination pointer", plain.data(), 30, false, nullptr, true, 0, 0},
        {"null length pointer", plain.data(), 30, true, nullptr, false, 0, 0},
        {"buffer of length 0", plain.data(), 30, true, buffer, true, 0, 0},
        {"algorithm 5", plain.data(), 30, true, nullptr, true, 0, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        void *destination = c.destination;
        uint32_t length = c.length;
        // Each case has exactly one bad argument. Every one must fail with Error(1, 1) before any
        // buffer is allocated or resized.
        EXPECT_EQ(tovCompressionDecomp(c.source, c.sourceLength,
                                       c.destinationPointer ? &destination : nullptr,
                                       c.lengthPointer ? &length : nullptr,
                                       static_cast<tovCompressionAlgorithms>(c.algorithm)),
                  TOV_RESULT_ERROR);
        EXPECT_EQ(takeError(), Error(1, 1));
    }
    EXPECT_TRUE(g_log.resizes.empty());
}

TEST_F(CompressionMemoryTest, OneShotOutOfMemoryFreesWhatItHad) {
    const Bytes data = text(20000);
    const Bytes source = zlibCompress(data);
    // The text compresses to well under 4000 bytes, so the buffer grows at least once before a
    // resize reaches 4000 and fails. The test checks that the block held before the failure is
    // freed.
    g_log.failResizeFrom = 4000;
    Bytes output;
    EXPECT_EQ(decompress(source, output), TOV_RESULT_ERROR);
    EXPECT_EQ(takeError(), Error(8, 1));
    EXPECT_GT(g_log.resizes.size(), 1u);
    EXPECT_TRUE(g_log.live.empty());
}

TEST_F(CompressionMemoryTest, LzmaStreamOfTheGameUsesTheGameHeap) {
    const Bytes data = text(20000);
    const Bytes lzma = lzmaCompress(data);
    tov::device::setGameRunning(true);
    Feed feed(lzma);
    int32_t handle = feed.open();
    ASSERT_NE(handle, 0);
    // The decoder record, its probabilities, its dictionary and the input block.
    EXPECT_EQ(g_log.allocations.size(), 4u);
    EXPECT_EQ(g_log.live.size(), 4u);
    Drained out = drain(handle, 4096);
    EXPECT_EQ(out.bytes, data);
    EXPECT_EQ(tovCompressionDecompFinal(handle), TOV_RESULT_SUCCESS);
    EXPECT_TRUE(g_log.live.empty());

    // Ended after the game has stopped: its heaps are gone, so nothing is freed.
    feed.at = 0;
    handle = feed.open();
    ASSERT_NE(handle, 0);
    // Frees are counted before the game stops. Final must still succeed without calling the
    // manager, so the blocks stay in live.
    int32_t frees = g_log.frees;
    tov::device::setGameRunning(false);
    EXPECT_EQ(tovCompressionDecompFinal(handle), TOV_RESULT_SUCCESS);
    EXPECT_EQ(g_log.frees, frees);

    // Opened while the game does not run: nothing from the game heap.
    for (auto &[block, size] : g_log.live)
        std::free(block);
    // The blocks Final left behind were returned to the C heap by the loop above, so the log can
    // start again from zero.
    g_log = ManagerLog{};
    feed.at = 0;
    handle = feed.open();
    ASSERT_NE(handle, 0);
    // An open while the game is not running makes no allocate call on the logged manager, yet the
    // stream still decodes the full data.
    EXPECT_TRUE(g_log.allocations.empty());
    EXPECT_EQ(drain(handle, 4096).bytes, data);
    EXPECT_EQ(tovCompressionDecompFinal(handle), TOV_RESULT_SUCCESS);
}

} // namespace
} // namespace tov::compression::test
