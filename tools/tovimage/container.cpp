// Lays out the image container, computes what its signature covers and writes the assembly
// that embeds it in a loader executable.
#include "container.h"

#include <algorithm>
#include <cstring>

#include "image/image.h"

namespace tov::tovimage {

namespace {

// Byte 0 holds the offset of the image (code, then data). The header follows at 4, then an 8-byte
// extension (its length word and the code size), then the configuration.
constexpr uint32_t kHeaderAt = 4;
constexpr uint32_t kExtensionAt = kHeaderAt + sizeof(QaTOVHeader);
constexpr uint32_t kConfigAt = kExtensionAt + 8;
// Head and foot stay zero; putSignature fills only the part between them.
constexpr uint32_t kBlockHead = 8; // signature block bytes before the signature
constexpr uint32_t kBlockFoot = 4; // and after it

// Rounds v up to a multiple of to, which must be nonzero: align(13, 4) = 16 and align(16, 4) = 16.
// A v within to of 2^32 wraps.
uint32_t align(uint32_t v, uint32_t to) {
    return (v + to - 1) / to * to;
}

// Overwrites four bytes already in out, with no bounds check, so at + 4 must not exceed the size.
void put32(std::vector<uint8_t> *out, uint32_t at, uint32_t v) {
    std::memcpy(&(*out)[at], &v, 4);
}

uint32_t get32(const std::vector<uint8_t> &in, uint32_t at) {
    uint32_t v;
    std::memcpy(&v, &in[at], 4);
    return v;
}

// Writes least significant byte first, whatever the host, as append16 does.
void append32(std::vector<uint8_t> *out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void append16(std::vector<uint8_t> *out, uint16_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}

void padTo4(std::vector<uint8_t> *out) {
    out->resize(align(static_cast<uint32_t>(out->size()), 4));
}

// Appends one relocation section; size is written once the body is known.
template <typename Body> void section(std::vector<uint8_t> *out, uint32_t type, Body body) {
    // The size covers the type and size words, the body and the padding. A names section with the
    // one import "a" is 4 + 4 + 2 + 2 = 12 bytes.
    uint32_t start = static_cast<uint32_t>(out->size());
    append32(out, type);
    append32(out, 0);
    body(out);
    padTo4(out);
    put32(out, start + 4, static_cast<uint32_t>(out->size()) - start);
}

// Tests at against the size, then length against the room left, so at + length is never computed
// and can't wrap. With 100 bytes, at 98 and length 4 fails.
bool inFile(const std::vector<uint8_t> &fileForm, uint32_t at, uint32_t length) {
    return at <= fileForm.size() && length <= fileForm.size() - at;
}

// There is no size check, so the caller must know the bytes hold a full header.
QaTOVHeader headerOf(const std::vector<uint8_t> &fileForm) {
    QaTOVHeader h;
    std::memcpy(&h, &fileForm[kHeaderAt], sizeof(h));
    return h;
}

} // namespace

// The version keeps the major number in bits 16 to 23 and the minor in bits 8 to 15. So 0x040A00
// (4.10) reads the extension, and 0x040900 (4.9) doesn't.
bool readsExtension(uint32_t version) {
    uint32_t major = (version >> 16) & 0xFF;
    uint32_t minor = (version >> 8) & 0xFF;
    return major > 4 || (major == 4 && minor >= 10);
}

std::vector<uint8_t> writeFileForm(const Layout &layout) {
    // Everything before the configuration starts zeroed, and the header and extension are filled
    // in once the relocation layout is known.
    std::vector<uint8_t> out(kConfigAt + layout.config.size(), 0);
    if (!layout.config.empty())
        std::memcpy(&out[kConfigAt], layout.config.data(), layout.config.size());
    padTo4(&out);
    const uint32_t relocationAt = static_cast<uint32_t>(out.size());
    // A section appears only when it has entries, in the order names, rebases, fixups. With none,
    // the relocation area has length zero.
    if (!layout.imports.empty())
        section(&out, image::kSectionNames, [&](std::vector<uint8_t> *o) {
            append16(o, static_cast<uint16_t>(layout.imports.size()));
            for (const std::string &name : layout.imports)
                o->insert(o->end(), name.c_str(), name.c_str() + name.size() + 1);
        });
    if (!layout.rebases.empty())
        section(&out, image::kSectionRebase, [&](std::vector<uint8_t> *o) {
            append32(o, static_cast<uint32_t>(layout.rebases.size()));
            for (uint32_t offset : layout.rebases)
                append32(o, offset);
        });
    if (!layout.fixups.empty())
        section(&out, image::kSectionImports, [&](std::vector<uint8_t> *o) {
            append32(o, static_cast<uint32_t>(layout.fixups.size()));
            for (const Fixup &f : layout.fixups) {
                // The offset is stored as two 16-bit halves, high first, followed by the import
                // index. For example, 0x12345 becomes 0x0001 and then 0x2345.
                append16(o, static_cast<uint16_t>(f.offset >> 16));
                append16(o, static_cast<uint16_t>(f.offset));
                append16(o, f.import);
            }
        });
    const uint32_t relocationEnd = static_cast<uint32_t>(out.size());
    // The reader hashes four bytes at the relocation area even when it is empty.
    const uint32_t imageAt = align(std::max(relocationEnd, relocationAt + 4), kPage);
    // The bytes from relocationEnd to the page-aligned image stay zero.
    out.resize(imageAt, 0);

    const uint32_t split = static_cast<uint32_t>(layout.code.size());
    QaTOVHeader h = {};
    std::memcpy(h.magic, "XTOV", 4);
    h.version = layout.version;
    h.architecture = layout.architecture;
    h.fpuNeeded = layout.fpuNeeded;
    h.relocationPosition = relocationAt;
    h.relocationLength = relocationEnd - relocationAt;
    // The signature block starts right after the relocation sections but has no size yet;
    // withSignatureBlock gives it room.
    h.signaturePosition = relocationEnd;
    // The tail past initialisedEnd is not stored in the file; end only records how far zeroed
    // memory reaches.
    h.initialisedEnd = split + static_cast<uint32_t>(layout.data.size());
    h.end = h.initialisedEnd + layout.tailSize;
    h.signatureSize = 0;
    h.entryOffset = layout.entryOffset;
    h.configPosition = kConfigAt;
    h.configLength = static_cast<uint32_t>(layout.config.size());
    h.preferredBase = layout.preferredBase;
    put32(&out, 0, imageAt);
    std::memcpy(&out[kHeaderAt], &h, sizeof(h));
    // The extension's first word is its length. signedBytes takes the code size only when that
    // word is at least 5.
    put32(&out, kExtensionAt, 8);
    put32(&out, kExtensionAt + 4, split);

    out.insert(out.end(), layout.code.begin(), layout.code.end());
    out.insert(out.end(), layout.data.begin(), layout.data.end());
    return out;
}

// Concatenates, in order: the header; the extension's length and code size when the version reads
// them; the first four relocation bytes; code up to split; the data; the tail as zeros; the
// relocation sections; the configuration. The word at byte 0 and the signature block are left out.
// The header holds the signature position and size, so run this on the form withSignatureBlock
// returned. The result is empty when the form doesn't split or an area lies outside the file.
std::vector<uint8_t> signedBytes(const std::vector<uint8_t> &fileForm) {
    image::FileForm form;
    std::vector<uint8_t> bytes;
    if (!image::splitFileForm(fileForm.data(), fileForm.size(), &form))
        return bytes;
    const QaTOVHeader h = headerOf(fileForm);
    auto add = [&](const uint8_t *p, size_t n) { bytes.insert(bytes.end(), p, p + n); };
    add(&fileForm[kHeaderAt], sizeof(QaTOVHeader));
    uint32_t split = 0;
    // Without the extension, split stays 0 and no code bytes are hashed.
    if (readsExtension(h.version)) {
        add(&fileForm[kExtensionAt], 4);
        if (get32(fileForm, kExtensionAt) >= 5) {
            add(&fileForm[kExtensionAt + 4], 4);
            split = get32(fileForm, kExtensionAt + 4);
        }
    }
    // Because the length is read as signed, a value of 0x80000000 or more counts as no
    // configuration, both in the range check and in the hash.
    const auto configLength = static_cast<int32_t>(h.configLength);
    // At least four bytes are checked, because four are hashed even from an empty relocation area.
    if (!inFile(fileForm, h.relocationPosition, std::max<uint32_t>(h.relocationLength, 4)) ||
        (configLength > 0 &&
         !inFile(fileForm, h.configPosition, static_cast<uint32_t>(configLength))))
        return {};
    add(&fileForm[h.relocationPosition], 4);
    add(form.code, split);
    add(form.data, form.dataSize);
    bytes.resize(bytes.size() + form.tailSize, 0);
    // What a loader with a key goes on to hash: the relocation sections and the configuration.
    add(&fileForm[h.relocationPosition], h.relocationLength);
    if (configLength > 0)
        add(&fileForm[h.configPosition], static_cast<uint32_t>(configLength));
    return bytes;
}

// Rebuilds the form with a zeroed block of 8 + signatureLength + 4 bytes right after the
// relocation sections. It then moves the image to the next page boundary past that block and
// records the block and the new image offset. The tail is still not stored.
std::vector<uint8_t> withSignatureBlock(const std::vector<uint8_t> &fileForm,
                                        uint32_t signatureLength) {
    image::FileForm form;
    if (!image::splitFileForm(fileForm.data(), fileForm.size(), &form))
        return {};
    QaTOVHeader h = headerOf(fileForm);
    const uint32_t blockAt = h.relocationPosition + h.relocationLength;
    const uint32_t blockSize = kBlockHead + signatureLength + kBlockFoot;
    // Keeps the header, extension, configuration and relocation sections; anything after them is
    // rebuilt.
    std::vector<uint8_t> out(fileForm.begin(), fileForm.begin() + blockAt);
    out.resize(blockAt + blockSize, 0);
    const uint32_t imageAt = align(std::max(blockAt + blockSize, h.relocationPosition + 4), kPage);
    out.resize(imageAt, 0);
    h.signaturePosition = blockAt;
    h.signatureSize = blockSize;
    std::memcpy(&out[kHeaderAt], &h, sizeof(h));
    put32(&out, 0, imageAt);
    out.insert(out.end(), form.code, form.code + form.codeSize);
    out.insert(out.end(), form.data, form.data + form.dataSize);
    return out;
}

// Copies the signature after the block's 8 head bytes without a bounds check, so it must be no
// longer than the signatureLength reserved.
void putSignature(std::vector<uint8_t> *fileForm, const std::vector<uint8_t> &signature) {
    const QaTOVHeader h = headerOf(*fileForm);
    std::memcpy(&(*fileForm)[h.signaturePosition + kBlockHead], signature.data(), signature.size());
}

// The assembler reads the file at path at offsets taken from fileForm, so that file must hold
// exactly these bytes. The result is empty when the form doesn't split.
std::string embedAssembly(const std::vector<uint8_t> &fileForm, const std::string &path) {
    image::FileForm form;
    if (!image::splitFileForm(fileForm.data(), fileForm.size(), &form))
        return {};
    std::string quoted;
    // Escapes quote and backslash so the path stays one assembler string.
    for (char c : path) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    const uint32_t codeAt = static_cast<uint32_t>(form.code - fileForm.data());
    const uint32_t dataAt = static_cast<uint32_t>(form.data - fileForm.data());
    std::string s = "/* The game image's three parts, made by tovimage. */\n";
    // A part of size zero emits no .incbin.
    auto incbin = [&](uint32_t at, uint32_t size) {
        if (size)
            s += "    .incbin \"" + quoted + "\", " + std::to_string(at) + ", " +
                 std::to_string(size) + "\n";
    };
    // Code and data stay writable until the reader has bound them.
    s += "    .section __symbolstub1, \"aw\", @progbits\n    .balign 4096\n"
         "    .globl g_tov_code\ng_tov_code:\n";
    incbin(codeAt, form.codeSize);
    s += "    .section tov_data, \"aw\", @progbits\n    .balign 4096\n"
         "    .globl g_tov_data\ng_tov_data:\n";
    incbin(dataAt, form.dataSize);
    // The tail is reserved as zeros in tov_data, right after the data.
    if (form.tailSize)
        s += "    .zero " + std::to_string(form.tailSize) + "\n";
    s += "    .section tov_meta, \"a\", @progbits\n    .balign 16\n"
         "    .globl g_tov_meta\ng_tov_meta:\n";
    // The meta section holds the 11 words of form.wordTable, followed by the file's first
    // metaRestSize bytes.
    for (int i = 0; i < 11; ++i)
        s += "    .long " + std::to_string(form.wordTable[i]) + "\n";
    incbin(0, form.metaRestSize);
    s += "    .section .note.GNU-stack, \"\", @progbits\n";
    return s;
}

} // namespace tov::tovimage
