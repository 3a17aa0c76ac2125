// Where the image's parts lie on this system: sections of the running ELF executable, or a
// stand-alone image mapped into a region below 2 GB.
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "debug/debug_module.h"
#include "image/image.h"
#include "memory/memory.h"
#include "qa/qa.h"

// The parts embedded in the executable; a loader built without an image has none.
extern "C" {
extern uint8_t g_tov_code __attribute__((weak));
extern uint8_t g_tov_data __attribute__((weak));
extern const uint8_t g_tov_meta __attribute__((weak));
}

namespace {

constexpr char kMsgNoDataSection[] = "tovGetDataLoadAddress: Error reading tov_data section";
constexpr char kMsgNoCodeSection[] = "tovCalculateLoadDisp: Error reading __symbolstub1 section";
constexpr char kMsgNoDisplacement[] =
    "tovGetDataLoadAddress: Error calculating the load displacement";

constexpr char kCodeSection[] = "__symbolstub1";
constexpr char kDataSection[] = "tov_data";
constexpr char kMetaSection[] = "tov_meta";
constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kLowLimit = 0x80000000u;

// The executable's section headers and their names, read once from the file.
struct SectionTable {
    bool loaded;
    const Elf64_Shdr *headers;
    uint32_t count;
    const char *names;
    uint64_t namesSize;
};
SectionTable g_sections;

bool readAt(int fd, void *buffer, size_t size, uint64_t offset) noexcept {
    auto *out = static_cast<uint8_t *>(buffer);
    while (size > 0) {
        ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
        if (n <= 0)
            return false;
        out += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

void loadSections() noexcept {
    g_sections.loaded = true;
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    Elf64_Ehdr eh;
    off_t fileSize = lseek(fd, 0, SEEK_END);
    bool ok = fileSize > 0 && readAt(fd, &eh, sizeof(eh), 0) &&
              std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_ident[EI_CLASS] == ELFCLASS64 &&
              eh.e_shentsize == sizeof(Elf64_Shdr) && eh.e_shnum > 0 && eh.e_shstrndx < eh.e_shnum;
    uint64_t size = static_cast<uint64_t>(fileSize);
    uint64_t tableSize = static_cast<uint64_t>(eh.e_shnum) * sizeof(Elf64_Shdr);
    ok = ok && eh.e_shoff <= size && tableSize <= size - eh.e_shoff;
    Elf64_Shdr *headers = nullptr;
    char *names = nullptr;
    if (ok) {
        headers = static_cast<Elf64_Shdr *>(tovMallocOS(tableSize, 0));
        ok = headers && readAt(fd, headers, tableSize, eh.e_shoff);
    }
    if (ok) {
        const Elf64_Shdr &strings = headers[eh.e_shstrndx];
        ok = strings.sh_offset <= size && strings.sh_size <= size - strings.sh_offset &&
             strings.sh_size > 0;
        if (ok) {
            names = static_cast<char *>(tovMallocOS(strings.sh_size, 0));
            ok = names && readAt(fd, names, strings.sh_size, strings.sh_offset);
        }
        if (ok) {
            g_sections.headers = headers;
            g_sections.count = eh.e_shnum;
            g_sections.names = names;
            g_sections.namesSize = strings.sh_size;
        }
    }
    if (!ok) {
        tovFreeOS(headers);
        tovFreeOS(names);
    }
    close(fd);
}

// The segments the executable was loaded with, and how far from the addresses it was linked for
// (0 unless it is position-independent).
struct LoadedSegments {
    const Elf64_Phdr *headers;
    unsigned long count;
    uintptr_t bias;
};

LoadedSegments loadedSegments() noexcept {
    LoadedSegments loaded{reinterpret_cast<const Elf64_Phdr *>(getauxval(AT_PHDR)),
                          getauxval(AT_PHNUM), 0};
    if (!loaded.headers)
        loaded.count = 0;
    for (unsigned long i = 0; i < loaded.count; ++i)
        if (loaded.headers[i].p_type == PT_PHDR)
            loaded.bias = reinterpret_cast<uintptr_t>(loaded.headers) - loaded.headers[i].p_vaddr;
    return loaded;
}

// True when the section lies wholly inside one segment the executable was loaded with and was
// loaded where the part it names really starts: its address is what the displacement and the
// data part's address are derived from.
bool loadedAt(const Elf64_Shdr &section, const void *start) noexcept {
    const LoadedSegments loaded = loadedSegments();
    if (!start || section.sh_addr + loaded.bias != reinterpret_cast<uintptr_t>(start))
        return false;
    for (unsigned long i = 0; i < loaded.count; ++i) {
        const Elf64_Phdr &segment = loaded.headers[i];
        if (segment.p_type == PT_LOAD && section.sh_addr >= segment.p_vaddr &&
            section.sh_addr - segment.p_vaddr <= segment.p_memsz &&
            section.sh_size <= segment.p_memsz - (section.sh_addr - segment.p_vaddr))
            return true;
    }
    return false;
}

// True when the section reaches the start of the other: its size takes in what follows it.
bool runsInto(const Elf64_Shdr &section, const Elf64_Shdr &other) noexcept {
    return other.sh_addr >= section.sh_addr && other.sh_addr - section.sh_addr < section.sh_size;
}

// One of the image's parts as the section table gives it, or null when that section is absent
// or cannot be read as it claims: larger than a 32-bit size, somewhere else than the part's
// start, reaching outside the segment it was loaded with, or into another part. The table is
// read from the file and not taken on trust.
const Elf64_Shdr *imageSection(const char *name, const void *start) noexcept {
    const Elf64_Shdr *section = tovLoaderGetSection(name);
    if (!section || section->sh_size > 0xFFFFFFFFu || !loadedAt(*section, start))
        return nullptr;
    for (const char *other : {kCodeSection, kDataSection, kMetaSection}) {
        const Elf64_Shdr *next = tovLoaderGetSection(other);
        if (next && next != section && runsInto(*section, *next))
            return nullptr;
    }
    return section;
}

uint32_t sectionSize(const char *name, const void *start) noexcept {
    const Elf64_Shdr *section = imageSection(name, start);
    return section ? static_cast<uint32_t>(section->sh_size) : 0;
}

// A stand-alone image: one low region, code part then data part, and the metadata's copy.
struct Mapped {
    uint8_t *region;
    size_t regionSize;
    uint8_t *meta;
    tov::image::Parts parts;
};
Mapped g_mapped;

uintptr_t pageUp(uintptr_t v) noexcept {
    return (v + kPage - 1) & ~(kPage - 1);
}

uint32_t load32(const uint8_t *p) noexcept {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Maps one low region for an image, code part then data part and its zero-filled tail, copies
// the parts in and takes a block of metaSize bytes for the metadata, which the caller fills
// (a block of its own, so that a read past its end is caught where reads are checked). Returns
// the metadata's block, or null when there is no such region or memory.
uint8_t *placeImage(const uint8_t *code, uint32_t codeSize, const uint8_t *data, uint32_t dataSize,
                    uint32_t tailSize, uint32_t metaSize) noexcept {
    tov::image::unmapImage();
    uint64_t imageSize = static_cast<uint64_t>(codeSize) + dataSize + tailSize;
    if (imageSize > 0xFFFFFFFFu)
        return nullptr;
    size_t regionSize = pageUp(imageSize ? imageSize : 1);
    void *region = mmap(nullptr, regionSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (region == MAP_FAILED)
        return nullptr;
    auto *base = static_cast<uint8_t *>(region);
    if (reinterpret_cast<uintptr_t>(base) + regionSize > kLowLimit) {
        munmap(region, regionSize);
        return nullptr;
    }
    auto *meta = static_cast<uint8_t *>(tovMallocOS(metaSize ? metaSize : 1, 0));
    if (!meta) {
        munmap(region, regionSize);
        return nullptr;
    }
    QaMemcpy(base, code, codeSize);
    QaMemcpy(base + codeSize, data, dataSize);
    g_mapped.region = base;
    g_mapped.regionSize = regionSize;
    g_mapped.meta = meta;
    g_mapped.parts = {base, codeSize, base + codeSize, dataSize + tailSize, meta, metaSize};
    return meta;
}

} // namespace

extern "C" const Elf64_Shdr *tovLoaderGetSection(const char *name) noexcept {
    if (!g_sections.loaded)
        loadSections();
    if (!name)
        return nullptr;
    size_t length = QaStrlen(name);
    for (uint32_t i = 0; i < g_sections.count; ++i) {
        uint64_t at = g_sections.headers[i].sh_name;
        if (at < g_sections.namesSize && length < g_sections.namesSize - at &&
            QaMemcmp(g_sections.names + at, name, length + 1) == 0)
            return &g_sections.headers[i];
    }
    return nullptr;
}

extern "C" int32_t tovCalculateLoadDisp(intptr_t *displacement) noexcept {
    const Elf64_Shdr *section = imageSection(kCodeSection, &g_tov_code);
    if (!section) {
        QaDebugErrorShow(kMsgNoCodeSection);
        return 1;
    }
    *displacement =
        reinterpret_cast<intptr_t>(&g_tov_code) - static_cast<intptr_t>(section->sh_addr);
    return 0;
}

extern "C" int32_t tovGetDataLoadAddress(uintptr_t *address, uint32_t *size) noexcept {
    if (g_mapped.region) {
        *address = reinterpret_cast<uintptr_t>(g_mapped.parts.data);
        *size = g_mapped.parts.dataSize;
        return 0;
    }
    const Elf64_Shdr *section = imageSection(kDataSection, &g_tov_data);
    if (!section) {
        QaDebugErrorShow(kMsgNoDataSection);
        return 1;
    }
    intptr_t displacement;
    if (tovCalculateLoadDisp(&displacement) != 0) {
        QaDebugErrorShow(kMsgNoDisplacement);
        return 1;
    }
    *address = static_cast<uintptr_t>(section->sh_addr) + static_cast<uintptr_t>(displacement);
    *size = static_cast<uint32_t>(section->sh_size);
    return 0;
}

namespace tov::image {

Parts currentParts() noexcept {
    if (g_mapped.region)
        return g_mapped.parts;
    Parts parts{};
    if (&g_tov_code) {
        parts.code = &g_tov_code;
        parts.codeSize = sectionSize(kCodeSection, &g_tov_code);
    }
    if (&g_tov_data) {
        parts.data = &g_tov_data;
        parts.dataSize = sectionSize(kDataSection, &g_tov_data);
    }
    if (&g_tov_meta) {
        parts.meta = &g_tov_meta;
        parts.metaSize = sectionSize(kMetaSection, &g_tov_meta);
    }
    return parts;
}

void unmapImage() noexcept {
    if (g_mapped.region)
        munmap(g_mapped.region, g_mapped.regionSize);
    tovFreeOS(g_mapped.meta);
    g_mapped = {};
}

bool mapImage(const uint8_t *code, uint32_t codeSize, const uint8_t *data, uint32_t dataSize,
              uint32_t tailSize, const uint8_t *meta, uint32_t metaSize) noexcept {
    uint8_t *metaCopy = placeImage(code, codeSize, data, dataSize, tailSize, metaSize);
    if (!metaCopy)
        return false;
    QaMemcpy(metaCopy, meta, metaSize);
    return true;
}

bool splitFileForm(const uint8_t *bytes, size_t size, FileForm *out) noexcept {
    constexpr uint32_t kHeaderAt = 4;
    constexpr uint32_t kExtensionAt = kHeaderAt + sizeof(QaTOVHeader);
    if (!bytes || size < kExtensionAt + 8)
        return false;
    QaTOVHeader h;
    std::memcpy(&h, bytes + kHeaderAt, sizeof(h));
    uint32_t imageAt = load32(bytes);
    uint32_t split = load32(bytes + kExtensionAt) >= 8 ? load32(bytes + kExtensionAt + 4) : 0;
    if (imageAt < kExtensionAt + 8 || imageAt > size || split > h.initialisedEnd ||
        h.initialisedEnd > size - imageAt || h.end < h.initialisedEnd)
        return false;
    uint32_t *w = out->wordTable;
    w[0] = kHeaderAt + kFileFormShift;
    w[1] = kExtensionAt + kFileFormShift;
    w[2] = h.configPosition + kFileFormShift;
    w[3] = h.configLength;
    w[4] = w[2] + w[3];
    w[5] = 0;
    w[6] = h.relocationPosition + kFileFormShift;
    w[7] = h.relocationLength;
    w[8] = h.signaturePosition + kFileFormShift;
    w[9] = h.signatureSize == kUnsigned ? 0 : h.signatureSize;
    w[10] = 0;
    w[11] = imageAt;
    out->metaRest = bytes;
    out->metaRestSize = imageAt;
    out->code = bytes + imageAt;
    out->codeSize = split;
    out->data = bytes + imageAt + split;
    out->dataSize = h.initialisedEnd - split;
    out->tailSize = h.end - h.initialisedEnd;
    return true;
}

bool mapImageFileForm(const uint8_t *bytes, size_t size) noexcept {
    FileForm form;
    if (!splitFileForm(bytes, size, &form))
        return false;
    // The metadata block is the word table followed by the file's first bytes, built in place.
    uint8_t *meta = placeImage(form.code, form.codeSize, form.data, form.dataSize, form.tailSize,
                               kFileFormShift + form.metaRestSize);
    if (!meta)
        return false;
    QaMemcpy(meta, form.wordTable, kFileFormShift);
    QaMemcpy(meta + kFileFormShift, form.metaRest, form.metaRestSize);
    return true;
}

bool mapImageFile(const char *path) noexcept {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    off_t size = lseek(fd, 0, SEEK_END);
    bool ok = size > 0 && size < 0x7FFFFFFF;
    uint8_t *bytes =
        ok ? static_cast<uint8_t *>(tovMallocOS(static_cast<size_t>(size), 0)) : nullptr;
    ok = bytes && readAt(fd, bytes, static_cast<size_t>(size), 0) &&
         mapImageFileForm(bytes, static_cast<size_t>(size));
    tovFreeOS(bytes);
    close(fd);
    return ok;
}

void sealCodePart() noexcept {
    Parts parts = currentParts();
    if (!parts.code || parts.codeSize == 0)
        return;
    uintptr_t start = reinterpret_cast<uintptr_t>(parts.code);
    uintptr_t end = start + parts.codeSize;
    // A code part that shares a page with its neighbours keeps that page writable.
    int protection = PROT_READ | PROT_EXEC;
    if (start % kPage != 0 || end % kPage != 0)
        protection |= PROT_WRITE;
    start &= ~(kPage - 1);
    mprotect(reinterpret_cast<void *>(start), pageUp(end) - start, protection);
}

} // namespace tov::image
