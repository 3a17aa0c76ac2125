// Shared by tests of native paths: a directory whose path is as long as asked, made under a
// given one, for drives and installations in deep places.
#pragma once

#include <filesystem>
#include <string>

namespace tovtest {

// Made (with its parents) under under, in names of at most 200 characters: length characters
// in all, or one more.
inline std::string longDirectory(const std::string &under, size_t length) {
    std::string path = under;
    while (path.size() < length) {
        const size_t room = length - path.size() - 1;
        path += "/" + std::string(room < 1 ? 1 : room < 200 ? room : 200, 'd');
    }
    std::filesystem::create_directories(path);
    return path;
}

} // namespace tovtest
