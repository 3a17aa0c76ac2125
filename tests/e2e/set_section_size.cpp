// Writes a copy of an executable whose section table gives one section another size, for the
// tests of loaders whose own section table does not hold.
//   tov_set_section_size <in> <out> <section name> <size>
#include <elf.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Prints the path and the reason to stderr and returns 1, so main can return it as its exit
// status.
int refuse(const char *path, const char *why) {
    std::fprintf(stderr, "tov_set_section_size: %s: %s\n", path, why);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fputs("usage: tov_set_section_size <in> <out> <section name> <size>\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    // A missing or unreadable input gives an empty vector, which the size check below refuses.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf64_Ehdr header;
    if (bytes.size() < sizeof header)
        return refuse(argv[1], "not an ELF file");
    std::memcpy(&header, bytes.data(), sizeof header);
    // Summed in 64 bits and checked against the file size, so every sectionAt read stays inside
    // bytes.
    const uint64_t tableEnd = header.e_shoff + uint64_t{header.e_shnum} * sizeof(Elf64_Shdr);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shstrndx >= header.e_shnum || tableEnd > bytes.size())
        return refuse(argv[1], "not a 64-bit ELF file with a section table");
    // Copies the entry out with memcpy because bytes gives no alignment for Elf64_Shdr.
    auto sectionAt = [&](uint32_t index) {
        Elf64_Shdr section;
        std::memcpy(&section, &bytes[header.e_shoff + index * sizeof section], sizeof section);
        return section;
    };
    const Elf64_Shdr names = sectionAt(header.e_shstrndx);
    // Compared by subtraction so that offset plus size cannot overflow.
    if (names.sh_offset > bytes.size() || names.sh_size > bytes.size() - names.sh_offset)
        return refuse(argv[1], "section names outside the file");
    const size_t nameLength = std::strlen(argv[3]);
    bool found = false;
    // The !found test stops the loop at the first section of that name.
    for (uint32_t i = 0; i < header.e_shnum && !found; ++i) {
        Elf64_Shdr section = sectionAt(i);
        // Comparing length + 1 bytes includes the name's terminating NUL, so ".text" does not
        // match ".text.startup"; for ".data" at sh_name 10, sh_size must exceed 15.
        if (section.sh_name + nameLength >= names.sh_size ||
            std::memcmp(&bytes[names.sh_offset + section.sh_name], argv[3], nameLength + 1) != 0)
            continue;
        // Base 0 takes decimal, 0x hex or leading-0 octal. Only the table entry changes, not the
        // section's bytes or the file's length.
        section.sh_size = std::strtoull(argv[4], nullptr, 0);
        std::memcpy(&bytes[header.e_shoff + i * sizeof section], &section, sizeof section);
        found = true;
    }
    if (!found)
        return refuse(argv[1], "no section of that name");
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Closing first makes flush failures show in out; 0755 keeps the copy executable.
    if (!out || chmod(argv[2], 0755) != 0)
        return refuse(argv[2], "cannot be written");
    return 0;
}
