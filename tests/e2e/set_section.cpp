// Writes a copy of an executable whose section table gives one section another size or another
// address, for the tests of loaders whose own section table does not hold.
//   tov_set_section <in> <out> <section name> size <size>
//   tov_set_section <in> <out> <section name> address <address | +bytes | -bytes | section name>
// An address with a sign moves the section by that many bytes; a section name puts it where
// that section is.
#include <elf.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

int refuse(const char *path, const char *why) {
    std::fprintf(stderr, "tov_set_section: %s: %s\n", path, why);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    const bool isSize = argc == 6 && std::strcmp(argv[4], "size") == 0;
    if (argc != 6 || (!isSize && std::strcmp(argv[4], "address") != 0)) {
        std::fputs("usage: tov_set_section <in> <out> <section name> size|address <value>\n",
                   stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf64_Ehdr header;
    if (bytes.size() < sizeof header)
        return refuse(argv[1], "not an ELF file");
    std::memcpy(&header, bytes.data(), sizeof header);
    const uint64_t tableEnd = header.e_shoff + uint64_t{header.e_shnum} * sizeof(Elf64_Shdr);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shstrndx >= header.e_shnum || tableEnd > bytes.size())
        return refuse(argv[1], "not a 64-bit ELF file with a section table");
    auto sectionAt = [&](uint32_t index) {
        Elf64_Shdr section;
        std::memcpy(&section, &bytes[header.e_shoff + index * sizeof section], sizeof section);
        return section;
    };
    const Elf64_Shdr names = sectionAt(header.e_shstrndx);
    if (names.sh_offset > bytes.size() || names.sh_size > bytes.size() - names.sh_offset)
        return refuse(argv[1], "section names outside the file");
    // The index of the section of that name, or e_shnum.
    auto find = [&](const char *name) {
        const size_t length = std::strlen(name);
        for (uint32_t i = 0; i < header.e_shnum; ++i) {
            const Elf64_Shdr section = sectionAt(i);
            if (section.sh_name + length < names.sh_size &&
                std::memcmp(&bytes[names.sh_offset + section.sh_name], name, length + 1) == 0)
                return i;
        }
        return uint32_t{header.e_shnum};
    };
    const uint32_t index = find(argv[3]);
    if (index == header.e_shnum)
        return refuse(argv[1], "no section of that name");
    Elf64_Shdr section = sectionAt(index);
    const char *value = argv[5];
    if (isSize) {
        section.sh_size = std::strtoull(value, nullptr, 0);
    } else if (value[0] == '+' || value[0] == '-') {
        section.sh_addr += static_cast<uint64_t>(std::strtoll(value, nullptr, 0));
    } else if (value[0] >= '0' && value[0] <= '9') {
        section.sh_addr = std::strtoull(value, nullptr, 0);
    } else {
        const uint32_t other = find(value);
        if (other == header.e_shnum)
            return refuse(argv[1], "no section of the name to move onto");
        section.sh_addr = sectionAt(other).sh_addr;
    }
    std::memcpy(&bytes[header.e_shoff + index * sizeof section], &section, sizeof section);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out || chmod(argv[2], 0755) != 0)
        return refuse(argv[2], "cannot be written");
    return 0;
}
