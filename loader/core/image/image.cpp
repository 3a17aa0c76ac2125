// The image reader: checks the container, hashes and verifies the image, moves its absolute
// pointers to where its parts lie and writes the loader's export addresses into its imports.
#include "image/image.h"

#include <cstdarg>
#include <cstring>

#include "debug/debug_module.h"
#include "device/device.h"
#include "device/device_facts.h"
#include "device/device_properties.h"
#include "exec/exec.h"
#include "image/image_seams.h"
#include "memory/memory.h"
#include "qa/qa.h"

namespace {

using tov::image::seam::crypto;

constexpr char kMsgIncorrectData[] = "Invalid TOV file - incorrect data";
constexpr char kMsgVersion[] = "Application built for TOV version %d.%d, which is not "
                               "compatible with current version %d.%d";
constexpr char kMsgSignatureRequired[] = "Signature required on tov file";
constexpr char kMsgIncorrectSignature[] = "Incorrect signature in tov file";
constexpr char kMsgUnknownSection[] = "Unknown section type %d";
constexpr char kMsgSymbolTable[] = "Symbol table error";
constexpr char kMsgMissingImports[] =
    "Error loading tov!\n Functions required by game but not defined in loader:\n%s";
constexpr char kMsgRuntimeData[] = "QaTOVLoadCode: Error calculating the run-time data address";
// Metadata that does not fit where it claims to be.
constexpr char kMsgOutsideBlock[] = "Invalid TOV file - %s outside the metadata block";
constexpr char kMsgSectionHead[] = "Invalid TOV file - relocation section head past the sections";
constexpr char kMsgBadSection[] = "Invalid TOV file - bad relocation section (type %d, size %d)";
constexpr char kMsgImportIndex[] = "Invalid TOV file - import index %d past the import names";
constexpr char kMsgOutsideImage[] = "Invalid TOV file - relocation offset 0x%x outside the image";
constexpr char kMsgSplit[] = "Invalid TOV file - code split 0x%x past the code part";
constexpr char kMsgTail[] = "Invalid TOV file - zero-filled tail outside the data part";
constexpr char kMsgEntryHigh[] = "Error loading tov!\n Import %d bound above 4 GB";

constexpr uint32_t kOldFormBase = 0x8000;
constexpr uint32_t kMissingTextSize = 1024;
constexpr size_t kMissingTextLimit = 896;
constexpr uint32_t kBuckets = 1024;

// The image being read, for the failure path.
QaTOV *g_reading = nullptr;
// Set while the start-up checks the image before trusting its configuration: the read that
// follows reports what is wrong.
bool g_quiet = false;

// Drops every message while g_quiet is set. Otherwise formats into a buffer 256 bytes larger than
// the missing-import list, so that list of up to kMissingTextSize bytes still fits inside
// kMsgMissingImports.
__attribute__((format(printf, 1, 2))) void show(const char *format, ...) noexcept {
    if (g_quiet)
        return;
    char message[kMissingTextSize + 256];
    va_list arguments;
    va_start(arguments, format);
    QaVsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    QaDebugErrorShow("%s", message);
}

// The image's words need not be aligned, so they are copied out with memcpy; the byte order is the
// host's.
uint32_t load32(const uint8_t *p) noexcept {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint16_t load16(const uint8_t *p) noexcept {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void store32(uint8_t *p, uint32_t v) noexcept {
    std::memcpy(p, &v, 4);
}

// Only feeds the digest while record->hashing is set, so bytes read outside the signed stretch
// never reach it.
void hash(QaTOV *record, const void *data, uint32_t length) noexcept {
    if (record->hashing)
        crypto().sha1Update(record->sha1, data, length);
}

// True when [offset, offset + length) lies inside the metadata block.
bool inBlock(const QaTOV *record, uint64_t offset, uint64_t length) noexcept {
    // Compares length against the room left after offset rather than adding the two, so a huge
    // offset or length cannot wrap. With metaSize 100, offset 96 and length 8, 8 <= 4 fails.
    return offset <= record->metaSize && length <= record->metaSize - offset;
}

// Word table entry i; the caller has checked that the table fits.
uint32_t word(const QaTOV *record, int i) noexcept {
    return load32(record->meta + 4 * i);
}

// The run-time location of the 32-bit word at image offset, or null when the word does not
// lie wholly inside the code part or the data part.
uint8_t *locate(const QaTOV *record, uint32_t offset) noexcept {
    // Offsets at or above the split go to the data part when there is one. With split 0x1000 and
    // offset 0x1004, the word lies 4 bytes into the data part. Offset 0xFFE with no data part
    // fails, because 0xFFE + 4 passes 0x1000. An offset with its top bit set compares as negative
    // and so takes the code-part check.
    int32_t split = static_cast<int32_t>(record->extension.split);
    if (static_cast<int32_t>(offset) >= split && record->dataAddress) {
        uint64_t inData = static_cast<uint64_t>(offset) - record->extension.split;
        if (inData + 4 > record->dataPartSize)
            return nullptr;
        return record->dataAddress + inData;
    }
    if (static_cast<uint64_t>(offset) + 4 > record->extension.split)
        return nullptr;
    return record->codeBase + offset;
}

// Section head and body count, checked against the section's size.
bool sectionCount(const uint8_t *section, uint32_t entrySize, int32_t *count) noexcept {
    // A section head is type, size and count (12 bytes), followed by count entries. With size 24
    // and entrySize 4, at most 3 entries pass. A zero or negative count passes and means an empty
    // body.
    uint32_t size = load32(section + 4);
    if (size < 12)
        return false;
    *count = static_cast<int32_t>(load32(section + 8));
    return *count <= 0 || static_cast<uint64_t>(*count) * entrySize <= size - 12;
}

void showBadSection(const uint8_t *section) noexcept {
    show(kMsgBadSection, static_cast<int>(load32(section)),
                     static_cast<int>(load32(section + 4)));
}

struct ImportList {
    uint32_t *hashes = nullptr;
    const char *names = nullptr;
};

// Type 0: the hash of every import name, by import index.
bool readImportNames(QaTOV *record, const uint8_t *section, ImportList *imports) noexcept {
    // This head is 10 bytes, with a 16-bit signed count, and the NUL-ended names follow it. A
    // later names section replaces an earlier one. importCount is set only after every name is
    // hashed, so a failure leaves it at 0.
    uint32_t size = load32(section + 4);
    if (size < 10) {
        showBadSection(section);
        return false;
    }
    int16_t count = static_cast<int16_t>(load16(section + 8));
    tovFreeOS(imports->hashes);
    imports->hashes = nullptr;
    record->importCount = 0;
    if (count > 0) {
        imports->hashes = static_cast<uint32_t *>(tovMallocOS(count * sizeof(uint32_t), 1));
        if (!imports->hashes)
            return false;
    }
    imports->names = reinterpret_cast<const char *>(section + 10);
    const char *name = imports->names;
    const char *end = reinterpret_cast<const char *>(section + size);
    for (int32_t i = 0; i < count; ++i) {
        size_t length = QaStrnlen(name, static_cast<size_t>(end - name));
        // Reaching end means the name has no terminator inside the section.
        if (name + length == end || length > tov::image::kMaxImportName) {
            show(kMsgSymbolTable);
            return false;
        }
        imports->hashes[i] = tov::image::nameHash(name);
        name += length + 1;
    }
    record->importCount = count > 0 ? count : 0;
    return true;
}

// Type 1: moves every listed word from the preferred base to where the parts lie.
bool rebase(QaTOV *record, const uint8_t *section) noexcept {
    int32_t count;
    if (!sectionCount(section, 4, &count)) {
        showBadSection(section);
        return false;
    }
    // Values below base + split pointed into the code part and get the code delta; the rest get
    // the data delta. With base 0x8000, split 0x1000, code at 0x20000 and data at 0x50000, 0x8100
    // becomes 0x20100 and 0x9010 becomes 0x50010. The arithmetic is 32-bit modulo. Without a data
    // part both deltas are the code delta.
    const uint32_t base = record->header.preferredBase;
    const uint32_t split = record->extension.split;
    const uint32_t codeBase = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record->codeBase));
    const uint32_t codeDelta = codeBase - base;
    const uint32_t dataDelta =
        record->dataAddress
            ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record->dataAddress)) - base - split
            : codeDelta;
    const uint32_t threshold = base + split;
    const uint8_t *offsets = section + 12;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t offset = load32(offsets + 4 * i);
        uint8_t *at = locate(record, offset);
        if (!at) {
            show(kMsgOutsideImage, offset);
            return false;
        }
        uint32_t value = load32(at);
        store32(at, value + (value < threshold ? codeDelta : dataDelta));
    }
    return true;
}

// The name with that import index; the names were checked when they were hashed.
const char *importName(const char *names, int32_t index) noexcept {
    const char *name = names;
    for (int32_t i = 0; i < index; ++i)
        name += QaStrlen(name) + 1;
    return name;
}

void freeBinding(QaTOV *record) noexcept {
    if (record->binding) {
        tovFreeOS(record->binding->nodes);
        tovFreeOS(record->binding);
        record->binding = nullptr;
    }
}

// Chains export indices into kBuckets buckets by the low bits of their hashes, which works because
// kBuckets is a power of two. The nodes are indexed by export index, and at least one node is
// allocated even for an empty table. The 0xFFFF limit matches the 16-bit node index. If the node
// allocation fails, the table is already attached, so fail releases it.
bool buildBinding(QaTOV *record) noexcept {
    tov::image::seam::ExportTable exports = tov::image::seam::exportTable();
    if (exports.count < 0 || exports.count > 0xFFFF)
        return false;
    auto *table = static_cast<QaTOVBindingTable *>(tovMallocOS(sizeof(QaTOVBindingTable), 1));
    if (!table)
        return false;
    std::memset(table, 0, sizeof(QaTOVBindingTable));
    record->binding = table;
    table->nodes = static_cast<QaTOVBindingNode *>(
        tovMallocOS(sizeof(QaTOVBindingNode) * (exports.count ? exports.count : 1), 1));
    if (!table->nodes)
        return false;
    for (int32_t i = 0; i < exports.count; ++i) {
        // An export whose module is not part of this loader has no target: importing it is
        // a missing import, not a call to address 0.
        if (exports.entries && exports.entries[i] == 0)
            continue;
        QaTOVBindingNode *node = &table->nodes[i];
        QaTOVBindingNode **bucket = &table->buckets[exports.hashes[i] & (kBuckets - 1)];
        node->index = static_cast<uint16_t>(i);
        // Each node is pushed onto the head of its chain. With equal hashes, the export with the
        // highest index is found first.
        node->next = *bucket;
        *bucket = node;
    }
    return true;
}

// Walks the sections in file order. An import section is only usable after a names section,
// because until then importHashes is null and every entry fails as a bad index. The import list
// and the binding are released whether the walk succeeds or fails.
bool walkSections(QaTOV *record) noexcept {
    ImportList imports;
    const uint8_t *at = record->relocations;
    const uint8_t *end = at + record->header.relocationLength;
    bool ok = true;
    while (ok && at < end) {
        if (end - at < 8) {
            show(kMsgSectionHead);
            ok = false;
            break;
        }
        uint32_t type = load32(at);
        uint32_t size = load32(at + 4);
        if (type > 4) {
            show(kMsgUnknownSection, static_cast<int>(type));
            ok = false;
            break;
        }
        // A section must hold its head and stay inside the area, or the walk goes astray.
        if (size < 8 || size > static_cast<uint64_t>(end - at)) {
            showBadSection(at);
            ok = false;
            break;
        }
        switch (type) {
        case tov::image::kSectionNames:
            ok = readImportNames(record, at, &imports);
            break;
        case tov::image::kSectionRebase:
            ok = rebase(record, at);
            break;
        default:
            // The sections passed on here are only checked. Exports are written just for
            // kSectionImports.
            ok = QaTOVDoExternalRelocs(record, at, imports.hashes, imports.names,
                                       type == tov::image::kSectionImports) == 0;
            break;
        }
        at += size;
    }
    tovFreeOS(imports.hashes);
    record->importCount = 0;
    freeBinding(record);
    return ok;
}

// The zero-filled tail must lie inside the data part.
bool tailFits(const QaTOV *record) noexcept {
    // When there is no data part, or end lies below initialisedEnd, only an empty tail fits.
    // Otherwise the tail must start inside the data part and end within dataPartSize.
    const QaTOVHeader &h = record->header;
    if (h.end < h.initialisedEnd || !record->dataAddress)
        return h.end == h.initialisedEnd;
    uintptr_t tail = reinterpret_cast<uintptr_t>(record->codeBase) + h.initialisedEnd;
    uintptr_t data = reinterpret_cast<uintptr_t>(record->dataAddress);
    return tail >= data && tail - data + (h.end - h.initialisedEnd) <= record->dataPartSize;
}

// Closes any digest still open without output, then frees the signature and the record. It returns
// null so a caller can return fail(record) directly.
QaTOV *fail(QaTOV *record) noexcept {
    freeBinding(record);
    if (record->sha1)
        crypto().sha1Final(record->sha1, nullptr);
    tovFreeOS(record->signature);
    tovFreeLoader(record);
    g_reading = nullptr;
    return nullptr;
}

bool readVersion(QaTOV *record) noexcept {
    QaTOVHeader &h = record->header;
    uint32_t v = h.version;
    // A nonzero third byte marks the newer form: major in bits 16 to 23, minor in bits 8 to 15,
    // and the low byte handed to the compatibility check. Otherwise major is v >> 12 and minor the
    // low byte.
    if ((v >> 16) & 0xFF) {
        tov::device::setImageApiVersion((v >> 16) & 0xFF, (v >> 8) & 0xFF);
        // The start-up module's compatibility check reads them there.
        g_tovDeviceGlobals.architecture = h.architecture;
        g_tovDeviceGlobals.fpu = h.fpuNeeded;
        tovExecCheckCompat(v & 0xFF);
        return true;
    }
    uint32_t major = v >> 12;
    uint32_t minor = v & 0xFF;
    // Only 1.0 to 1.5 pass. For v = 0x2001 the message reports 2.1 against 1.5, and v = 0x1003
    // passes as 1.3.
    if (major != 1 || minor > 5) {
        show(kMsgVersion, static_cast<int>(major), static_cast<int>(minor), 1, 5);
        tov::device::setImageApiVersion(static_cast<uint8_t>(major), static_cast<uint8_t>(minor));
        return false;
    }
    // Images of minor 4 or lower are rebased as if laid out at kOldFormBase, whatever their header
    // says.
    if (minor <= 4)
        h.preferredBase = kOldFormBase;
    return true;
}

bool readExtension(QaTOV *record) noexcept {
    // When tovDeviceVersionCheck(4, 10) fails, the extension keeps the zeroes from newRecord, so
    // there is no split.
    if (!tovDeviceVersionCheck(4, 10))
        return true;
    record->extension = {};
    uint32_t at = word(record, 1);
    if (!inBlock(record, at, 4)) {
        show(kMsgOutsideBlock, "extension block");
        return false;
    }
    record->extension.length = load32(record->meta + at);
    hash(record, record->meta + at, 4);
    // Word 1 points at the extension block. A length of 5 or more means a split word follows, and
    // any length above 12 is cut to 12. Each word is hashed as it is read.
    if (record->extension.length >= 5) {
        if (record->extension.length > 12)
            record->extension.length = 12;
        if (!inBlock(record, static_cast<uint64_t>(at) + 4, 4)) {
            show(kMsgOutsideBlock, "extension block");
            return false;
        }
        record->extension.split = load32(record->meta + at + 4);
        hash(record, record->meta + at + 4, 4);
    }
    return true;
}

// With a key installed the digest goes on over the whole relocation area and the embedded
// configuration text: what the relocations write into the image and the settings it runs with
// are signed as well.
bool hashKeyedCoverage(QaTOV *record) noexcept {
    // Word 2 is the offset and word 3 the length of the configuration text. A length of zero or
    // less adds nothing.
    hash(record, record->relocations, record->header.relocationLength);
    const auto length = static_cast<int32_t>(word(record, 3));
    if (length <= 0)
        return true;
    if (!inBlock(record, word(record, 2), static_cast<uint32_t>(length))) {
        show(kMsgOutsideBlock, "configuration text");
        return false;
    }
    hash(record, record->meta + word(record, 2), static_cast<uint32_t>(length));
    return true;
}

bool checkSignature(QaTOV *record, const uint8_t *digest) noexcept {
    if (!tovLoaderKeyIsActive())
        return true;
    uint32_t size = record->header.signatureSize;
    if (!record->signature) {
        show(kMsgSignatureRequired);
        return false;
    }
    // The signature body begins 8 bytes into the signature block and is size - 12 bytes long. It
    // is checked against the 20-byte SHA-1 digest, and any nonzero answer counts as a mismatch.
    if (size < 12 ||
        crypto().verifyRsa(record->signature + 8, size - 12, digest, 20, tovLoaderKeyGetModulus(),
                           tovLoaderKeyGetModulusLength(), tovLoaderKeyGetExponent(),
                           tovLoaderKeyGetExponentLength()) != 0) {
        show(kMsgIncorrectSignature);
        return false;
    }
    return true;
}

// Reads the image of the current parts into the record, hashes what its signature covers and
// checks the signature: true when the image may run.
bool readAndCheck(QaTOV *record) noexcept {
    // The digest takes, in this order: the header, the extension words, the first 4 bytes of the
    // relocation area, the code part up to the split and the whole data part. With a key it also
    // takes the full relocation area and the configuration text. A signer must hash the same bytes
    // in the same order.
    record->hashing = 1;
    record->sha1 = crypto().sha1Init();

    tov::image::Parts parts = tov::image::currentParts();
    record->meta = parts.meta;
    record->metaSize = parts.meta ? parts.metaSize : 0;
    if (!inBlock(record, 0, tov::image::kWordTableSize) ||
        !inBlock(record, word(record, 0), sizeof(QaTOVHeader))) {
        show(kMsgIncorrectData);
        return false;
    }
    std::memcpy(&record->header, record->meta + word(record, 0), sizeof(QaTOVHeader));
    hash(record, &record->header, sizeof(QaTOVHeader));
    QaTOVHeader &h = record->header;
    if (std::memcmp(h.magic, "XTOV", 4) != 0) {
        show(kMsgIncorrectData);
        return false;
    }
    if (!readVersion(record) || !readExtension(record))
        return false;
    g_tovExecGlobals.applicationSize = h.end;

    // Without a split the code length is the whole initialised part. With initialisedEnd 0x3000
    // and split 0x2000, code is 0x2000 bytes and data 0x1000.
    record->codeLength = h.initialisedEnd;
    if (record->extension.split) {
        record->dataLength = h.initialisedEnd - record->extension.split;
        record->codeLength = record->extension.split;
    }

    // A signature size of zero or kUnsigned means the image carries no signature.
    const bool isSigned = h.signatureSize != 0 && h.signatureSize != tov::image::kUnsigned;
    if (isSigned) {
        if (!inBlock(record, word(record, 8), h.signatureSize)) {
            show(kMsgOutsideBlock, "signature block");
            return false;
        }
        record->signature = static_cast<uint8_t *>(tovMallocOS(h.signatureSize, 1));
        if (!record->signature)
            return false;
    }

    // The 4-byte check covers the head that is hashed below even when relocationLength is smaller
    // than 4.
    if (!inBlock(record, word(record, 6), 4) ||
        !inBlock(record, word(record, 6), h.relocationLength)) {
        show(kMsgOutsideBlock, "relocation sections");
        return false;
    }
    record->relocations = record->meta + word(record, 6);
    hash(record, record->relocations, 4);

    if (QaTOVLoadCode(record) != 0)
        return false;
    if (!tailFits(record)) {
        show(kMsgTail);
        return false;
    }

    if (tovLoaderKeyIsActive() && !hashKeyedCoverage(record))
        return false;
    if (isSigned) {
        record->hashing = 0;
        // The signature is copied only after the last covered byte is hashed.
        std::memcpy(record->signature, record->meta + word(record, 8), h.signatureSize);
    }
    uint8_t digest[20] = {};
    crypto().sha1Final(record->sha1, digest);
    // Clearing sha1 keeps fail from closing the digest a second time.
    record->sha1 = nullptr;
    record->hashing = 0;
    return checkSignature(record, digest);
}

QaTOV *newRecord() noexcept {
    auto *record = static_cast<QaTOV *>(tovMallocLoader(sizeof(QaTOV)));
    if (record)
        std::memset(record, 0, sizeof(QaTOV));
    // g_reading is set even when the allocation failed, which leaves it null.
    g_reading = record;
    return record;
}

} // namespace

bool tov::image::currentImageIsTrusted() noexcept {
    QaTOV *record = newRecord();
    if (!record)
        return false;
    // Reads quietly, so a failed check prints nothing. The record is always released through fail,
    // whatever the verdict, and nothing is bound.
    g_quiet = true;
    const bool trusted = readAndCheck(record);
    g_quiet = false;
    fail(record);
    return trusted;
}

extern "C" QaTOV *QaTOVRead(const char *name, QaTOVReadFunction readFunction, void *userData,
                            uint8_t bind) noexcept {
    QaTOV *record = newRecord();
    if (!record)
        return nullptr;
    if (!(bind && !name && !readFunction && !userData)) {
        if (name)
            tov::qa::strlcpy(record->name, name, sizeof(record->name));
        record->readFunction = readFunction;
        record->userData = userData;
    }
    if (!readAndCheck(record))
        return fail(record);

    // Binding writes the rebased words and the export addresses into the parts. Only after that is
    // the code part sealed. Without bind, the sections are never walked.
    if (bind) {
        if (!buildBinding(record) || !walkSections(record))
            return fail(record);
        tov::image::sealCodePart();
    }

    const QaTOVHeader &h = record->header;
    // Zero-fills the tail between initialisedEnd and end, a range tailFits has already placed
    // inside the data part.
    if (h.end > h.initialisedEnd)
        std::memset(record->codeBase + h.initialisedEnd, 0, h.end - h.initialisedEnd);
    tovFreeOS(record->signature);
    record->signature = nullptr;
    g_reading = nullptr;
    return record;
}

extern "C" int32_t QaTOVLoadCode(QaTOV *record) noexcept {
    tov::image::Parts parts = tov::image::currentParts();
    record->codeAddress = parts.code;
    record->codePartSize = parts.code ? parts.codeSize : 0;
    // Moves the image offsets so that they count from codeBase rather than from the start of the
    // code part.
    record->header.initialisedEnd -= record->codeOffset;
    record->header.end -= record->codeOffset;
    record->extension.split -= record->codeOffset;
    record->codeBase = record->codeAddress + record->codeOffset;

    // Both parts are located, their sizes checked, before either is hashed.
    uintptr_t address;
    uint32_t size;
    if (tovGetDataLoadAddress(&address, &size) != 0) {
        show(kMsgRuntimeData);
        return 1;
    }
    // The split must lie inside the code part before any of its bytes are hashed or located.
    if (record->extension.split > record->codePartSize) {
        show(kMsgSplit, record->extension.split);
        return 1;
    }
    hash(record, record->codeBase, record->extension.split);
    record->dataAddress = reinterpret_cast<uint8_t *>(address);
    record->dataPartSize = size;
    hash(record, record->dataAddress, size);
    return 0;
}

extern "C" int32_t QaTOVDoExternalRelocs(QaTOV *record, const uint8_t *section,
                                         const uint32_t *importHashes, const char *importNames,
                                         int32_t apply) noexcept {
    int32_t count;
    if (!sectionCount(section, 6, &count)) {
        showBadSection(section);
        return 1;
    }
    if (count <= 0)
        return 0;
    tov::image::seam::ExportTable exports = tov::image::seam::exportTable();
    char *missing = nullptr;
    int32_t missingCount = 0;
    const uint8_t *entry = section + 12;
    for (int32_t i = 0; i < count; ++i, entry += 6) {
        // An entry is 6 bytes: the offset as two 16-bit halves, high half first, then a 16-bit
        // import index. The halves 0x0001 and 0x2340 give offset 0x12340.
        uint32_t offset = static_cast<uint32_t>(load16(entry)) << 16 | load16(entry + 2);
        int32_t index = load16(entry + 4);
        if (!importHashes || index >= record->importCount) {
            show(kMsgImportIndex, index);
            tovFreeOS(missing);
            return 1;
        }
        uint32_t h = importHashes[index];
        const QaTOVBindingNode *node =
            record->binding ? record->binding->buckets[h & (kBuckets - 1)] : nullptr;
        // Buckets only narrow the search; a node matches only when the full 32-bit hash is equal.
        while (node && exports.hashes[node->index] != h)
            node = node->next;
        if (node) {
            if (!apply)
                continue;
            uintptr_t target = exports.entries[node->index];
            uint8_t *at = locate(record, offset);
            // A slot holds 32 bits, so an export above 4 GB cannot be written into it.
            if (!at || target > 0xFFFFFFFFu) {
                if (at)
                    show(kMsgEntryHigh, index);
                else
                    show(kMsgOutsideImage, offset);
                tovFreeOS(missing);
                return 1;
            }
            store32(at, static_cast<uint32_t>(target));
            continue;
        }
        // Without import names a missing import is only counted, and the message shows an empty
        // list.
        if (!importNames) {
            ++missingCount;
            continue;
        }
        if (!missing) {
            missing = static_cast<char *>(tovMallocOS(kMissingTextSize, 1));
            if (!missing)
                return 1;
            missing[0] = '\0';
        }
        const char *name = importName(importNames, index);
        // A name already in the text is neither added nor counted again.
        if (QaStrstr(missing, name))
            continue;
        ++missingCount;
        size_t length = QaStrlen(missing);
        size_t nameLength = QaStrlen(name);
        // A name that no longer fits whole is counted but left out.
        if (length <= kMissingTextLimit && length + nameLength + 2 <= kMissingTextSize) {
            QaMemcpy(missing + length, name, nameLength);
            missing[length + nameLength] = '\n';
            missing[length + nameLength + 1] = '\0';
        }
    }
    // A missing import does not stop the loop, so one message lists every missing name in the
    // section. Any missing name fails the section.
    if (missingCount == 0) {
        tovFreeOS(missing);
        return 0;
    }
    show(kMsgMissingImports, missing ? missing : "");
    tovFreeOS(missing);
    return 1;
}
