// Compressed fixtures made at test time: zlib through zlib itself, gzip members assembled around
// raw deflate data, LZMA through the SDK's encoder.
#include <zlib.h>

#include <cstdlib>

#include "compression_test_support.h"

extern "C" {
#include <lzma/LzmaEnc.h>
}

namespace tov::compression::test {

// Builds repetitive but uneven text. kWords holds 45 characters, and the step of 7 is coprime with
// 45, so each run of 45 bytes visits every character once. The i / 45 term moves the starting
// point for each run. The output compresses well without being one short period repeated. For
// example, i = 0 picks index 0 and i = 1 picks index 7.
Bytes text(size_t size) {
    static const char kWords[] = "the quick brown fox jumps over the lazy dog; ";
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(kWords[(i * 7 + i / 45) % (sizeof kWords - 1)]);
    return out;
}

// Linear congruential generator with a fixed seed, so every run yields the same bytes. Each byte
// is bits 16 to 23 of the state, giving data that barely compresses.
Bytes noise(size_t size) {
    Bytes out(size);
    uint32_t state = 12345;
    for (auto &byte : out) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return out;
}

Bytes zlibCompress(const Bytes &data) {
    // compressBound is the worst case for compress2. compress2 then lowers size to the length it
    // wrote, and the resize trims the buffer to that length.
    uLongf size = compressBound(data.size());
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), data.size(), 9), Z_OK);
    out.resize(size);
    return out;
}

Bytes deflateRaw(const Bytes &data) {
    z_stream z{};
    // Negative window bits make zlib emit raw deflate with no zlib header or trailer, so
    // gzipCompress can wrap it in its own member.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound sizes the buffer so a single Z_FINISH call can finish the stream; total_out
    // then gives the length to keep.
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<uint8_t *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

namespace {
// Appends value as four little-endian bytes, the byte order of the gzip trailer.
void put32(Bytes &out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
} // namespace

Bytes gzipCompress(const Bytes &data, const GzipFields &fields) {
    // Fixed gzip header: magic 1F 8B, method 8 (deflate), the caller's flags, four
    // modification-time bytes, extra flags 0 and OS 3. The optional parts follow in the order the
    // gzip format requires: extra field, name, comment, header CRC.
    Bytes out = {0x1F, 0x8B, 8, fields.flags, 1, 2, 3, 4, 0, 3};
    if (fields.flags & 0x04) {
        // The extra field is prefixed by its length as two little-endian bytes; a field longer
        // than 65535 bytes would have its length truncated.
        out.push_back(static_cast<uint8_t>(fields.extra.size()));
        out.push_back(static_cast<uint8_t>(fields.extra.size() >> 8));
        out.insert(out.end(), fields.extra.begin(), fields.extra.end());
    }
    if (fields.flags & 0x08)
        out.insert(out.end(), fields.name.c_str(), fields.name.c_str() + fields.name.size() + 1);
    if (fields.flags & 0x10)
        out.insert(out.end(), fields.comment.c_str(),
                   fields.comment.c_str() + fields.comment.size() + 1);
    if (fields.flags & 0x02) {
        // The header CRC covers every header byte written so far, and only its low 16 bits are
        // stored.
        uint32_t check = static_cast<uint32_t>(crc32(0, out.data(), static_cast<uInt>(out.size())));
        out.push_back(static_cast<uint8_t>(check));
        out.push_back(static_cast<uint8_t>(check >> 8));
    }
    Bytes body = deflateRaw(data);
    out.insert(out.end(), body.begin(), body.end());
    // Trailer: the CRC-32 of the uncompressed data, then its size modulo 2^32.
    put32(out, static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
    put32(out, static_cast<uint32_t>(data.size()));
    return out;
}

namespace {
// Adapters with the ISzAlloc signatures around the C heap. The allocator argument is ignored.
void *encoderAlloc(void *, size_t size) {
    return std::malloc(size);
}
void encoderFree(void *, void *block) {
    std::free(block);
}
} // namespace

Bytes lzmaCompress(const Bytes &data, const LzmaOptions &options) {
    ISzAlloc allocator = {encoderAlloc, encoderFree};
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 1;
    props.dictSize = options.dictionary;
    // Room for the encoded stream, estimated as the input plus half again plus 4096 bytes.
    // LzmaEncode lowers size to what it actually wrote.
    SizeT size = data.size() + data.size() / 2 + 4096;
    Bytes out(kHeaderSize + size);
    SizeT propsSize = LZMA_PROPS_SIZE;
    // The encoder writes its property bytes at the start of out. The stream itself goes after
    // kHeaderSize, which leaves room for the 8-byte size field.
    EXPECT_EQ(LzmaEncode(out.data() + kHeaderSize, &size, data.data(), data.size(), &props,
                         out.data(), &propsSize, options.endMark ? 1 : 0, nullptr, &allocator,
                         &allocator),
              SZ_OK);
    // setSize lets a test store any size field, one that disagrees with the data or marks it
    // unknown; otherwise the real length is written, little-endian.
    uint64_t sizeField = options.setSize ? options.sizeField : data.size();
    for (int i = 0; i < 8; ++i)
        out[LZMA_PROPS_SIZE + i] = static_cast<uint8_t>(sizeField >> (8 * i));
    out.resize(kHeaderSize + size);
    return out;
}

} // namespace tov::compression::test
