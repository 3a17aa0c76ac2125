// Reads the sections, symbols and kept relocations of a linked image and turns every absolute
// address into a rebasing entry and every import slot into an import fixup.
#include "elf_layout.h"

#include <elf.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "image/image.h"

namespace tov::tovimage {

namespace {

constexpr uint64_t kLowLimit = 0x80000000u;

bool fail(std::string *error, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool fail(std::string *error, const char *format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    *error = text;
    return false;
}

// Bounds check written as a subtraction so that `at + sizeof(T)` cannot wrap. For example, with a
// 64-byte file, at = 60 and an 8-byte T, the test 8 > 4 fails the read instead of copying past the
// end.
template <typename T> bool read(const std::vector<uint8_t> &file, uint64_t at, T *out) {
    if (at > file.size() || sizeof(T) > file.size() - at)
        return false;
    std::memcpy(out, &file[at], sizeof(T));
    return true;
}

// Holds a reference to the file bytes rather than a copy, and names points into them, so the
// vector must outlive the Elf and must not be resized.
struct Elf {
    const std::vector<uint8_t> &file;
    Elf64_Ehdr header;
    std::vector<Elf64_Shdr> sections;
    const char *names = nullptr;
    uint64_t namesSize = 0;

    // Section names fall back to "?" for an offset past the name table. Because parse requires the
    // table's last byte to be NUL, any in-range offset yields a terminated string.
    const char *name(const Elf64_Shdr &s) const {
        return s.sh_name < namesSize ? names + s.sh_name : "?";
    }
    // NOBITS sections occupy no file bytes, so their offset and size are not checked. Every other
    // section must fit entirely in the file.
    bool inFile(const Elf64_Shdr &s) const {
        return s.sh_type == SHT_NOBITS ||
               (s.sh_offset <= file.size() && s.sh_size <= file.size() - s.sh_offset);
    }
};

// The checks run in order: identity bytes, machine and type, section header shape, each header
// read, each section's extent, and finally the section name table. The name pointer is taken only
// after all section extents are approved.
bool parse(Elf *elf, std::string *error) {
    const std::vector<uint8_t> &file = elf->file;
    Elf64_Ehdr &h = elf->header;
    if (!read(file, 0, &h) || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 ||
        h.e_ident[EI_CLASS] != ELFCLASS64 || h.e_ident[EI_DATA] != ELFDATA2LSB)
        return fail(error, "not a 64-bit little-endian ELF file");
    if (h.e_machine != EM_X86_64 || h.e_type != ET_EXEC)
        return fail(error, "not an x86-64 executable");
    // Headers are read at a stride of sizeof(Elf64_Shdr), so e_shentsize must equal it. e_shstrndx
    // must index an existing header because it is dereferenced below.
    if (h.e_shentsize != sizeof(Elf64_Shdr) || h.e_shnum == 0 || h.e_shstrndx >= h.e_shnum)
        return fail(error, "no usable section headers");
    elf->sections.resize(h.e_shnum);
    // uint64_t{i} keeps the offset arithmetic in 64 bits, so a large e_shoff plus index cannot
    // wrap in 32 bits.
    for (uint32_t i = 0; i < h.e_shnum; ++i)
        if (!read(file, h.e_shoff + uint64_t{i} * sizeof(Elf64_Shdr), &elf->sections[i]))
            return fail(error, "section headers past the end of the file");
    for (const Elf64_Shdr &s : elf->sections)
        if (!elf->inFile(s))
            return fail(error, "a section lies past the end of the file");
    const Elf64_Shdr &strings = elf->sections[h.e_shstrndx];
    elf->names = reinterpret_cast<const char *>(&file[strings.sh_offset]);
    elf->namesSize = strings.sh_size;
    if (elf->namesSize == 0 || elf->names[elf->namesSize - 1] != '\0')
        return fail(error, "bad section name table");
    return true;
}

// table points into Elf::sections, so it stays valid only while that vector is not resized.
struct Symbols {
    const Elf64_Shdr *table = nullptr;
    const char *names = nullptr;
    uint64_t namesSize = 0;
    uint64_t count = 0;
};

// Only the first SHT_SYMTAB section is used. count rounds down, so a trailing partial entry is
// ignored.
bool symbolTable(const Elf &elf, Symbols *out, std::string *error) {
    for (const Elf64_Shdr &s : elf.sections) {
        if (s.sh_type != SHT_SYMTAB)
            continue;
        if (s.sh_entsize != sizeof(Elf64_Sym) || s.sh_link >= elf.sections.size())
            return fail(error, "bad symbol table");
        const Elf64_Shdr &strings = elf.sections[s.sh_link];
        // A NUL last byte in the linked string table lets symbolName return in-range offsets as
        // terminated strings.
        if (strings.sh_type != SHT_STRTAB || strings.sh_size == 0 ||
            elf.file[strings.sh_offset + strings.sh_size - 1] != '\0')
            return fail(error, "bad symbol name table");
        out->table = &s;
        out->names = reinterpret_cast<const char *>(&elf.file[strings.sh_offset]);
        out->namesSize = strings.sh_size;
        out->count = s.sh_size / sizeof(Elf64_Sym);
        return true;
    }
    return fail(error, "no symbol table (was the image stripped?)");
}

// Does no bounds check, so callers must pass i < symbols.count. The memcpy avoids an unaligned
// read from the byte vector.
Elf64_Sym symbol(const Elf &elf, const Symbols &symbols, uint64_t i) {
    Elf64_Sym s;
    std::memcpy(&s, &elf.file[symbols.table->sh_offset + i * sizeof(Elf64_Sym)], sizeof(s));
    return s;
}

const char *symbolName(const Symbols &symbols, const Elf64_Sym &s) {
    return s.st_name < symbols.namesSize ? symbols.names + s.st_name : "?";
}

// A section counts as needing a dynamic link when it is SHT_DYNAMIC, a loaded RELA section, or
// carries one of the listed names. The layout only expresses rebases and import fixups, so any of
// these rejects the file.
bool needsDynamicLink(const Elf &elf, const Elf64_Shdr &s) {
    static const char *const kDynamic[] = {".interp",    ".dynamic",  ".got",     ".got.plt",
                                           ".plt",       ".plt.got",  ".iplt",    ".igot.plt",
                                           ".rela.iplt", ".rela.dyn", ".rela.plt"};
    if (s.sh_type == SHT_DYNAMIC || (s.sh_type == SHT_RELA && (s.sh_flags & SHF_ALLOC)))
        return true;
    for (const char *name : kDynamic)
        if (std::strcmp(elf.name(s), name) == 0)
            return true;
    return false;
}

} // namespace

bool layoutFromElf(const std::vector<uint8_t> &file, const ElfOptions &options, Layout *layout,
                   std::string *error) {
    Elf elf{file, {}, {}};
    if (!parse(&elf, error))
        return false;
    const uint64_t base = options.base;
    // Old form means bits 16..23 of the version are zero. For example, 0x00000003 is old form with
    // low byte 3, so it must be linked at 0x8000. The default 0x00042700 has 0x04 there and is not
    // old form.
    const bool oldForm = ((options.version >> 16) & 0xFF) == 0;
    if (oldForm && (options.version & 0xFF) <= 4 && base != 0x8000)
        return fail(error, "an image of version 1.%u must be linked at 0x8000",
                    options.version & 0xFF);

    // The image's extent and the division into code and data parts.
    uint64_t low = UINT64_MAX, high = 0, dataStart = UINT64_MAX, codeEnd = base,
             initialisedEnd = base;
    // Over loaded, non-empty sections: low and high give the image extent. The lowest writable
    // address starts the data part, and the highest read-only end ends the code. Sections with
    // file bytes push initialisedEnd. codeEnd and initialisedEnd start at base, so their offsets
    // are never negative.
    for (const Elf64_Shdr &s : elf.sections) {
        if (!(s.sh_flags & SHF_ALLOC) || s.sh_size == 0)
            continue;
        if (needsDynamicLink(elf, s))
            return fail(error, "section %s needs a dynamic link; link the image statically",
                        elf.name(s));
        if (s.sh_flags & SHF_TLS)
            return fail(error, "section %s holds thread-local storage", elf.name(s));
        low = std::min(low, s.sh_addr);
        high = std::max(high, s.sh_addr + s.sh_size);
        if (s.sh_flags & SHF_WRITE)
            dataStart = std::min(dataStart, s.sh_addr);
        else
            codeEnd = std::max(codeEnd, s.sh_addr + s.sh_size);
        if (s.sh_type != SHT_NOBITS)
            initialisedEnd = std::max(initialisedEnd, s.sh_addr + s.sh_size);
    }
    // high stays 0 only when no section passed the filter above.
    if (high == 0)
        return fail(error, "the executable has no sections to load");
    if (low < base)
        return fail(error, "the image starts at 0x%llx, below its base 0x%llx",
                    static_cast<unsigned long long>(low), static_cast<unsigned long long>(base));
    if (high > kLowLimit)
        return fail(error, "the image ends at 0x%llx; it must lie below 2 GB",
                    static_cast<unsigned long long>(high));
    // With no writable section, the data part starts at the next page boundary at or after the
    // code. For example, codeEnd 0x4A001234 gives dataStart 0x4A002000.
    if (dataStart == UINT64_MAX)
        dataStart = (codeEnd + kPage - 1) / kPage * kPage;
    // Every read-only section must end before the first writable one starts, because the code part
    // is taken as one leading run of image bytes.
    if (codeEnd > dataStart)
        return fail(error, "read-only sections end at 0x%llx, after the data part starts",
                    static_cast<unsigned long long>(codeEnd));
    if ((dataStart - base) % kPage != 0)
        return fail(error, "the data part starts at 0x%llx, not on a page boundary",
                    static_cast<unsigned long long>(dataStart));
    // split is the size of the code part. It is 0 for old-form versions and for versions without
    // the extension block, in which case every image byte goes into the data part. For example,
    // dataStart = base + 0x3000 gives split 0x3000.
    const uint32_t split =
        oldForm || !readsExtension(options.version) ? 0 : static_cast<uint32_t>(dataStart - base);
    // For the new form, initEnd is at least the data start, so the data part begins at split even
    // when every writable section is NOBITS. For example, data at base + 0x3000 holding only .bss
    // gives initEnd 0x3000 with an empty data vector.
    const uint32_t initEnd =
        static_cast<uint32_t>(std::max(initialisedEnd, oldForm ? base : dataStart) - base);
    // end includes NOBITS sections. The bytes between initEnd and end become the zero-filled tail.
    const uint32_t end = static_cast<uint32_t>(high - base);

    // Zero-filled so that gaps between sections read as zero. Each copy below stays in range
    // because low >= base and every file-backed section ends at or before initEnd.
    std::vector<uint8_t> image(initEnd, 0);
    for (const Elf64_Shdr &s : elf.sections)
        if ((s.sh_flags & SHF_ALLOC) && s.sh_type != SHT_NOBITS && s.sh_size)
            std::memcpy(&image[s.sh_addr - base], &file[s.sh_offset], s.sh_size);

    const uint64_t entry = elf.header.e_entry;
    // The entry must lie in the code part, or, when split is 0, anywhere in the initialised bytes.
    if (entry < base || entry - base >= (split ? split : initEnd))
        return fail(error, "the entry point 0x%llx is not in the code part",
                    static_cast<unsigned long long>(entry));

    Symbols symbols;
    if (!symbolTable(elf, &symbols, error))
        return false;

    // Import slots, by name.
    const size_t prefixLength = std::strlen(kImportPrefix);
    // Maps each import name to its slot's image offset. The map's sorted name order later fixes
    // each import's index.
    std::map<std::string, uint32_t> slots;
    // Starts at 1 to skip the null symbol at index 0. Undefined symbols carrying the prefix are
    // ignored.
    for (uint64_t i = 1; i < symbols.count; ++i) {
        Elf64_Sym s = symbol(elf, symbols, i);
        const char *name = symbolName(symbols, s);
        if (std::strncmp(name, kImportPrefix, prefixLength) != 0 || s.st_shndx == SHN_UNDEF)
            continue;
        std::string import = name + prefixLength;
        uint64_t at = s.st_value - base;
        // The whole 8-byte slot must sit in initialised data at or after the data start, so the
        // zero test below reads only image bytes.
        if (s.st_value < base || at < dataStart - base || at + 8 > initEnd)
            return fail(error, "import slot %s is not in the initialised data part", name);
        uint64_t value;
        std::memcpy(&value, &image[at], 8);
        if (value != 0)
            return fail(error, "import slot %s is not zero", name);
        if (import.empty() || import.size() > image::kMaxImportName)
            return fail(error, "import name of %s is empty or longer than %u characters", name,
                        image::kMaxImportName);
        // emplace returns false for a name already present, catching two symbols that map to one
        // import.
        if (!slots.emplace(import, static_cast<uint32_t>(at)).second)
            return fail(error, "two import slots for %s", import.c_str());
    }
    // A 32767-entry cap, which also keeps every index within Fixup's 16-bit import field.
    if (slots.size() > 0x7FFF)
        return fail(error, "%zu imports; at most 32767 fit", slots.size());

    // Kept relocations of the loaded sections.
    std::vector<uint32_t> rebases;
    // Walks every relocation section. Those whose target section is not loaded (for example, debug
    // sections) are skipped.
    for (const Elf64_Shdr &r : elf.sections) {
        if (r.sh_type == SHT_REL)
            return fail(error, "REL relocations are not expected on x86-64");
        if (r.sh_type != SHT_RELA || r.sh_info >= elf.sections.size())
            continue;
        const Elf64_Shdr &target = elf.sections[r.sh_info];
        if (!(target.sh_flags & SHF_ALLOC))
            continue;
        // The relocations must use the symbol table found earlier, compared by header address,
        // because symbol indexes are resolved against it.
        if (r.sh_entsize != sizeof(Elf64_Rela) || &elf.sections[r.sh_link] != symbols.table)
            return fail(error, "bad relocation section %s", elf.name(r));
        for (uint64_t i = 0; i < r.sh_size / sizeof(Elf64_Rela); ++i) {
            Elf64_Rela rela;
            std::memcpy(&rela, &file[r.sh_offset + i * sizeof(Elf64_Rela)], sizeof(rela));
            const uint32_t type = ELF64_R_TYPE(rela.r_info);
            const uint64_t index = ELF64_R_SYM(rela.r_info);
            if (index >= symbols.count)
                return fail(error, "relocation at 0x%llx names no symbol",
                            static_cast<unsigned long long>(rela.r_offset));
            Elf64_Sym s = symbol(elf, symbols, index);
            // A symbol is in the image only if it is defined in a loaded section. SHN_ABS,
            // SHN_COMMON and other reserved indexes fail the SHN_LORESERVE test and are treated as
            // fixed addresses.
            const bool inImage = s.st_shndx != SHN_UNDEF && s.st_shndx < SHN_LORESERVE &&
                                 s.st_shndx < elf.sections.size() &&
                                 (elf.sections[s.st_shndx].sh_flags & SHF_ALLOC);
            // This may wrap when r_offset < base. It is only used after that case is rejected
            // below.
            const uint64_t at = rela.r_offset - base;
            uint32_t width = 0;
            // NONE and size relocations need nothing. PC-relative references keep their value when
            // the whole image moves, so they need no entry. Absolute 64- and 32-bit words become
            // rebases, and every other type is rejected. continue here resumes the enclosing for
            // loop.
            switch (type) {
            case R_X86_64_NONE:
            case R_X86_64_SIZE32:
            case R_X86_64_SIZE64:
                continue;
            case R_X86_64_PC8:
            case R_X86_64_PC16:
            case R_X86_64_PC32:
            case R_X86_64_PLT32:
            case R_X86_64_PC64:
                // Moves with the image, unless it reaches something that does not move.
                if (!inImage)
                    return fail(error,
                                "relative reference at 0x%llx to %s, which is not in the "
                                "image",
                                static_cast<unsigned long long>(rela.r_offset),
                                *symbolName(symbols, s) ? symbolName(symbols, s)
                                                        : "an absolute address");
                continue;
            case R_X86_64_64:
                width = 8;
                break;
            case R_X86_64_32:
            case R_X86_64_32S:
                width = 4;
                break;
            default:
                return fail(error, "relocation type %u at 0x%llx can't be expressed in an image",
                            type, static_cast<unsigned long long>(rela.r_offset));
            }
            if (!inImage)
                continue; // an absolute value stays where it is
            // Rebasing rewrites stored bytes, so the word must lie in the initialised bytes, not
            // in the zero tail.
            if (rela.r_offset < base || at + width > initEnd)
                return fail(error, "relocation at 0x%llx is outside the initialised image",
                            static_cast<unsigned long long>(rela.r_offset));
            // Rebases record 32-bit words, so an 8-byte address must have a zero upper half. For
            // example, 0x4A001000 is stored as 00 10 00 4A 00 00 00 00, and its offset names the
            // low half.
            if (width == 8) {
                uint32_t highHalf;
                std::memcpy(&highHalf, &image[at + 4], 4);
                if (highHalf != 0)
                    return fail(error, "address at 0x%llx does not fit 32 bits",
                                static_cast<unsigned long long>(rela.r_offset));
            }
            rebases.push_back(static_cast<uint32_t>(at));
        }
    }
    // After sorting, each word must start at least 4 bytes after the previous one. For example,
    // words at 0x100 and 0x102 overlap and are rejected.
    std::sort(rebases.begin(), rebases.end());
    for (size_t i = 1; i < rebases.size(); ++i)
        if (rebases[i] < rebases[i - 1] + 4)
            return fail(error, "relocated words overlap at image offset 0x%x", rebases[i]);

    // A slot covers [at, at + 8), so a rebased 4-byte word starting anywhere in [at - 3, at + 8)
    // overlaps it. For example, with at = 0x2000, a word at 0x1FFD overlaps but one at 0x1FFC does
    // not. lower_bound relies on the sort above.
    for (const auto &[name, at] : slots) {
        auto hit = std::lower_bound(rebases.begin(), rebases.end(), at > 3 ? at - 3 : 0);
        if (hit != rebases.end() && *hit < at + 8)
            return fail(error, "import slot of %s is also relocated", name.c_str());
    }

    // layout is written only after every check has passed, so a failure leaves it unchanged.
    // Architecture, fpuNeeded and config keep their previous values.
    layout->version = options.version;
    layout->preferredBase = options.base;
    layout->entryOffset = static_cast<uint32_t>(entry - base);
    layout->code.assign(image.begin(), image.begin() + split);
    layout->data.assign(image.begin() + split, image.end());
    layout->tailSize = end - initEnd;
    layout->rebases = std::move(rebases);
    layout->imports.clear();
    layout->fixups.clear();
    // Imports get indexes in name order, and fixups are then reordered by offset. For example,
    // slots b at 0x3010 and a at 0x3020 give imports [a, b] and fixups [{0x3010, 1}, {0x3020, 0}].
    for (const auto &[name, at] : slots) {
        layout->fixups.push_back({at, static_cast<uint16_t>(layout->imports.size())});
        layout->imports.push_back(name);
    }
    std::sort(layout->fixups.begin(), layout->fixups.end(),
              [](const Fixup &a, const Fixup &b) { return a.offset < b.offset; });
    return true;
}

} // namespace tov::tovimage
