// Decompression streams: format detection, decoding of each format across read sizes, the gzip
// header, and the errors that stop a stream.
#include "compression_test_support.h"

namespace tov::compression::test {
namespace {

// Builds a 13-byte LZMA header: the properties byte, then the dictionary size in 4 little-endian
// bytes, then the data size in 8. For example, a dictionary of 1 << 16 gives 00 00 01 00. Tests
// use it to make headers that detection should turn down.
Bytes lzmaHeader(uint8_t properties, uint32_t dictionary, uint64_t size) {
    Bytes out = {properties};
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(dictionary >> (8 * i)));
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(size >> (8 * i)));
    return out;
}

// Returns `a` with `b` appended. Because `a` is taken by value, the caller can pass a brace list
// or a temporary and still get one new vector back.
Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// For each case, a stream is opened with the format it asks for. A format that does not match what
// detection finds is refused with (1000, 1) and handle 0. A matching format, or DETECT, decodes to
// the expected output.
TEST_F(CompressionTest, DetectionPicksTheFormatAndRefusesAnotherOneAskedFor) {
    const Bytes data = text(3000);
    const Bytes zlib = zlibCompress(data);
    const Bytes gzip = gzipCompress(data, {.flags = 0x08, .name = "data.txt"});
    const Bytes lzma = lzmaCompress(data);
    // LZMA headers that detection does not take: the bytes pass through as they are.
    const Bytes unknownSize = concat(lzmaHeader(0x5D, 1 << 16, ~0ull), text(20));
    const Bytes bigDictionary = concat(lzmaHeader(0x5D, 0x900001, 100), text(20));
    const Bytes plain = {'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't'};
    struct Case {
        const char *name;
        // The reference members bind to the locals above. The cases array must therefore not
        // outlive them.
        const Bytes &input;
        tovCompressionAlgorithms asked;
        Error openError; // kNoError: the stream opens and decodes to `output`
        const Bytes &output;
    } cases[] = {
        {"zlib detected", zlib, TOV_COMPRESSION_DETECT, kNoError, data},
        {"zlib asked", zlib, TOV_COMPRESSION_ZLIB, kNoError, data},
        {"zlib asked as gzip", zlib, TOV_COMPRESSION_GZIP, {1000, 1}, data},
        {"gzip detected", gzip, TOV_COMPRESSION_DETECT, kNoError, data},
        {"gzip asked", gzip, TOV_COMPRESSION_GZIP, kNoError, data},
        {"gzip asked as none", gzip, TOV_COMPRESSION_NONE, {1000, 1}, data},
        {"lzma detected", lzma, TOV_COMPRESSION_DETECT, kNoError, data},
        {"lzma asked", lzma, TOV_COMPRESSION_LZMA, kNoError, data},
        {"lzma asked as zlib", lzma, TOV_COMPRESSION_ZLIB, {1000, 1}, data},
        {"unknown lzma size", unknownSize, TOV_COMPRESSION_DETECT, kNoError, unknownSize},
        {"lzma dictionary too big", bigDictionary, TOV_COMPRESSION_DETECT, kNoError, bigDictionary},
        {"plain", plain, TOV_COMPRESSION_DETECT, kNoError, plain},
        {"plain asked", plain, TOV_COMPRESSION_NONE, kNoError, plain},
        {"plain asked as lzma", plain, TOV_COMPRESSION_LZMA, {1000, 1}, plain},
    };
    // Each case begins with an empty error slot, because takeError clears the slot it reads.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Feed feed(c.input);
        int32_t handle = feed.open(c.asked);
        // The error is checked even on success, since kNoError is what an untouched slot gives.
        EXPECT_EQ(takeError(), c.openError);
        if (c.openError != kNoError) {
            EXPECT_EQ(handle, 0);
            continue;
        }
        // Handles run from 1 to 4; a fifth open is refused in HandlesAndArgumentsAreChecked.
        ASSERT_GE(handle, 1);
        ASSERT_LE(handle, 4);
        // Reads of 1000 bytes go on until a read gives nothing or fails.
        Drained out = drain(handle, 1000);
        EXPECT_EQ(out.bytes, c.output);
        // Finalizing here frees the slot. Without it, the fourteen cases would run out of the four
        // slots.
        EXPECT_EQ(tovCompressionDecompFinal(handle), TOV_RESULT_SUCCESS);
    }
    // A refused stream does not keep its slot.
    Feed feeds[4] = {Feed(plain), Feed(plain), Feed(plain), Feed(plain)};
    // Each feed opens with DETECT, the default for open.
    for (Feed &feed : feeds)
        EXPECT_NE(feed.open(), 0);
}

// Read sizes of 1 and 7 split the small inputs at odd places inside headers. 2049 is one byte past
// a 2 KB block.
TEST_F(CompressionTest, EveryFormatDecodesWhateverTheReadSize) {
    // The big inputs cross the 2 KB zlib block and the 512 KB LZMA block; small reads cross the
    // kept header bytes.
    const Bytes small = text(5000);
    // 700000 bytes: 600000 bytes of noise that hardly compress, then 100000 of text.
    const Bytes big = concat(noise(600000), text(100000));
    struct Case {
        const char *name;
        // Held by value because each compressed input is a temporary made inside the initializer.
        // The output refers to the locals `small` and `big`.
        Bytes input;
        const Bytes &output;
        std::vector<uint32_t> readSizes;
    } cases[] = {
        {"plain", small, small, {1, 7, 2049}},
        {"zlib", zlibCompress(small), small, {1, 7, 2049}},
        {"zlib big", zlibCompress(big), big, {4096, 1 << 20}},
        {"gzip", gzipCompress(small), small, {1, 7, 2049}},
        {"gzip big", gzipCompress(big), big, {4096, 1 << 20}},
        {"lzma", lzmaCompress(small), small, {1, 7, 2049}},
        {"lzma with end mark", lzmaCompress(small, {.endMark = true}), small, {1, 7, 2049}},
        {"lzma big", lzmaCompress(big), big, {4096, 1 << 20}},
        {"lzma big with end mark", lzmaCompress(big, {.endMark = true}), big, {4096, 1 << 20}},
    };
    for (const Case &c : cases) {
        for (uint32_t readSize : c.readSizes) {
            // The trace names both the case and the read size, so a failure shows which pair
            // broke.
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(readSize));
            Feed feed(c.input);
            int32_t handle = feed.open();
            // Every case here opens, since open uses DETECT and plain input is accepted.
            ASSERT_NE(handle, 0);
            Drained out = drain(handle, readSize);
            EXPECT_TRUE(out.bytes == c.output) << "decoded " << out.bytes.size() << " bytes";
            // Only the plain case has output equal to input; the compressed ones always differ
            // from their data.
            if (c.output == c.input) {
                // Plain input ends with a read that finds nothing more.
                EXPECT_EQ(out.error, Error(1002, 1));
            } else {
                // A compressed stream ends with a successful read of zero bytes, not with an
                // error.
                EXPECT_EQ(out.result, TOV_RESULT_SUCCESS);
                EXPECT_EQ(out.error, kNoError);
                // The end stays the end.
                uint8_t byte;
                uint32_t length = 1;
                // Asks for one more byte after the end. The read still succeeds and gives length
                // 0.
                EXPECT_EQ(tovCompressionDecompRead(handle, &byte, &length), TOV_RESULT_SUCCESS);
                EXPECT_EQ(length, 0u);
            }
            // Finalizing succeeds whether the stream ended cleanly or with the (1002, 1) of plain
            // input.
            EXPECT_EQ(tovCompressionDecompFinal(handle), TOV_RESULT_SUCCESS);
        }
    }
}

// The LZMA size field bounds the output. Each case is read in pieces and through the one-shot
// call, and both must agree.
TEST_F(CompressionTest, LzmaStreamEndsAtTheSizeInItsHeader) {
    const Bytes data = text(10000);
    // A size below the data's: only that many bytes. An end mark before the size is reached
    // means the stream holds less than it declares.
    struct Case {
        const char *name;
        LzmaOptions options;
        size_t expected;
        // With an error, nothing is said about the bytes that were read before it.
        int32_t error; // 0: decodes to the first `expected` bytes
    } cases[] = {
        {"exact size, no end mark", {}, data.size(), 0},
        {"exact size, end mark", {.endMark = true}, data.size(), 0},
        {"smaller size", {.setSize = true, .sizeField = 4000}, 4000, 0},
        {"larger size, end mark", {.endMark = true, .setSize = true, .sizeField = 20000}, 0, 1000},
        {"size 0", {.setSize = true, .sizeField = 0}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes input = lzmaCompress(data, c.options);
        // A 1000-byte read splits the output many times; 65536 takes most of it at once.
        for (uint32_t chunk : {1000u, 1u << 16}) {
            SCOPED_TRACE(chunk);
            Feed feed(input);
            int32_t handle = feed.open();
            ASSERT_NE(handle, 0);
            Drained out = drain(handle, chunk);
            if (c.error == 0) {
                EXPECT_EQ(out.result, TOV_RESULT_SUCCESS);
                EXPECT_EQ(out.bytes, Bytes(data.begin(), data.begin() + c.expected));
            } else {
                // Only the error is checked. The output already given before the end mark is not
                // compared.
                EXPECT_EQ(out.error, Error(c.error, 1));
            }
            // The result is not checked; this only frees the slot for the next pass.
            tovCompressionDecompFinal(handle);
        }
        // The one-shot buffer has 100 spare bytes, so a stream that gave more than the size field
        // allows would show up in `length`.
        Bytes output(data.size() + 100);
        void *destination = output.data();
        auto length = static_cast<uint32_t>(output.size());
        // The one-shot call takes the buffer through a pointer to its pointer, and its length both
        // ways: room in, bytes written out.
        EXPECT_EQ(tovCompressionDecomp(input.data(), static_cast<uint32_t>(input.size()),
                                       &destination, &length, TOV_COMPRESSION_DETECT),
                  c.error ? TOV_RESULT_ERROR : TOV_RESULT_SUCCESS);
        // For example, "smaller size" gives 4000 and "size 0" gives 0. On error the length comes
        // back as 0.
        EXPECT_EQ(length, c.error ? 0 : c.expected);
        // Clears whatever the one-shot call recorded, so the next case starts with an empty slot.
        takeError();
    }
}

// A stream and what reading it must give: all of `decoded`, or the error.
struct Verdict {
    // Shown in the trace so a failure names its case.
    const char *name;
    Bytes input;
    // A reference: the caller's vector must outlive the call. In error cases it only sizes the
    // one-shot buffer.
    const Bytes &decoded;
    int32_t error; // 0: decodes
};

// Reads each input in pieces of several sizes, and through the one-shot call into a buffer with
// room to spare.
void expectVerdicts(const std::vector<Verdict> &verdicts) {
    // Each verdict is read three ways in pieces and once through the one-shot call. All four must
    // reach the same verdict.
    for (const Verdict &c : verdicts) {
        SCOPED_TRACE(c.name);
        // One-byte reads make every header field arrive a byte at a time. 65536 delivers most
        // inputs in one request.
        for (uint32_t chunk : {1u, 1000u, 1u << 16}) {
            SCOPED_TRACE(chunk);
            Feed feed(c.input);
            int32_t handle = feed.open();
            ASSERT_NE(handle, 0);
            Drained out = drain(handle, chunk);
            if (c.error == 0) {
                EXPECT_EQ(out.result, TOV_RESULT_SUCCESS);
                // Compared with EXPECT_TRUE so a mismatch prints only the size, not both vectors.
                EXPECT_TRUE(out.bytes == c.decoded) << "decoded " << out.bytes.size() << " bytes";
            } else {
                // On error, both the result and the recorded (code, 1) must match, whatever output
                // came before.
                EXPECT_EQ(out.result, TOV_RESULT_ERROR);
                EXPECT_EQ(out.error, Error(c.error, 1));
            }
            tovCompressionDecompFinal(handle);
        }
        // Sized from `decoded` even for error cases, so a corrupt stream has room to write before
        // it fails.
        Bytes output(c.decoded.size() + 100);
        void *destination = output.data();
        auto length = static_cast<uint32_t>(output.size());
        EXPECT_EQ(tovCompressionDecomp(c.input.data(), static_cast<uint32_t>(c.input.size()),
                                       &destination, &length, TOV_COMPRESSION_DETECT),
                  c.error ? TOV_RESULT_ERROR : TOV_RESULT_SUCCESS);
        if (c.error == 0) {
            // Only the first `length` bytes are compared; the spare 100 stay as they were.
            EXPECT_TRUE(Bytes(output.begin(), output.begin() + length) == c.decoded);
        }
        tovErrorGet(TOV_DEVICE_ID_COMPRESSION);
    }
}

TEST_F(CompressionTest, GzipHeadersAreReadWhateverTheirLengthAndOthersRefused) {
    // A header is read as its bytes arrive, so no field is too long for it; a header that is
    // no gzip header this module reads is not data to decode some other way.
    const Bytes data = text(4000);
    // Flags 0x0A ask for a name and a header check. The name "n" and its terminating zero fill
    // bytes 10 and 11 after the fixed 10-byte header.
    Bytes wrongCheck = gzipCompress(data, {.flags = 0x0A, .name = "n"});
    // Byte 12 is the first byte of the header check, so flipping its low bit makes the check fail
    // while the rest stays valid.
    wrongCheck[12] ^= 1;
    // 0x1E sets every flag used singly below: check, extra, name and comment.
    const Bytes all =
        gzipCompress(data, {.flags = 0x1E, .extra = Bytes(300, 7), .name = "n", .comment = "c"});
    // A header with a reserved flag or another method gives (1000, 1) and is not treated as the
    // zlib stream that follows. Headers that stop early give (1002, 1). Cutting `all` at 200 bytes
    // ends inside its 300-byte extra field, which starts after 10 header bytes and 2 length bytes.
    expectVerdicts({
        {"no fields", gzipCompress(data), data, 0},
        {"extra", gzipCompress(data, {.flags = 0x04, .extra = {1, 2, 3, 0, 5}}), data, 0},
        {"name", gzipCompress(data, {.flags = 0x08, .name = "a name"}), data, 0},
        {"comment", gzipCompress(data, {.flags = 0x10, .comment = "a comment"}), data, 0},
        {"header check", gzipCompress(data, {.flags = 0x02}), data, 0},
        {"all fields", all, data, 0},
        {"a name past the first input block",
         gzipCompress(data, {.flags = 0x08, .name = std::string(3000, 'n')}), data, 0},
        {"the longest extra field, a long name and comment, checked",
         gzipCompress(data, {.flags = 0x1E,
                             .extra = Bytes(65535, 'x'),
                             .name = std::string(70000, 'n'),
                             .comment = std::string(5000, 'c')}),
         data, 0},
        {"a reserved flag, then a zlib stream", concat({0x1F, 0x8B, 8, 0x20}, zlibCompress(data)),
         data, 1000},
        {"another method, then a zlib stream", concat({0x1F, 0x8B, 7}, zlibCompress(data)), data,
         1000},
        {"a header check that does not match", wrongCheck, data, 1000},
        {"an extra field cut short", Bytes(all.begin(), all.begin() + 200), data, 1002},
        {"the magic alone", {0x1F, 0x8B}, data, 1002},
    });
}

// A gzip member whose body is one stored block, so that a changed body byte still inflates.
Bytes gzipStored(const Bytes &data) {
    // Cast to 16 bits because a stored block's length field holds at most 65535. The 3000 and 2029
    // bytes used here fit.
    const auto n = static_cast<uint16_t>(data.size());
    // A fixed 10-byte header with no flags, so the block starts at byte 10.
    Bytes out = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    // 0x01 marks one final stored block. It is followed by the length and its complement, each as
    // 2 little-endian bytes.
    out = concat(out, {0x01, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                       static_cast<uint8_t>(~n), static_cast<uint8_t>(~n >> 8)});
    out = concat(out, data);
    // zlib's crc32 computes the CRC-32 the trailer must carry.
    const auto crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    // The trailer is the CRC-32, then the data size, each as 4 little-endian bytes.
    for (uint32_t word : {crc, static_cast<uint32_t>(data.size())})
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(word >> (8 * i)));
    return out;
}

// A gzip stream must end with a trailer that agrees with the decoded body. A mismatch in CRC or
// length gives (1000, 1), and a trailer that stops early gives (1002, 1).
TEST_F(CompressionTest, GzipTrailerMustMatchWhatTheBodyGave) {
    const Bytes data = text(3000);
    const Bytes good = gzipStored(data);
    Bytes flippedBody = good;
    // 100 bytes from the end is inside the body, because the trailer is only the last 8. The
    // stored block still inflates, so only the CRC can catch the change.
    flippedBody[good.size() - 100] ^= 0x20;
    Bytes wrongLength = good;
    // The length field is the last 4 bytes.
    wrongLength[good.size() - 4] ^= 1;
    Bytes wrongCrc = good;
    // The CRC-32 field is the 4 bytes before the length.
    wrongCrc[good.size() - 8] ^= 1;
    // 10 + 5 + 2029 = 2044, so the 8-byte trailer runs from 2044 to 2051 and straddles 2048.
    const Bytes shorter = text(2029);
    expectVerdicts({
        {"intact", good, data, 0},
        // 10 header bytes and 5 block-head bytes: the trailer starts 4 bytes before the second
        // 2 KB input block.
        {"trailer across two input blocks", gzipStored(shorter), shorter, 0},
        {"deflated body", gzipCompress(data), data, 0},
        {"body byte changed", flippedBody, data, 1000},
        {"wrong length", wrongLength, data, 1000},
        {"wrong CRC-32", wrongCrc, data, 1000},
        {"trailer cut short", Bytes(good.begin(), good.end() - 3), data, 1002},
    });
}

TEST_F(CompressionTest, GzipMembersFollowOneAnotherAndNothingElseMay) {
    // A file of several members (what concatenating gzip files gives) is one stream of every
    // member's data in order. After the last member only zero bytes may follow (the padding
    // some writers add to fill a block); anything else is not gzip data.
    const Bytes a = text(3000), b = noise(5000);
    const Bytes ab = concat(a, b);
    const Bytes first = gzipCompress(a);
    const Bytes second =
        gzipCompress(b, {.flags = 0x1E, .extra = {9, 9}, .name = "b", .comment = "c"});
    const Bytes both = concat(first, second);
    const Bytes longName = gzipCompress(b, {.flags = 0x08, .name = std::string(5000, 'n')});
    // A single 0x1F after the members gives (1002, 1), as if a member had begun and stopped. Three
    // bytes of "xyz" give (1000, 1). Once zero padding has started, any later nonzero byte gives
    // (1000, 1), even the start of a valid member.
    expectVerdicts({
        {"one member", first, a, 0},
        {"two members", both, ab, 0},
        {"an empty member between", concat(concat(first, gzipCompress({})), second), ab, 0},
        {"a later member with a long name", concat(first, longName), ab, 0},
        {"zero padding", concat(both, Bytes(512, 0)), ab, 0},
        {"garbage after a member", concat(first, {'x', 'y', 'z'}), a, 1000},
        {"one byte of garbage", concat(both, {0x1F}), ab, 1002},
        {"garbage after padding", concat(concat(first, Bytes(100, 0)), {1}), a, 1000},
        {"a member after padding", concat(concat(first, Bytes(100, 0)), second), a, 1000},
        {"a later member with a reserved flag", concat(first, gzipCompress(b, {.flags = 0x20})), a,
         1000},
        {"a later member cut short", Bytes(both.begin(), both.end() - 100), ab, 1002},
        {"a later header cut short", concat(first, {0x1F, 0x8B, 8, 0, 0}), a, 1002},
    });
}

// Input whose read callback, on its `on`-th call, ends the stream `handle` (its own) after
// delivering what was asked.
struct Ending : Feed {
    // The stream the callback ends; it is set before the stream is opened.
    int32_t handle = 0;
    // Counted from 1: the callback call on which the stream is finalized.
    int on = 0;
    // Incremented after each delivery, so it equals `on` exactly at the ending call.
    int calls = 0;
    // Calls made once the ending call has been counted. The test expects 0: nothing calls back
    // into an ended stream.
    int callsAfterEnd = 0;
    // Starts as an error, so a stream that was never ended fails the check on `ended`.
    tovResult ended = TOV_RESULT_ERROR;

    using Feed::Feed;
    // The bytes are delivered before the stream is finalized, so the ending call still answers its
    // request in full.
    static int32_t read(tovCompressionReadRequest *request, void *userData) {
        auto *self = static_cast<Ending *>(userData);
        if (self->calls >= self->on)
            ++self->callsAfterEnd;
        // Ending derives from Feed, so Feed::read can use the same `userData`.
        int32_t count = Feed::read(request, userData);
        if (++self->calls == self->on)
            self->ended = tovCompressionDecompFinal(self->handle);
        return count;
    }
};

// Finalizing a stream from inside its own read callback makes that read fail and frees the stream.
// This holds during detection inside open too.
TEST_F(CompressionTest, AReadCallbackThatEndsItsOwnStreamEndsTheRead) {
    const Bytes data = concat(text(20000), noise(20000));
    struct Case {
        const char *name;
        Bytes input;
        int on; // the callback's call that ends the stream
    } cases[] = {
        {"zlib", zlibCompress(data), 2},
        {"zlib, later block", zlibCompress(data), 5},
        {"gzip", gzipCompress(data), 2},
        {"gzip, later block", gzipCompress(data), 5},
        {"lzma", lzmaCompress(data), 3},
        {"plain", data, 3},
        {"zlib, during detection", zlibCompress(data), 1},
        {"lzma, during detection", lzmaCompress(data), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Restarting the module empties every slot, so this case's first stream gets handle 1,
        // which the callback was given beforehand.
        tovCompressionTerminate();
        ASSERT_EQ(tovCompressionInit(), 0);
        Ending feed(c.input);
        feed.handle = 1; // the first stream of a fresh module
        feed.on = c.on;
        int32_t handle = tovCompressionDecompInit(TOV_COMPRESSION_DETECT, Ending::read, &feed);
        // Handle 0 means the stream was ended during detection, inside open. There is then no read
        // to make, but the error is still checked.
        if (handle != 0) {
            ASSERT_EQ(handle, 1);
            Bytes buffer(4096);
            tovResult result = TOV_RESULT_SUCCESS;
            uint32_t length = 0;
            // At most 100 reads, so a stream that keeps succeeding cannot hang the test.
            for (int reads = 0; reads < 100 && result == TOV_RESULT_SUCCESS; ++reads) {
                length = static_cast<uint32_t>(buffer.size());
                result = tovCompressionDecompRead(handle, buffer.data(), &length);
            }
            // The read during which the stream ended fails and reports no bytes.
            EXPECT_EQ(result, TOV_RESULT_ERROR);
            EXPECT_EQ(length, 0u);
        }
        // The same (1, 2) that a bad handle gives.
        EXPECT_EQ(takeError(), Error(1, 2));
        EXPECT_EQ(feed.ended, TOV_RESULT_SUCCESS);
        EXPECT_EQ(feed.callsAfterEnd, 0);
        // The handle is gone, and its slot serves another stream.
        EXPECT_EQ(tovCompressionDecompFinal(1), TOV_RESULT_ERROR);
        takeError();
        // Four zlib streams open and decode in full. This proves the freed slot holds nothing of
        // the ended stream.
        const Bytes zlib = zlibCompress(data);
        Feed others[4] = {Feed(zlib), Feed(zlib), Feed(zlib), Feed(zlib)};
        for (Feed &other : others) {
            int32_t opened = other.open();
            ASSERT_NE(opened, 0);
            EXPECT_EQ(drain(opened, 1 << 16).bytes, data);
        }
    }
}

// A nested read on the same stream from inside its callback is refused with (1, 2). The outer read
// still decodes the whole input.
TEST_F(CompressionTest, AReadCallbackCannotReadItsOwnStream) {
    // The read in progress keeps its place in the stream; a read from inside its callback would
    // decode into it.
    struct Rereading : Feed {
        int32_t handle = 0;
        tovResult nested = TOV_RESULT_SUCCESS;
        Error nestedError = kNoError;
        using Feed::Feed;
        static int32_t read(tovCompressionReadRequest *request, void *userData) {
            auto *self = static_cast<Rereading *>(userData);
            // `handle` is 0 while open runs, so detection is never nested. The count is taken
            // before Feed::read adds this request, so the nested read happens on the third
            // callback.
            if (self->handle && self->requests.size() == 2) {
                uint8_t bytes[64];
                uint32_t length = sizeof bytes;
                self->nested = tovCompressionDecompRead(self->handle, bytes, &length);
                // Takes the error right away, so the outer drain does not see it.
                self->nestedError = takeError();
            }
            // Input is still delivered after the refused nested read, so the outer read goes on.
            return Feed::read(request, userData);
        }
    };
    const Bytes data = concat(text(20000), noise(20000));
    for (const Bytes &input : {zlibCompress(data), gzipCompress(data), lzmaCompress(data), data}) {
        Rereading feed(input);
        // Stored so the callback can name its own stream.
        feed.handle = tovCompressionDecompInit(TOV_COMPRESSION_DETECT, Rereading::read, &feed);
        ASSERT_NE(feed.handle, 0);
        Drained out = drain(feed.handle, 4096);
        EXPECT_EQ(feed.nested, TOV_RESULT_ERROR);
        EXPECT_EQ(feed.nestedError, Error(1, 2));
        // The refused nested read must not have taken or skipped any output.
        EXPECT_TRUE(out.bytes == data);
        tovCompressionDecompFinal(feed.handle);
    }
}

// A decoding error sticks: every later read gives the same error without calling the callback
// again. Inputs cut short give (1002, 1), and corrupt ones (1000, 1).
TEST_F(CompressionTest, TruncatedOrCorruptStreamFailsAndRefusesLaterReads) {
    const Bytes data = text(20000);
    const Bytes zlib = zlibCompress(data);
    const Bytes gzip = gzipCompress(data);
    const Bytes lzma = lzmaCompress(data);
    Bytes corruptZlib = zlib;
    corruptZlib[2] = 0xFF; // reserved block type
    Bytes corruptLzma = lzma;
    corruptLzma[kHeaderSize] = 1; // the range coder's first byte is always 0
    struct Case {
        const char *name;
        Bytes input;
        int32_t error;
    } cases[] = {
        {"zlib cut short", Bytes(zlib.begin(), zlib.begin() + zlib.size() / 2), 1002},
        {"zlib without its last byte", Bytes(zlib.begin(), zlib.end() - 5), 1002},
        {"gzip cut short", Bytes(gzip.begin(), gzip.begin() + gzip.size() / 2), 1002},
        {"lzma cut short", Bytes(lzma.begin(), lzma.begin() + lzma.size() / 2), 1002},
        {"corrupt zlib", corruptZlib, 1000},
        {"corrupt lzma", corruptLzma, 1000},
        {"lzma of nothing but its header", Bytes(lzma.begin(), lzma.begin() + kHeaderSize), 1002},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Feed feed(c.input);
        int32_t handle = feed.open();
        ASSERT_NE(handle, 0);
        Drained out = drain(handle, 3000);
        EXPECT_EQ(out.result, TOV_RESULT_ERROR);
        EXPECT_EQ(out.error, Error(c.error, 1));
        // The stream stays in use and refuses every read with the same error, without asking
        // for more input.
        size_t requests = feed.requests.size();
        for (int i = 0; i < 2; ++i) {
            uint8_t buffer[16];
            uint32_t length = sizeof buffer;
            EXPECT_EQ(tovCompressionDecompRead(handle, buffer, &length), TOV_RESULT_ERROR);
            EXPECT_EQ(length, 0u);
            // The error is recorded again on each refused read, not only once.
            EXPECT_EQ(takeError(), Error(c.error, 1));
        }
        EXPECT_EQ(feed.requests.size(), requests);
        // A failed stream is still in use, so finalizing it succeeds.
        EXPECT_EQ(tovCompressionDecompFinal(handle), TOV_RESULT_SUCCESS);
    }
}

TEST_F(CompressionTest, PlainInputIsHandedOutInOrderUntilItEnds) {
    // One byte: detection asks for two, gets one and stops asking.
    Feed one(Bytes{0x42});
    int32_t handle = one.open();
    ASSERT_NE(handle, 0);
    // Detection asked for two bytes once, and did not ask again after getting one.
    EXPECT_EQ(one.requests, std::vector<uint32_t>{2});
    uint8_t buffer[8] = {};
    uint32_t length = sizeof buffer;
    // The one byte kept from detection is handed out as the stream's data.
    EXPECT_EQ(tovCompressionDecompRead(handle, buffer, &length), TOV_RESULT_SUCCESS);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(buffer[0], 0x42);
    // Once the byte is out, each read fails with (1002, 1).
    for (int i = 0; i < 2; ++i) {
        length = sizeof buffer;
        EXPECT_EQ(tovCompressionDecompRead(handle, buffer, &length), TOV_RESULT_ERROR);
        EXPECT_EQ(takeError(), Error(1002, 1));
    }
    // The failed reads made no new requests.
    EXPECT_EQ(one.requests.size(), 1u);
    tovCompressionDecompFinal(handle);

    // Reads of one byte hand out the 13 kept bytes in order, then the rest.
    const Bytes plain = text(40);
    Feed feed(plain);
    handle = feed.open();
    ASSERT_NE(handle, 0);
    // Detection asks for 2 bytes, then 11 more, 13 in all.
    EXPECT_EQ(feed.requests, (std::vector<uint32_t>{2, 11}));
    // One-byte reads give the 13 kept bytes first, without asking for input.
    Drained out = drain(handle, 1);
    EXPECT_EQ(out.bytes, plain);
    EXPECT_EQ(out.error, Error(1002, 1));
    // 2 + 27 + 1 = 30 requests: the two from detection, one for each of the 27 bytes past the kept
    // 13, and a last one that finds nothing.
    EXPECT_EQ(feed.requests.size(), 2u + (plain.size() - 13) + 1);
}

// A callback's answer is clamped to the request: a negative answer ends the input, and one above
// the request counts as the full request.
TEST_F(CompressionTest, CallbackAnswersOutsideTheRequestAreBounded) {
    const Bytes plain = text(100);
    // A negative answer is no bytes: the input has ended.
    Feed negative(plain);
    // Feed still copies the bytes it has; only the count it reports becomes -5.
    negative.forcedAnswer = -5;
    int32_t handle = negative.open();
    ASSERT_NE(handle, 0);
    uint8_t buffer[256];
    uint32_t length = 50;
    // The read fails with (1002, 1), as plain input does at its end.
    EXPECT_EQ(tovCompressionDecompRead(handle, buffer, &length), TOV_RESULT_ERROR);
    EXPECT_EQ(takeError(), Error(1002, 1));
    tovCompressionDecompFinal(handle);

    // An answer above the request counts as the request.
    Feed tooMany(plain);
    // Feed's position moves by the bytes it really copied, so its data stays in step with the
    // stream.
    tooMany.forcedAnswer = 100000;
    handle = tooMany.open();
    ASSERT_NE(handle, 0);
    length = 50;
    // 50 bytes are asked for and 50 come back, in order from the start of the input.
    EXPECT_EQ(tovCompressionDecompRead(handle, buffer, &length), TOV_RESULT_SUCCESS);
    EXPECT_EQ(length, 50u);
    EXPECT_TRUE(std::equal(buffer, buffer + 50, plain.begin()));
    tovCompressionDecompFinal(handle);
}

TEST_F(CompressionTest, HandlesAndArgumentsAreChecked) {
    const Bytes plain = text(100);
    // A fifth feed, for an open beyond the four slots.
    Feed feeds[5] = {Feed(plain), Feed(plain), Feed(plain), Feed(plain), Feed(plain)};
    int32_t handles[4];
    for (int i = 0; i < 4; ++i) {
        handles[i] = feeds[i].open();
        EXPECT_GE(handles[i], 1);
        EXPECT_LE(handles[i], 4);
    }
    // With all four slots taken, the open is refused with (2, 2) before the callback is ever
    // called.
    EXPECT_EQ(feeds[4].open(), 0);
    EXPECT_EQ(takeError(), Error(2, 2));
    EXPECT_TRUE(feeds[4].requests.empty());

    // 5 is not an algorithm; it is refused with (1, 1), like the null callback below.
    EXPECT_EQ(
        tovCompressionDecompInit(static_cast<tovCompressionAlgorithms>(5), Feed::read, &feeds[4]),
        0);
    EXPECT_EQ(takeError(), Error(1, 1));
    EXPECT_EQ(tovCompressionDecompInit(TOV_COMPRESSION_DETECT, nullptr, nullptr), 0);
    EXPECT_EQ(takeError(), Error(1, 1));

    // 0, 5 and -1 are outside 1 to 4, and each is refused with (1, 2).
    for (int32_t bad : {0, 5, -1}) {
        EXPECT_EQ(tovCompressionDecompFinal(bad), TOV_RESULT_ERROR);
        EXPECT_EQ(takeError(), Error(1, 2));
    }
    uint8_t buffer[8];
    uint32_t length = sizeof buffer;
    uint32_t zero = 0;
    // A bad handle gives (1, 2). Bad arguments on a valid handle give (1, 1): null destination,
    // null length, or a length of 0.
    struct Read {
        const char *name;
        int32_t handle;
        void *destination;
        uint32_t *length;
        Error error;
    } reads[] = {
        {"handle 0", 0, buffer, &length, {1, 2}},
        {"handle 5", 5, buffer, &length, {1, 2}},
        {"null destination", handles[0], nullptr, &length, {1, 1}},
        {"null length", handles[0], buffer, nullptr, {1, 1}},
        {"length 0", handles[0], buffer, &zero, {1, 1}},
    };
    for (const Read &r : reads) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(tovCompressionDecompRead(r.handle, r.destination, r.length), TOV_RESULT_ERROR);
        EXPECT_EQ(takeError(), r.error);
    }

    // A freed handle is refused; its slot is found again.
    EXPECT_EQ(tovCompressionDecompFinal(handles[1]), TOV_RESULT_SUCCESS);
    length = sizeof buffer;
    EXPECT_EQ(tovCompressionDecompRead(handles[1], buffer, &length), TOV_RESULT_ERROR);
    EXPECT_EQ(takeError(), Error(1, 2));
    // Finalizing twice is refused like any unknown handle.
    EXPECT_EQ(tovCompressionDecompFinal(handles[1]), TOV_RESULT_ERROR);
    EXPECT_EQ(takeError(), Error(1, 2));
    // The only free slot is the one just released, so the new stream gets the same handle.
    EXPECT_EQ(feeds[4].open(), handles[1]);
}

// Stopping the module ends all four open streams, one of each kind. A restart then has every slot
// free again.
TEST_F(CompressionTest, StopEndsEveryStreamStillInUse) {
    // Streams of every kind hold memory; the sanitizers see anything left behind.
    const Bytes data = text(3000);
    Feed feeds[4] = {Feed(zlibCompress(data)), Feed(gzipCompress(data)), Feed(lzmaCompress(data)),
                     Feed(data)};
    for (Feed &feed : feeds)
        ASSERT_NE(feed.open(), 0);
    // Terminate runs with every slot in use, each stream still holding its decoder state.
    tovCompressionTerminate();
    ASSERT_EQ(tovCompressionInit(), 0);
    for (Feed &feed : feeds) {
        // Each feed is rewound because detection took bytes from it during the first open.
        feed.at = 0;
        EXPECT_NE(feed.open(), 0);
    }
}

} // namespace
} // namespace tov::compression::test
