// The image container as the tools write it: the stand-alone file form and the pieces that go
// into it (code part, data part, metadata block with header, extension block, configuration
// text, relocation sections and signature block).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tov::tovimage {

constexpr uint32_t kDefaultVersion = 0x00042700; // 4.39.0
constexpr uint8_t kArchitectureAmd64 = 11;
constexpr uint32_t kDefaultBase = 0x4A000000;
constexpr uint32_t kPage = 4096;

struct Fixup {
    uint32_t offset; // image offset of the 32-bit word
    uint16_t import; // index into the import names
};

// Everything a container holds, before it is laid out.
struct Layout {
    uint32_t version = kDefaultVersion;
    uint8_t architecture = kArchitectureAmd64;
    uint8_t fpuNeeded = 1;
    uint32_t preferredBase = kDefaultBase;
    uint32_t entryOffset = 0;
    std::vector<uint8_t> code; // the code part: image offsets 0 .. split
    std::vector<uint8_t> data; // initialised data, right after the code part
    uint32_t tailSize = 0;     // zero-filled bytes after the initialised data
    std::string config;        // embedded configuration text
    std::vector<std::string> imports;
    std::vector<uint32_t> rebases; // image offsets of 32-bit words holding absolute addresses
    std::vector<Fixup> fixups;
};

// Lays the container out in its file form: a word giving the file position of the image
// bytes, the header, the extension block, the configuration text, the relocation sections,
// then (page aligned) the code part and the initialised data. Not signed.
std::vector<uint8_t> writeFileForm(const Layout &layout);

// True when the image's version makes the reader take its extension block (4.10 or later).
bool readsExtension(uint32_t version);

// The SHA-1 input a signature covers, in order, for an image in file form whose header
// already gives the signature size: header, extension words (4.10 or later), the first four
// bytes of the relocation area, the code part, the whole data part with its tail, then the
// whole relocation area and the configuration text. Empty when the header places them outside
// the file.
std::vector<uint8_t> signedBytes(const std::vector<uint8_t> &fileForm);

// A copy of the file form with room for a signature block of that many signature bytes
// (the block adds 8 bytes before and 4 after them); the signature bytes are zero.
std::vector<uint8_t> withSignatureBlock(const std::vector<uint8_t> &fileForm,
                                        uint32_t signatureLength);
// Writes the signature bytes into the block made by withSignatureBlock.
void putSignature(std::vector<uint8_t> *fileForm, const std::vector<uint8_t> &signature);

// The assembly that embeds a file-form image in a loader executable as its three sections.
std::string embedAssembly(const std::vector<uint8_t> &fileForm, const std::string &path);

} // namespace tov::tovimage
