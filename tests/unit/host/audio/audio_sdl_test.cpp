// SDL's audio as the interactive back end starts it, on whatever sound hardware the machine
// has: with none, the sound library's own messages stay off standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "host/audio/audio.h"
#include "host/audio/input.h"

namespace {

// Everything written on standard error while it lives, at the descriptor level.
class StandardErrorCapture {
  public:
    StandardErrorCapture() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StandardErrorCapture() {
        restore();
        std::fclose(file_);
    }
    std::string text() {
        restore();
        std::string text;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;)
            text += static_cast<char>(c);
        return text;
    }

  private:
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::FILE *file_;
    int saved_;
};

void silence(void *, int16_t *out, int32_t frames) {
    std::fill(out, out + frames * 2, int16_t{0});
}

void ignore(void *, const int16_t *, int32_t) {}

TEST(SdlAudio, OpeningTheDevicesSaysAtMostOneLineOfItsOwn) {
    using namespace tov::host::audio;
    StandardErrorCapture capture;
    if (OutputService *output = sdlOutput()) {
        for (int i = 0; i < 2; ++i)
            if (Stream *stream = output->open({44100, 2, 1024}, silence, nullptr))
                output->close(stream);
    }
    if (InputService *input = sdlInput()) {
        if (InputStream *stream = input->open({44100, 1, 1024}, ignore, nullptr))
            input->close(stream);
    }
    const std::string printed = capture.text();
    EXPECT_EQ(printed.find("ALSA lib"), std::string::npos) << printed;
    size_t lines = 0;
    for (char c : printed)
        lines += c == '\n';
    EXPECT_LE(lines, 1u) << printed;
}

} // namespace
