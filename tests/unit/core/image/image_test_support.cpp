/*
 * Supports the image reader tests with fake exports, a dialog service that records messages, and
 * helpers that split and parse test images. Environment installs a hash-keyed export table built
 * from kFakes and the recording dialog service. It resets the recorded calls and messages, and
 * undoes all of this and unmaps the image on destruction. The fake functions write into g_calls
 * when the bound image calls them. relocationsOf walks the metadata's relocation sections so tests
 * can both predict and corrupt them.
 */
#include "image_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/dialog/dialog.h"
#include "image/image_seams.h"

namespace tov::image::test {

// Reset by each Environment's constructor.
Calls g_calls;

namespace {

std::vector<std::string> g_messages;

// The reader's messages arrive as error dialogs.
class RecordingDialogs final : public tov::host::DialogService {
  public:
    int32_t showMessageBox(const tov::host::MessageBox &box) noexcept override {
        // Every dialog is recorded, and 0 is returned whatever the buttons.
        g_messages.emplace_back(box.text);
        return 0;
    }
};
RecordingDialogs g_dialogs;

extern "C" void fakeDebugPrint(int32_t, int32_t, const char *text, int32_t) {
    g_calls.printed.emplace_back(text);
}
// Returns three times the property, e.g. 15 for 5.
extern "C" int32_t fakeDeviceGetInt(int32_t property) {
    return property * 3;
}
extern "C" int32_t fakeDeviceSetInt(int32_t property, int32_t value) {
    // Only property 15 is recorded, and it returns 0; any other property returns 1 and records
    // nothing.
    if (property != 15)
        return 1;
    g_calls.exitCode = value;
    return 0;
}
extern "C" void *fakeMalloc(int32_t size) {
    return std::malloc(static_cast<size_t>(size));
}
extern "C" void fakeFree(void *block) {
    std::free(block);
}
extern "C" uint64_t fakeTimerGetMs() {
    return 0x100000002ull;
}
extern "C" void fakeDeviceExit(int32_t) {}

struct Fake {
    const char *name;
    uintptr_t entry;
};
// Both fakeExport and Environment read this one table, so the expected and the installed addresses
// agree.
const Fake kFakes[] = {
    {"tovDebugPrint", reinterpret_cast<uintptr_t>(fakeDebugPrint)},
    {"tovDeviceExit", reinterpret_cast<uintptr_t>(fakeDeviceExit)},
    {"tovDeviceGetInt", reinterpret_cast<uintptr_t>(fakeDeviceGetInt)},
    {"tovDeviceSetInt", reinterpret_cast<uintptr_t>(fakeDeviceSetInt)},
    {"tovFree", reinterpret_cast<uintptr_t>(fakeFree)},
    {"tovMalloc", reinterpret_cast<uintptr_t>(fakeMalloc)},
    {"tovTimerGetMs", reinterpret_cast<uintptr_t>(fakeTimerGetMs)},
};

} // namespace

std::vector<uint8_t> readImage(const std::string &name) {
    // A missing file leaves the stream failed and yields an empty vector.
    std::ifstream in(std::string(TOV_TEST_IMAGE_DIR) + "/" + name + ".tov", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t get32(const std::vector<uint8_t> &bytes, size_t at) {
    uint32_t v;
    // Checking only the last byte with at() covers all four bytes, throwing std::out_of_range past
    // the end; bytes are read in host order.
    std::memcpy(&v, &bytes.at(at + 3) - 3, 4);
    return v;
}

void put32(std::vector<uint8_t> *bytes, size_t at, uint32_t value) {
    std::memcpy(&bytes->at(at + 3) - 3, &value, 4);
}

Pieces piecesOf(const std::vector<uint8_t> &fileForm) {
    FileForm form;
    Pieces p;
    // If the file form does not split, the pieces come back empty, which tests catch with
    // ASSERT_FALSE(p.meta.empty()).
    if (!splitFileForm(fileForm.data(), fileForm.size(), &form))
        return p;
    // The word table and the rest of the metadata are joined, so offsets in the rebuilt block
    // match metadata offsets.
    p.meta.resize(kFileFormShift);
    std::memcpy(p.meta.data(), form.wordTable, kFileFormShift);
    p.meta.insert(p.meta.end(), form.metaRest, form.metaRest + form.metaRestSize);
    p.code.assign(form.code, form.code + form.codeSize);
    p.data.assign(form.data, form.data + form.dataSize);
    p.tail = form.tailSize;
    return p;
}

bool map(const Pieces &p) {
    return mapImage(p.code.data(), static_cast<uint32_t>(p.code.size()), p.data.data(),
                    static_cast<uint32_t>(p.data.size()), p.tail, p.meta.data(),
                    static_cast<uint32_t>(p.meta.size()));
}

Relocations relocationsOf(const std::vector<uint8_t> &meta) {
    Relocations r;
    // Metadata word 0 gives the header offset, word 24 where the sections start, and header word
    // 16 their total length.
    const uint32_t header = get32(meta, 0);
    size_t at = get32(meta, 24);
    const size_t end = at + get32(meta, header + 16);
    while (at < end) {
        const uint32_t type = get32(meta, at);
        const uint32_t size = get32(meta, at + 4);
        r.sectionAt.push_back(at);
        if (type == kSectionNames) {
            int16_t count;
            // The count is signed; a negative one yields no names.
            std::memcpy(&count, &meta[at + 8], 2);
            const char *name = reinterpret_cast<const char *>(&meta[at + 10]);
            for (int i = 0; i < count; ++i, name += std::strlen(name) + 1)
                r.imports.emplace_back(name);
        } else if (type == kSectionRebase) {
            for (uint32_t i = 0; i < get32(meta, at + 8); ++i)
                r.rebases.push_back(get32(meta, at + 12 + 4 * i));
        } else if (type == kSectionImports) {
            for (uint32_t i = 0; i < get32(meta, at + 8); ++i) {
                uint16_t e[3];
                std::memcpy(e, &meta[at + 12 + 6 * i], 6);
                // An entry is three 16-bit values: offset high, offset low, import index. For
                // example {0x0001, 0x0010, 2} gives offset 0x10010 for import 2.
                r.fixups.emplace_back(uint32_t{e[0]} << 16 | e[1], e[2]);
            }
        }
        // A zero size jumps to the end, so a corrupt section cannot loop forever.
        at += size ? size : end - at;
    }
    return r;
}

uintptr_t fakeExport(const std::string &name) {
    for (const Fake &f : kFakes)
        if (name == f.name)
            return f.entry;
    return 0;
}

Environment::Environment(std::vector<std::string> leaveOut) {
    for (const Fake &f : kFakes) {
        bool left = false;
        for (const std::string &name : leaveOut)
            left = left || name == f.name;
        if (left)
            continue;
        hashes_.push_back(nameHash(f.name));
        entries_.push_back(f.entry);
    }
    // The table points into hashes_ and entries_, which live as long as this Environment.
    seam::ExportTable table{static_cast<int32_t>(hashes_.size()), hashes_.data(), entries_.data()};
    seam::useExportTable(&table);
    g_messages.clear();
    g_calls = {};
    // Installed last, after the old messages are cleared, so only this test's dialogs are
    // recorded.
    tov::host::setDialogService(&g_dialogs);
}

Environment::~Environment() {
    tov::host::setDialogService(nullptr);
    seam::useExportTable(nullptr);
    // Unmapping here lets the next test map a fresh image.
    unmapImage();
}

const std::vector<std::string> &Environment::messages() const {
    return g_messages;
}

std::string Environment::allMessages() const {
    std::string all;
    for (const std::string &m : g_messages)
        all += m + "\n";
    return all;
}

} // namespace tov::image::test
