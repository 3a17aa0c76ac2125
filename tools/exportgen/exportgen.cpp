// Builds the export table's C source from the export list: names in byte order, their djb2
// hashes, flag bytes and target references (weak, so that a function that is not linked
// leaves its entry null). Refuses a list with a malformed line, a repeated name or hash, a
// result size the call boundary doesn't know, or EGL and OpenGL ES names that don't come first.
//
//   tov_exportgen <export list> <output .c>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Flag bits sit above the result size, which takes the byte's low bits (0, 1, 2, 4 and 8 all fit
// below 0x10). A line with size 4 and flags "fast,gl" gets the byte 0x34.
constexpr unsigned kFlagFast = 0x10;
constexpr unsigned kFlagGL = 0x20;
constexpr unsigned kFlagLockFree = 0x40;

// One line of the list. The flags field carries the result size as well as the flag bits, and the
// hash is taken from the name once the line parses.
struct Entry {
    std::string name;
    unsigned flags = 0;
    // The symbol the table points at. Several entries may name the same one, and write declares it
    // only once.
    std::string target;
    uint32_t hash = 0;
};

// djb2 over the name's bytes, wrapping modulo 2^32. For "a" this gives 5381 * 33 + 97 = 177670,
// which write prints as 0x0002B606u.
uint32_t djb2(const std::string &text) {
    uint32_t h = 5381;
    for (unsigned char c : text)
        h = h * 33 + c;
    return h;
}

// Prints "where: what" to standard error and returns false, so a caller can report and fail in a
// single return statement.
bool fail(const std::string &where, const std::string &what) {
    std::cerr << where << ": " << what << "\n";
    return false;
}

// ORs the named flags into flags, which already holds the size; "-" means no flags. An empty word,
// as in "fast,,gl", is unknown and refuses the line. A single trailing comma yields no extra word,
// so it is accepted.
bool parseFlags(const std::string &text, unsigned &flags) {
    if (text == "-")
        return true;
    std::stringstream words(text);
    std::string word;
    while (std::getline(words, word, ',')) {
        if (word == "fast")
            flags |= kFlagFast;
        else if (word == "gl")
            flags |= kFlagGL;
        else if (word == "lockfree")
            flags |= kFlagLockFree;
        else
            return false;
    }
    return true;
}

// Appends one Entry per line that is neither empty nor starts with '#'. The first bad line stops
// the read, with path:number in the message; the numbering counts skipped lines too.
bool readList(const char *path, std::vector<Entry> &entries) {
    std::ifstream in(path);
    if (!in)
        return fail(path, "can't be read");
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string where = std::string(path) + ":" + std::to_string(number);
        if (line.empty() || line[0] == '#')
            continue;
        std::stringstream fields(line);
        Entry entry;
        int size = -1;
        std::string flags, extra;
        // Needs exactly four whitespace-separated fields. A missing field, a size that isn't a
        // number, or a fifth word all fail here.
        if (!(fields >> entry.name >> size >> flags >> entry.target) || (fields >> extra))
            return fail(where, "expected: name size flags target");
        if (size != 0 && size != 1 && size != 2 && size != 4 && size != 8)
            return fail(where, "result size must be 0, 1, 2, 4 or 8");
        entry.flags = static_cast<unsigned>(size);
        if (!parseFlags(flags, entry.flags))
            return fail(where, "unknown flag in '" + flags + "'");
        entry.hash = djb2(entry.name);
        entries.push_back(entry);
    }
    return true;
}

// Sorts in place, so write emits entries in this order and the indices it prints refer to it. The
// sort puts a repeated name next to its twin, so it is reported as listed twice before its equal
// hash could be.
bool check(const char *path, std::vector<Entry> &entries) {
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.name < b.name; });
    std::map<uint32_t, std::string> hashes;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries[i];
        if (i > 0 && entries[i - 1].name == entry.name)
            return fail(path, "'" + entry.name + "' is listed twice");
        auto [it, added] = hashes.emplace(entry.hash, entry.name);
        if (!added)
            return fail(path, "'" + entry.name + "' and '" + it->second + "' share a hash");
        // After the sort, a gl entry may only follow another gl entry. Every gl name must
        // therefore sort before every other name, and the gl entries form a prefix of the table.
        bool gl = entry.flags & kFlagGL;
        if (gl && i > 0 && !(entries[i - 1].flags & kFlagGL))
            return fail(path,
                        "'" + entry.name + "' is an EGL or OpenGL ES name after a system one");
    }
    return true;
}

// Emits four parallel arrays indexed alike, plus the count and the sorted index of
// tovGLUnavailable. That name must be in the list.
bool write(const char *path, const std::vector<Entry> &entries) {
    std::ofstream out(path);
    if (!out)
        return fail(path, "can't be written");
    size_t count = entries.size();
    size_t glUnavailable = count;
    for (size_t i = 0; i < count; ++i)
        if (entries[i].name == "tovGLUnavailable")
            glUnavailable = i;
    if (glUnavailable == count)
        return fail(path, "the list has no tovGLUnavailable");

    out << "/* Generated from the export list by tools/exportgen; not edited by hand. */\n"
           "#include <stdint.h>\n\n";
    std::set<std::string> declared;
    for (const Entry &entry : entries)
        if (declared.insert(entry.target).second)
            out << "extern void " << entry.target << "(void) __attribute__((weak));\n";

    out << "\nconst int32_t g_tovExportCount = " << count << ";\n";
    out << "const int32_t g_tovExportGLUnavailableIndex = " << glUnavailable << ";\n";
    out << "\nconst char *const g_tovExportNames[" << count << "] = {\n";
    for (const Entry &entry : entries)
        out << "    \"" << entry.name << "\",\n";
    out << "};\n\nconst uint32_t g_tovExportHashes[" << count << "] = {\n";
    for (const Entry &entry : entries) {
        char text[16];
        std::snprintf(text, sizeof(text), "0x%08Xu", entry.hash);
        out << "    " << text << ",\n";
    }
    out << "};\n\nconst uint8_t g_tovExportFlags[" << count << "] = {\n";
    for (const Entry &entry : entries) {
        char text[8];
        std::snprintf(text, sizeof(text), "0x%02X", entry.flags);
        out << "    " << text << ",\n";
    }
    out << "};\n\nvoid (*const g_tovExportTargets[" << count << "])(void) = {\n";
    for (const Entry &entry : entries)
        out << "    " << entry.target << ",\n";
    out << "};\n";
    // False when any write to the stream failed.
    return static_cast<bool>(out);
}

} // namespace

// Exits with 2 for wrong usage and 1 for any failure. The steps run in order and stop at the first
// that fails, so a bad list never opens the output.
int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: tov_exportgen <export list> <output .c>\n";
        return 2;
    }
    std::vector<Entry> entries;
    if (!readList(argv[1], entries) || !check(argv[1], entries) || !write(argv[2], entries))
        return 1;
    return 0;
}
