// The fuzz input as a decompression stream's read callback serves it: the bytes asked for while
// they last.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compression/compression.h"

namespace tov::compression::fuzz {

struct Input {
    const uint8_t *data;
    size_t size;
    size_t at;
};

inline int32_t feed(tovCompressionReadRequest *request, void *userData) {
    auto *input = static_cast<Input *>(userData);
    size_t count = request->size;
    if (count > input->size - input->at)
        count = input->size - input->at;
    for (size_t i = 0; i < count; ++i)
        static_cast<uint8_t *>(request->destination)[i] = input->data[input->at + i];
    input->at += count;
    return static_cast<int32_t>(count);
}

} // namespace tov::compression::fuzz
