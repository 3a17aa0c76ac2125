/*
 * Tests the image reader against packed test images. Each test reads an image into editable
 * pieces, may patch a metadata word, maps the pieces, then calls QaTOVRead with bind on or off.
 * Results are checked three ways: against an image rebuilt from the same pieces, by calling into
 * the bound code, or by the exact error text, which the Environment collects from dialogs. The
 * Environment also installs the fake exports that imports bind to, and must be alive before
 * mapping because its destructor unmaps.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "container.h"
#include "device/device_facts.h"
#include "image/image.h"
#include "image/image_seams.h"
#include "image_test_support.h"
#include "memory/memory.h"

namespace tov::image::test {
namespace {

// Header fields are addressed as kHeaderAt plus a byte offset. This assumes the header of every
// test image sits at this offset; metadata word 0 holds the actual header offset, as relocationsOf
// reads it.
constexpr uint32_t kHeaderAt = 0x30; // in the metadata block
constexpr uint32_t kImageBase = 0x4A000000;

// get32 bounds-checks through vector::at, so an offset past the block throws std::out_of_range
// instead of reading past it.
uint32_t headerWord(const Pieces &p, uint32_t at) {
    return get32(p.meta, kHeaderAt + at);
}

// Freeing through tovFreeLoader in a unique_ptr releases the record even when an ASSERT returns
// from the test early.
struct RecordDeleter {
    void operator()(QaTOV *record) const { tovFreeLoader(record); }
};
using Record = std::unique_ptr<QaTOV, RecordDeleter>;

// bind 1 asks the reader to bind imports and apply rebases; bind 0 leaves the code and data bytes
// as packed.
Record read(uint8_t bind) {
    return Record(QaTOVRead(nullptr, nullptr, nullptr, bind));
}

// The image as it should be once bound: listed words moved by the displacement, import slots
// holding their exports, the tail zero, every other byte as packed.
std::vector<uint8_t> expectedImage(const Pieces &p, const QaTOV *record, uint32_t linkBase,
                                   bool bound) {
    // The expected layout is code, then initialised data, then the zero tail, compared from the
    // record's codeBase onward.
    std::vector<uint8_t> image = p.code;
    image.insert(image.end(), p.data.begin(), p.data.end());
    image.resize(image.size() + p.tail, 0);
    if (!bound)
        return image;
    // The relocations are parsed from the packed metadata by the test's own parser, independently
    // of the reader.
    const Relocations r = relocationsOf(p.meta);
    // Unsigned wraparound covers code placed below linkBase: codeBase 0x1000 with linkBase 0x8000
    // gives delta 0xFFFF9000, and a listed word 0x8010 becomes 0x8010 + 0xFFFF9000 = 0x1010 mod
    // 2^32.
    const uint32_t delta =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record->codeBase)) - linkBase;
    for (uint32_t offset : r.rebases)
        put32(&image, offset, get32(image, offset) + delta);
    // Each fixup slot expects the fake export of its import name, truncated to 32 bits; an unknown
    // name expects 0.
    for (const auto &[offset, index] : r.fixups)
        put32(&image, offset, static_cast<uint32_t>(fakeExport(r.imports.at(index))));
    return image;
}

// Only the first differing byte is reported, which keeps a badly wrong image to one failure line.
void expectImage(const QaTOV *record, const std::vector<uint8_t> &expected) {
    const uint8_t *image = record->codeBase;
    for (size_t i = 0; i < expected.size(); ++i)
        if (image[i] != expected[i]) {
            ADD_FAILURE() << "image byte 0x" << std::hex << i << " is 0x" << int{image[i]}
                          << ", expected 0x" << int{expected[i]};
            return;
        }
}

// Writes over the zero-filled tail so that the reader has to clear it.
void dirtyTail(const Pieces &p) {
    // Called after map: the tail follows the initialised data in the mapped data part, so it
    // begins p.data.size() bytes in.
    Parts parts = currentParts();
    std::memset(parts.data + p.data.size(), 0xAB, p.tail);
}

struct GoodImage {
    // Base name of the .tov file under the test image directory.
    const char *name;
    // The base the listed words were linked against; expectedImage subtracts it from the actual
    // code address.
    uint32_t linkBase;
    uint32_t headerBase; // written over the header's preferred base; 0 keeps it
    bool runs;           // the code part is executable once bound
};

class GoodImages : public ::testing::TestWithParam<GoodImage> {};

TEST_P(GoodImages, BindImportsRebaseBothPartsAndZeroTheTail) {
    const GoodImage &c = GetParam();
    Environment env;
    Pieces p = piecesOf(readImage(c.name));
    ASSERT_FALSE(p.meta.empty());
    // Header offset 52 holds the preferred base, which this row overwrites.
    if (c.headerBase)
        put32(&p.meta, kHeaderAt + 52, c.headerBase);
    ASSERT_TRUE(map(p));
    // With the tail filled with 0xAB, a zero tail in the result proves the reader cleared it
    // rather than finding it already clear.
    dirtyTail(p);

    Record record = read(1);
    ASSERT_TRUE(record) << env.allMessages();
    // A good image must load without a single dialog message.
    EXPECT_TRUE(env.messages().empty()) << env.allMessages();
    // Without any rebase the image comparison could pass with the displacement never applied.
    EXPECT_FALSE(relocationsOf(p.meta).rebases.empty());
    expectImage(record.get(), expectedImage(p, record.get(), c.linkBase, true));

    // Calling the entry proves the fixups reach the fake exports. The printed lines arrive through
    // fakeDebugPrint, and the exit code through fakeDeviceSetInt; had that never been called, it
    // would still read -1.
    if (c.runs) {
        auto entry = reinterpret_cast<uintptr_t (*)(uintptr_t)>(
            record->codeAddress + record->codeOffset + record->header.entryOffset);
        EXPECT_EQ(entry(0), 0u);
        EXPECT_EQ(g_calls.exitCode, 0) << "mask of the image's failed self-checks";
        EXPECT_EQ(g_calls.printed, (std::vector<std::string>{"hello from the image", "goodbye"}));
    }
}

// Each instance is named after its image. The 1.4 row writes kImageBase into the header, yet
// expects rebasing against 0x8000.
INSTANTIATE_TEST_SUITE_P(
    Images, GoodImages,
    ::testing::Values(GoodImage{"image_basic", kImageBase, 0, true},
                      // The whole image in the data part, located from its start.
                      GoodImage{"image_old_1_5", kImageBase, 0, false},
                      // Version 1.4 and older are rebased against 0x8000 whatever the header.
                      GoodImage{"image_old_1_4", 0x8000, kImageBase, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Metadata words 8 and 12 give the offset and length of the embedded text, which must equal
// game.icf in the directory named by TOV_FIXTURES.
TEST(ImageRead, ConfigurationTextIsEmbeddedWhereTheWordTableSays) {
    Pieces p = piecesOf(readImage("image_basic"));
    std::ifstream in(std::string(getenv("TOV_FIXTURES")) + "/image/game.icf");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(text.empty());
    const uint32_t at = get32(p.meta, 8), length = get32(p.meta, 12);
    // Bounds are checked first so that the string built next stays inside the block.
    ASSERT_LE(at + length, p.meta.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&p.meta[at]), length), text);
}

// read(0) skips binding: everything must match the packed bytes except the dirtied tail, which
// must still come back zeroed.
TEST(ImageRead, WithoutBindOnlyTheTailIsWritten) {
    Environment env;
    Pieces p = piecesOf(readImage("image_basic"));
    ASSERT_TRUE(map(p));
    dirtyTail(p);
    Record record = read(0);
    ASSERT_TRUE(record) << env.allMessages();
    expectImage(record.get(), expectedImage(p, record.get(), kImageBase, false));
}

TEST(ImageRead, WithoutAnActiveKeySignaturesAreNotLookedAt) {
    // The test relies on no key being active; otherwise the loop below would test a different
    // path.
    EXPECT_EQ(tovLoaderKeyIsActive(), 0);
    const char *const images[] = {"image_basic_signed", "image_basic_other_key"};
    for (const char *name : images) {
        Environment env;
        Pieces p = piecesOf(readImage(name));
        // Garbage over the whole signature block.
        const uint32_t at = get32(p.meta, 32), size = headerWord(p, 36);
        // Requiring more than 12 bytes ensures there is a real block to overwrite.
        ASSERT_GT(size, 12u);
        std::memset(&p.meta[at], 0x5A, size);
        ASSERT_TRUE(map(p));
        Record record = read(1);
        EXPECT_TRUE(record) << name << ": " << env.allMessages();
    }
}

struct VersionCase {
    // Written over the header word at offset 4 before mapping.
    uint32_t word;
    bool accepted;
    // The exact text of all messages together, with an empty string when there are none.
    const char *message;
    uint8_t storedMajor, storedMinor; // 9.9 when left untouched
    // The preferred base the record's header must carry, checked only when the image is accepted.
    uint32_t preferredBase;
};

class VersionWords : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionWords, AreAcceptedOrRefusedByForm) {
    const VersionCase &c = GetParam();
    Environment env;
    Pieces p = piecesOf(readImage("image_basic"));
    put32(&p.meta, kHeaderAt + 4, c.word);
    ASSERT_TRUE(map(p));
    // Setting 9.9 beforehand shows whether the read stored a version of its own: rows that leave
    // 9.9 stored nothing.
    tov::device::setImageApiVersion(9, 9);
    Record record = read(0);
    EXPECT_EQ(record != nullptr, c.accepted) << env.allMessages();
    EXPECT_EQ(env.allMessages(), c.message);
    // The stored version is at least the expected one and no later.
    EXPECT_TRUE(tov::device::versionCheck(c.storedMajor, c.storedMinor));
    EXPECT_FALSE(tov::device::versionCheck(c.storedMajor, c.storedMinor + 1));
    // A refused read returns no record, so only accepted words have a header to check.
    if (record) {
        EXPECT_EQ(record->header.preferredBase, c.preferredBase);
    }
}

// As listed: 0x1005 and 0x1004 are accepted and leave 9.9 stored; the two refused words store
// their own version. 0x1004 also yields the 0x8000 base, and the two wider words are accepted and
// store 1.0 and 4.39.
INSTANTIATE_TEST_SUITE_P(
    Words, VersionWords,
    ::testing::Values(
        VersionCase{0x1005, true, "", 9, 9, kImageBase},
        VersionCase{0x1004, true, "", 9, 9, 0x8000},
        VersionCase{0x1006, false,
                    "Application built for TOV version 1.6, which is not compatible with "
                    "current version 1.5\n",
                    1, 6, 0},
        VersionCase{0x2000, false,
                    "Application built for TOV version 2.0, which is not compatible with "
                    "current version 1.5\n",
                    2, 0, 0},
        VersionCase{0x00010005, true, "", 1, 0, kImageBase},
        VersionCase{0x00042700, true, "", 4, 39, kImageBase}),
    [](const auto &info) {
        // "Word" plus eight hex digits and the terminator take 13 bytes, within the 16.
        char name[16];
        std::snprintf(name, sizeof name, "Word%08X", info.param.word);
        return std::string(name);
    });

// A change to the packed metadata; it returns the message the reader must refuse it with
// (empty: any relocation offset outside the image).
struct Malformed {
    const char *name;
    // Edits the pieces using section offsets parsed before any change, and returns the expected
    // message.
    std::string (*change)(Pieces *p, const Relocations &r);
};

// Type and size appear in decimal, e.g. badSection(4, 0x10000) gives "type 4, size 65536".
std::string badSection(uint32_t type, uint32_t size) {
    return "Invalid TOV file - bad relocation section (type " + std::to_string(type) + ", size " +
           std::to_string(size) + ")";
}

const Malformed kMalformed[] = {
    {"WrongMagic",
     [](Pieces *p, const Relocations &) -> std::string {
         // Overwrites the first byte at the header's offset.
         p->meta[kHeaderAt] = 'Y';
         return "Invalid TOV file - incorrect data";
     }},
    {"HeaderOutsideBlock",
     [](Pieces *p, const Relocations &) -> std::string {
         // Metadata word 0, the header offset, now points 8 bytes before the block's end, leaving
         // no room for a header.
         put32(&p->meta, 0, static_cast<uint32_t>(p->meta.size()) - 8);
         return "Invalid TOV file - incorrect data";
     }},
    {"UnknownSectionType",
     [](Pieces *p, const Relocations &r) -> std::string {
         // The second section's type word becomes 5.
         put32(&p->meta, r.sectionAt[1], 5);
         return "Unknown section type 5";
     }},
    {"NamePastItsSection",
     [](Pieces *p, const Relocations &r) -> std::string {
         // The section ends where the last name's terminator was.
         size_t last = r.sectionAt[0] + 10;
         // This sums each earlier name plus its terminator. For names "ab" and "c" in a section at
         // 100, names start at 110, last becomes 113 and the size 113 + 1 - 100 = 14.
         for (size_t i = 0; i + 1 < r.imports.size(); ++i)
             last += r.imports[i].size() + 1;
         put32(&p->meta, r.sectionAt[0] + 4,
               static_cast<uint32_t>(last + r.imports.back().size() - r.sectionAt[0]));
         return "Symbol table error";
     }},
    {"OverlongImportName",
     [](Pieces *p, const Relocations &r) -> std::string {
         // The first name runs on over the following ones: the terminators become letters.
         size_t at = r.sectionAt[0] + 10;
         // Terminators are turned into letters only within the first section and at most 200 bytes
         // from the first name.
         size_t end = r.sectionAt[1];
         for (size_t i = at; i < end && i < at + 200; ++i)
             if (p->meta[i] == '\0')
                 p->meta[i] = 'x';
         // The section's last byte stays a terminator, so the joined name ends inside the section.
         p->meta[end - 1] = '\0';
         return "Symbol table error";
     }},
    {"SectionShorterThanItsHead",
     [](Pieces *p, const Relocations &r) -> std::string {
         // A size of 0 is smaller than the section's own type, size and count words.
         put32(&p->meta, r.sectionAt[1] + 4, 0);
         return badSection(1, 0);
     }},
    {"SectionPastTheArea",
     [](Pieces *p, const Relocations &r) -> std::string {
         // The third section's size now reaches past the relocation area.
         put32(&p->meta, r.sectionAt[2] + 4, 0x10000);
         return badSection(4, 0x10000);
     }},
    {"CountPastItsSection",
     [](Pieces *p, const Relocations &r) -> std::string {
         // The count now claims far more entries than the unchanged size holds, and the message
         // reports that unchanged size.
         put32(&p->meta, r.sectionAt[1] + 8, 0x40000000);
         return badSection(1, get32(p->meta, r.sectionAt[1] + 4));
     }},
    {"ImportIndexPastTheNames",
     [](Pieces *p, const Relocations &r) -> std::string {
         // Bytes 4-5 of the first 6-byte fixup entry hold its import index; setting it to the name
         // count, e.g. 3 for three names, is one past the last valid index.
         uint16_t index = static_cast<uint16_t>(r.imports.size());
         std::memcpy(&p->meta[r.sectionAt[2] + 12 + 4], &index, 2);
         return "Invalid TOV file - import index " + std::to_string(index) +
                " past the import names";
     }},
    {"FixupsBeforeTheNames",
     [](Pieces *p, const Relocations &r) -> std::string {
         // The fixup section moves to the front: its indices have no names yet.
         std::vector<uint8_t> names(p->meta.begin() + r.sectionAt[0],
                                    p->meta.begin() + r.sectionAt[1]);
         std::vector<uint8_t> rebase(p->meta.begin() + r.sectionAt[1],
                                     p->meta.begin() + r.sectionAt[2]);
         // The three sections are contiguous, so writing fixups, names and rebase back from the
         // first section's offset fills exactly the same bytes.
         uint32_t fixupsSize = get32(p->meta, r.sectionAt[2] + 4);
         std::vector<uint8_t> fixups(p->meta.begin() + r.sectionAt[2],
                                     p->meta.begin() + r.sectionAt[2] + fixupsSize);
         auto at = p->meta.begin() + r.sectionAt[0];
         at = std::copy(fixups.begin(), fixups.end(), at);
         at = std::copy(names.begin(), names.end(), at);
         std::copy(rebase.begin(), rebase.end(), at);
         // When the fixups come first no names are known yet, so even the first fixup's index,
         // whatever it is, counts as past the names.
         return "Invalid TOV file - import index " + std::to_string(r.fixups[0].second) +
                " past the import names";
     }},
    {"FixupOutsideTheImage",
     [](Pieces *p, const Relocations &r) -> std::string {
         // The first entry's first halfword is the offset's high half, so the offset becomes at
         // least 0x7FFF0000. Since the reported offset varies, an empty return means only "outside
         // the image" is checked.
         uint16_t high = 0x7FFF;
         std::memcpy(&p->meta[r.sectionAt[2] + 12], &high, 2);
         return "";
     }},
    {"RebaseOutsideTheImage",
     [](Pieces *p, const Relocations &r) -> std::string {
         // The expected message shows the offset in lower-case hex.
         put32(&p->meta, r.sectionAt[1] + 12, 0xFFFFFFF0);
         return "Invalid TOV file - relocation offset 0xfffffff0 outside the image";
     }},
    {"RebaseAcrossTheImageEnd",
     [](Pieces *p, const Relocations &r) -> std::string {
         // The first rebase now starts two bytes below the value of header word 28, so its four
         // bytes cross it.
         put32(&p->meta, r.sectionAt[1] + 12, headerWord(*p, 28) - 2);
         return "";
     }},
    {"TailPastTheDataPart",
     [](Pieces *p, const Relocations &) -> std::string {
         // Header word 28 is moved 4 bytes up here and to 4 bytes below header word 24 in the next
         // entry; both edits draw the same message.
         put32(&p->meta, kHeaderAt + 28, headerWord(*p, 28) + 4);
         return "Invalid TOV file - zero-filled tail outside the data part";
     }},
    {"TailBeforeTheInitialisedEnd",
     [](Pieces *p, const Relocations &) -> std::string {
         put32(&p->meta, kHeaderAt + 28, headerWord(*p, 24) - 4);
         return "Invalid TOV file - zero-filled tail outside the data part";
     }},
    {"SplitPastTheCodePart",
     [](Pieces *p, const Relocations &) -> std::string {
         // The word at metadata offset 0x74 becomes 0x2000, the value the message names as the
         // code split.
         put32(&p->meta, 0x70 + 4, 0x2000);
         return "Invalid TOV file - code split 0x2000 past the code part";
     }},
    {"SignatureOutsideTheBlock",
     [](Pieces *p, const Relocations &) -> std::string {
         // Header word 36 is the signature size also used in the signature test.
         put32(&p->meta, kHeaderAt + 36, 0x7FFFFFF0);
         return "Invalid TOV file - signature block outside the metadata block";
     }},
    {"RelocationsOutsideTheBlock",
     [](Pieces *p, const Relocations &) -> std::string {
         // Header word 16 gives the byte length of the relocation sections, which start at
         // metadata word 24.
         put32(&p->meta, kHeaderAt + 16, 0x100000);
         return "Invalid TOV file - relocation sections outside the metadata block";
     }},
    {"ExtensionOutsideTheBlock",
     [](Pieces *p, const Relocations &) -> std::string {
         // Metadata word 4 now points 2 bytes before the block's end.
         put32(&p->meta, 4, static_cast<uint32_t>(p->meta.size()) - 2);
         return "Invalid TOV file - extension block outside the metadata block";
     }},
    {"HeadPastTheSections",
     [](Pieces *p, const Relocations &) -> std::string {
         // The area now runs 4 bytes past the last section, too few for another section head.
         put32(&p->meta, kHeaderAt + 16, headerWord(*p, 16) + 4);
         return "Invalid TOV file - relocation section head past the sections";
     }},
};

class MalformedMetadata : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedMetadata, IsRefusedWithItsMessage) {
    const Malformed &c = GetParam();
    Environment env;
    Pieces p = piecesOf(readImage("image_basic"));
    // Parsed before the change so that each edit can locate the three sections, which the next
    // line requires.
    const Relocations r = relocationsOf(p.meta);
    ASSERT_EQ(r.sectionAt.size(), 3u);
    const std::string message = c.change(&p, r);
    ASSERT_TRUE(map(p));
    EXPECT_FALSE(read(1));
    // The reader stops at the first fault, so exactly one message is expected.
    ASSERT_EQ(env.messages().size(), 1u) << env.allMessages();
    if (!message.empty())
        EXPECT_EQ(env.messages()[0], message);
    else
        EXPECT_NE(env.messages()[0].find("outside the image"), std::string::npos)
            << env.messages()[0];
}

// Each instance is named after its kMalformed entry.
INSTANTIATE_TEST_SUITE_P(Changes, MalformedMetadata, ::testing::ValuesIn(kMalformed),
                         [](const auto &info) { return std::string(info.param.name); });

// An image made by the container writer, mapped: four pages of code and data.
void mapLayout(tovimage::Layout layout) {
    // The layout is taken by value, so filling its code and data leaves the caller's copy alone.
    // With 4096 code bytes first, fixup offsets from 4096 fall at the start of the data.
    layout.code.assign(4096, 0);
    layout.data.assign(4096, 0);
    std::vector<uint8_t> file = tovimage::writeFileForm(layout);
    ASSERT_TRUE(mapImageFileForm(file.data(), file.size()));
}

// Imports 0 and 3 each have two fixup slots, yet the message names each of them once.
TEST(ImageImports, MissingNamesAreListedOnce) {
    Environment env;
    tovimage::Layout layout;
    layout.imports = {"glClearColor", "glClear", "tovDeviceGetInt", "tovNotInTheLoader"};
    layout.fixups = {{4096, 0}, {4104, 0}, {4112, 1}, {4120, 2}, {4128, 3}, {4136, 3}};
    mapLayout(layout);
    EXPECT_FALSE(read(1));
    EXPECT_EQ(env.allMessages(), "Error loading tov!\n Functions required by game but not "
                                 "defined in loader:\nglClearColor\ntovNotInTheLoader\n\n");
}

TEST(ImageImports, LongMissingNamesStayWithinTheText) {
    Environment env;
    tovimage::Layout layout;
    // Eleven names, 'a' to 'k', each kMaxImportName long, each with one fixup 8 bytes after the
    // last.
    for (char c = 'a'; c <= 'k'; ++c) {
        layout.fixups.push_back({static_cast<uint32_t>(4096 + 8 * layout.imports.size()),
                                 static_cast<uint16_t>(layout.imports.size())});
        layout.imports.push_back(std::string(kMaxImportName, c));
    }
    mapLayout(layout);
    EXPECT_FALSE(read(1));
    ASSERT_EQ(env.messages().size(), 1u);
    // The names go into a 1024-byte text (the sanitizers watch its end), which the message
    // shows whole.
    std::string expected = "Error loading tov!\n Functions required by game but not defined in "
                           "loader:\n";
    // Only the names 'a' to 'g' are expected; the rest do not fit in the text.
    for (char c = 'a'; c <= 'g'; ++c)
        expected += std::string(kMaxImportName, c) + "\n";
    EXPECT_EQ(env.messages()[0], expected);
}

TEST(ImageImports, ExportAbove4GBIsRefused) {
    Environment env;
    // The export table is handed out by pointer, so these arrays are static to stay valid for the
    // read. This replaces the Environment's table, and its destructor clears it again.
    static const uint32_t hash = nameHash("tovHigh");
    // 1 << 33 does not fit the 32-bit import slot.
    static const uintptr_t entry = uintptr_t{1} << 33;
    seam::ExportTable table{1, &hash, &entry};
    seam::useExportTable(&table);
    tovimage::Layout layout;
    layout.imports = {"tovHigh"};
    layout.fixups = {{4096, 0}};
    mapLayout(layout);
    EXPECT_FALSE(read(1));
    EXPECT_EQ(env.allMessages(), "Error loading tov!\n Import 0 bound above 4 GB\n");
}

TEST(ImageImports, ExportWithoutTargetIsMissing) {
    Environment env;
    static const uint32_t hashes[] = {nameHash("tovBuilt"), nameHash("tovNotBuilt")};
    // An entry of 0 counts as not defined, so only tovNotBuilt is named, while tovBuilt at 0x1000
    // binds.
    static const uintptr_t entries[] = {0x1000, 0};
    seam::ExportTable table{2, hashes, entries};
    seam::useExportTable(&table);
    tovimage::Layout layout;
    layout.imports = {"tovBuilt", "tovNotBuilt"};
    layout.fixups = {{4096, 0}, {4104, 1}};
    mapLayout(layout);
    EXPECT_FALSE(read(1));
    EXPECT_EQ(env.allMessages(), "Error loading tov!\n Functions required by game but not "
                                 "defined in loader:\ntovNotBuilt\n\n");
}

} // namespace
} // namespace tov::image::test
