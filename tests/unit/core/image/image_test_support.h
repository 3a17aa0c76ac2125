// Helpers of the image reader's tests: the test images, a fake export table the imports bind
// to, the messages the reader shows, and a look into a container's relocation sections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"

namespace tov::image::test {

// Reads tov_images/<name>.tov of the build.
std::vector<uint8_t> readImage(const std::string &name);

// An image's parts as the tests change them before mapping: the metadata block (word table
// included), code, initialised data and the tail size.
struct Pieces {
    std::vector<uint8_t> meta;
    std::vector<uint8_t> code;
    std::vector<uint8_t> data;
    uint32_t tail = 0;
};
Pieces piecesOf(const std::vector<uint8_t> &fileForm);
bool map(const Pieces &pieces);

uint32_t get32(const std::vector<uint8_t> &bytes, size_t at);
void put32(std::vector<uint8_t> *bytes, size_t at, uint32_t value);

// Relocation sections of a metadata block.
struct Relocations {
    std::vector<std::string> imports;
    std::vector<uint32_t> rebases;
    std::vector<std::pair<uint32_t, uint16_t>> fixups; // offset, import index
    std::vector<size_t> sectionAt;                     // metadata offsets of the sections, in order
};
Relocations relocationsOf(const std::vector<uint8_t> &meta);

// Exports the test images import; their calls are recorded.
struct Calls {
    std::vector<std::string> printed;
    int32_t exitCode = -1;
};
extern Calls g_calls;
uintptr_t fakeExport(const std::string &name); // 0 when there is none

// Installs the fake export table (without the names in `leaveOut`) and collects messages.
class Environment {
  public:
    explicit Environment(std::vector<std::string> leaveOut = {});
    ~Environment();
    const std::vector<std::string> &messages() const;
    std::string allMessages() const;

  private:
    std::vector<uint32_t> hashes_;
    std::vector<uintptr_t> entries_;
};

} // namespace tov::image::test
