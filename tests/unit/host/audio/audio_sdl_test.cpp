// SDL's audio as the interactive back end starts it, on whatever sound hardware the machine
// has: with none, the sound library's own messages stay off standard error. And on SDL's own
// devices without hardware, which pace themselves as a sound card would: streams of every rate
// play and record in short periods and close at once, and the microphone hands on blocks of the
// size asked whatever its rate.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

// What a stream's device asked of it: how many times, and the most and fewest frames at once.
struct Asked {
    std::atomic<int32_t> calls{0};
    std::atomic<int32_t> most{0};
    std::atomic<int32_t> fewest{INT32_MAX};
    void count(int32_t frames) {
        int32_t seen = most.load();
        while (frames > seen && !most.compare_exchange_weak(seen, frames)) {
        }
        seen = fewest.load();
        while (frames < seen && !fewest.compare_exchange_weak(seen, frames)) {
        }
        calls.fetch_add(1);
    }
};

void render(void *context, int16_t *out, int32_t frames) {
    static_cast<Asked *>(context)->count(frames);
    std::fill(out, out + frames * 2, int16_t{0});
}

// What the microphone handed on, from a recording whose n-th value is n (wrapping at 16 bits):
// whether each value follows the one before.
struct Heard : Asked {
    uint16_t next = 0;
    std::atomic<bool> inOrder{true};
};

void record(void *context, const int16_t *samples, int32_t frames) {
    auto *heard = static_cast<Heard *>(context);
    heard->count(frames);
    for (int32_t i = 0; i < frames; ++i)
        if (static_cast<uint16_t>(samples[i]) != heard->next++)
            heard->inOrder.store(false);
}

// Runs in a child of its own, with the given SDL audio driver: SDL starts once a process. At each
// rate a stream is asked twice (a track of one frame ends at the second), each time for no more
// than a period's worth of frames, and closes; a device that slept for a period of 4000 frames
// (more than an hour at 1 Hz) would keep it past the alarm. The microphone hands on the blocks of
// 512 frames the recorder asks for, whole, at every rate; where a block takes longer than the
// test, it is stopped and closed after a few periods, which a device recording in periods of a
// block (more than eight minutes at 1 Hz) would not let it do. The disk driver records from a
// file of counted values: a block holds them in order, none lost or twice where periods of the
// device (160 frames at 8 kHz) end within a block.
[[noreturn]] void playAndRecordEveryRate(const char *driver) {
    alarm(30);
    setenv("SDL_AUDIODRIVER", driver, 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    char counted[] = "/tmp/tov_sdl_counted_XXXXXX";
    const int file = mkstemp(counted);
    std::vector<uint16_t> values(1 << 16);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<uint16_t>(i);
    const auto size = static_cast<ssize_t>(values.size() * sizeof(uint16_t));
    if (file < 0 || write(file, values.data(), static_cast<size_t>(size)) != size) {
        std::fprintf(stderr, "no file to record from\n");
        _exit(1);
    }
    close(file);
    setenv("SDL_DISKAUDIOFILEIN", counted, 1);
    const bool counting = std::string(driver) == "disk";
    using namespace tov::host::audio;
    OutputService *output = sdlOutput();
    InputService *input = sdlInput();
    if (!output || !input) {
        std::fprintf(stderr, "SDL's %s driver did not start\n", driver);
        _exit(1);
    }
    int failures = 0;
    auto waitForTwoAsks = [](const Asked &asked) {
        while (asked.calls.load() < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    auto check = [&](const char *what, int32_t rate, const Asked &asked) {
        const int32_t period = std::max(rate * kPeriodMs / 1000, 1);
        if (asked.most.load() > period) {
            std::fprintf(stderr, "%s at %d Hz: asked for %d frames at once, a period is %d\n", what,
                         rate, asked.most.load(), period);
            ++failures;
        }
    };
    for (int32_t rate : {1, 5, 49, 50, 99, 8000, 44100, 384000}) {
        std::fprintf(stderr, "%d Hz\n", rate); // the last one shown is where a hang was
        Asked played;
        // As the Audio module opens a track's stream.
        Stream *stream = output->open({rate, 2, 4000}, render, &played);
        if (!stream) {
            std::fprintf(stderr, "no output at %d Hz: %s\n", rate, SDL_GetError());
            _exit(1);
        }
        output->setPaused(stream, false);
        waitForTwoAsks(played);
        output->close(stream);
        check("output", rate, played);

        Heard recorded;
        // As the recorder opens the microphone.
        constexpr int32_t kBlock = 512;
        InputStream *microphone = input->open({rate, 1, kBlock}, record, &recorded);
        if (!microphone || !input->start(microphone)) {
            std::fprintf(stderr, "no input at %d Hz: %s\n", rate, SDL_GetError());
            _exit(1);
        }
        if (rate >= 2 * kBlock)
            waitForTwoAsks(recorded);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * kPeriodMs));
        input->stop(microphone, true);
        input->close(microphone);
        if (recorded.calls.load() > 0 &&
            (recorded.most.load() != kBlock || recorded.fewest.load() != kBlock)) {
            std::fprintf(stderr, "input at %d Hz: blocks of %d to %d frames, not %d\n", rate,
                         recorded.fewest.load(), recorded.most.load(), kBlock);
            ++failures;
        }
        if (counting && !recorded.inOrder.load()) {
            std::fprintf(stderr, "input at %d Hz: the values recorded are not in order\n", rate);
            ++failures;
        }
    }
    unlink(counted);
    std::fflush(nullptr);
    _exit(failures == 0 ? 0 : 1);
}

TEST(SdlAudio, EveryRatePlaysAndRecordsInShortPeriodsAndClosesAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char *driver : {"dummy", "disk"}) {
        SCOPED_TRACE(driver);
        EXPECT_EXIT(playAndRecordEveryRate(driver), testing::ExitedWithCode(0), "");
    }
}

} // namespace
