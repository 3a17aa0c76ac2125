// tovimage: builds a game image container from a linked ELF image, embeds it in a loader,
// signs it, and installs the public key that a loader checks images against.
//   tovimage build <image.elf> -o <image.tov> [--base ADDRESS] [--version WORD] [--config FILE]
//   tovimage embed <image.tov> -o <parts.S>
//   tovimage sign <image.tov> --key <private.pem> -o <signed.tov>
//   tovimage key <loader> --key <key.pem> -o <keyed loader>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "container.h"
#include "elf_layout.h"
#include "signing.h"

namespace {

using tov::tovimage::Layout;

const char kUsage[] =
    "usage: tovimage build <image.elf> -o <image.tov> [--base ADDRESS] [--version WORD]\n"
    "                      [--config FILE]\n"
    "       tovimage embed <image.tov> -o <parts.S>\n"
    "       tovimage sign <image.tov> --key <private.pem> -o <signed.tov>\n"
    "       tovimage key <loader> --key <key.pem> -o <keyed loader>\n";

// Returns 2, so that argument errors can be told apart from the failures that fail reports with 1.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Prefixes the tool's name to the message on stderr and returns exit status 1 for the caller to
// pass on.
int fail(const std::string &what) {
    std::fprintf(stderr, "tovimage: %s\n", what.c_str());
    return 1;
}

// Reads the whole file. Reaching the end sets eof and fail but not bad, so only a failure to open
// or a read error counts as failure. An empty file gives an empty vector and true.
bool readFile(const std::string &path, std::vector<uint8_t> *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Truncates any existing file at the path. Success is the stream state right after the write.
bool writeFile(const std::string &path, const void *bytes, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(bytes), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

// Base 0 lets strtoull take hex, octal or decimal: "0x8000" and "32768" give the same word. Empty
// text, trailing characters or a value above 32 bits fail, so "0x100000000" is rejected.
bool parseWord(const char *text, uint32_t *out) {
    char *end;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (*text == '\0' || *end != '\0' || v > 0xFFFFFFFFull)
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// One set of fields serves every command. Each command reads only the fields it needs, and the
// others stay empty.
struct Arguments {
    std::vector<std::string> inputs;
    std::string output, config, key;
    tov::tovimage::ElfOptions elf;
};

// Starts at 2, which skips the program name and the command. A value option given as the last
// argument has no value. It then reaches the dash test and fails, so "-o" alone is rejected rather
// than ignored.
bool parseArguments(int argc, char **argv, Arguments *a) {
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "-o" && hasValue)
            a->output = argv[++i];
        else if (arg == "--config" && hasValue)
            a->config = argv[++i];
        else if (arg == "--key" && hasValue)
            a->key = argv[++i];
        else if (arg == "--base" && hasValue) {
            if (!parseWord(argv[++i], &a->elf.base))
                return false;
        } else if (arg == "--version" && hasValue) {
            if (!parseWord(argv[++i], &a->elf.version))
                return false;
        } else if (!arg.empty() && arg[0] == '-')
            return false;
        else
            a->inputs.push_back(arg);
    }
    // Every command takes exactly one input and requires -o. Whether --key is needed is left to
    // the command that uses it.
    return a->inputs.size() == 1 && !a->output.empty();
}

int build(const Arguments &a) {
    std::vector<uint8_t> elf;
    if (!readFile(a.inputs[0], &elf))
        return fail("can't read " + a.inputs[0]);
    Layout layout;
    std::string error;
    if (!tov::tovimage::layoutFromElf(elf, a.elf, &layout, &error))
        return fail(a.inputs[0] + ": " + error);
    if (!a.config.empty()) {
        std::vector<uint8_t> text;
        if (!readFile(a.config, &text))
            return fail("can't read " + a.config);
        // The file's bytes replace whatever layoutFromElf put into the configuration. They are
        // copied as they are, with no parsing.
        layout.config.assign(text.begin(), text.end());
    }
    std::vector<uint8_t> out = tov::tovimage::writeFileForm(layout);
    if (!writeFile(a.output, out.data(), out.size()))
        return fail("can't write " + a.output);
    return 0;
}

int embed(const Arguments &a) {
    std::vector<uint8_t> image;
    if (!readFile(a.inputs[0], &image))
        return fail("can't read " + a.inputs[0]);
    std::string assembly = tov::tovimage::embedAssembly(image, a.inputs[0]);
    // embedAssembly signals input that is not a container by returning an empty string.
    if (assembly.empty())
        return fail(a.inputs[0] + " is not an image container");
    if (!writeFile(a.output, assembly.data(), assembly.size()))
        return fail("can't write " + a.output);
    return 0;
}

// Puts the path in front of readKey's message, so a bad PEM is reported against the file it came
// from.
bool readKeyFile(const std::string &path, tov::tovimage::RsaKey *key, std::string *error) {
    std::vector<uint8_t> text;
    if (!readFile(path, &text)) {
        *error = "can't read " + path;
        return false;
    }
    if (!tov::tovimage::readKey(std::string(text.begin(), text.end()), key, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

int sign(const Arguments &a) {
    std::vector<uint8_t> image, out;
    tov::tovimage::RsaKey key;
    std::string error;
    // A missing --key is an argument error. It prints the usage text and exits with 2 before any
    // file is read.
    if (a.key.empty())
        return usage();
    if (!readFile(a.inputs[0], &image))
        return fail("can't read " + a.inputs[0]);
    if (!readKeyFile(a.key, &key, &error))
        return fail(error);
    if (!tov::tovimage::signImage(image, key, &out, &error))
        return fail(a.inputs[0] + ": " + error);
    if (!writeFile(a.output, out.data(), out.size()))
        return fail("can't write " + a.output);
    return 0;
}

int installKey(const Arguments &a) {
    std::vector<uint8_t> loader;
    tov::tovimage::RsaKey key;
    std::string error;
    if (a.key.empty())
        return usage();
    if (!readFile(a.inputs[0], &loader))
        return fail("can't read " + a.inputs[0]);
    if (!readKeyFile(a.key, &key, &error))
        return fail(error);
    // The loader's bytes are changed in memory and only written to the -o path. The input file is
    // left unchanged unless both paths are the same.
    if (!tov::tovimage::installKey(&loader, key, &error))
        return fail(a.inputs[0] + ": " + error);
    if (!writeFile(a.output, loader.data(), loader.size()))
        return fail("can't write " + a.output);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return usage();
    Arguments a;
    // Arguments are parsed before the command is looked at. An unknown command or bad options both
    // end in the usage text with exit status 2.
    if (!parseArguments(argc, argv, &a))
        return usage();
    std::string command = argv[1];
    if (command == "build")
        return build(a);
    if (command == "embed")
        return embed(a);
    if (command == "sign")
        return sign(a);
    if (command == "key")
        return installKey(a);
    return usage();
}
