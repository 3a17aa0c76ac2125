// An open file as a source of configuration text: the loader reads its configuration files
// through the File module.
#pragma once

#include "config/config.h"
#include "file/file.h"

namespace tov::file {

class FileSource final : public tov::config::ByteSource {
  public:
    explicit FileSource(tovFile *file) noexcept : file_(file) {}
    // The next character as tovFileGetChar gives it (text mode reads CR LF as LF), -1 at the end.
    int32_t getChar() noexcept override { return tovFileGetChar(file_); }

  private:
    tovFile *file_;
};

} // namespace tov::file
