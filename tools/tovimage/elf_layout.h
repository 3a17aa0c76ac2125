// Turns an x86-64 ELF executable, linked at the image base with its relocations kept
// (--emit-relocs), into the layout of an image container.
#pragma once

#include <string>
#include <vector>

#include "container.h"

namespace tov::tovimage {

// The symbols that mark import slots: a zero 8-byte word named prefix + the import's name.
constexpr char kImportPrefix[] = "__tov_import_";

struct ElfOptions {
    uint32_t base = kDefaultBase;
    uint32_t version = kDefaultVersion;
};

// Fills layout (all but the configuration text) from the ELF file's bytes. False with the
// reason in error when the link can't be expressed as an image.
bool layoutFromElf(const std::vector<uint8_t> &elf, const ElfOptions &options, Layout *layout,
                   std::string *error);

} // namespace tov::tovimage
