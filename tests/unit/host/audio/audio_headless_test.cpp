// The headless output, which every run without a sound device plays through: the rates a
// stream may have, and its clock, which plays each stream in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "host/audio/audio.h"

namespace {

using namespace tov::host::audio;

void tone(void *, int16_t *out, int32_t frames) {
    std::fill(out, out + frames * 2, int16_t{1000});
}

TEST(HeadlessOutput, RatesOutsideWhatAudioUsesAreRefusedAtOpen) {
    struct Case {
        int32_t rate;
        bool opens;
    } cases[] = {{INT_MIN, false},   {0, false},      {1, true},       {50, true},
                 {44100, true},      {384000, true},  {384001, false}, {100000000, false},
                 {214748365, false}, {INT_MAX, false}};
    for (const Case &c : cases) {
        Stream *stream = headless::service().open({c.rate, 2, 512}, tone, nullptr);
        EXPECT_EQ(stream != nullptr, c.opens) << c.rate;
        if (stream)
            headless::service().close(stream);
    }
}

// Below 100 Hz a stream gets a frame every few blocks of the clock, and at the highest rate what
// the clock renders is not kept: no one reads it back in a run. The clock plays every stream on
// (however far a busy machine makes it lag: the limit on the wait only bounds a hang), and never
// ahead of real time.
TEST(HeadlessOutput, TheClockPlaysEveryRateInRealTimeAndKeepsNothing) {
    const int32_t rates[] = {5, 50, 99, 384000};
    std::vector<Stream *> opened;
    for (int32_t rate : rates) {
        opened.push_back(headless::service().open({rate, 2, 512}, tone, nullptr));
        ASSERT_NE(opened.back(), nullptr) << rate;
        headless::service().setPaused(opened.back(), false);
    }
    auto rendered = [](Stream *stream) {
        for (const headless::StreamInfo &each : headless::streams())
            if (each.stream == stream)
                return each.framesRendered;
        return uint64_t{0};
    };
    // 300 ms of each.
    auto played = [&] {
        for (size_t i = 0; i < opened.size(); ++i)
            if (rendered(opened[i]) < static_cast<uint64_t>(rates[i]) * 300 / 1000)
                return false;
        return true;
    };
    // Looked at between runs of the clock, which renders with no one else reading the streams.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 400 && !played(); ++i) {
        headless::startClock();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        headless::stopClock();
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_TRUE(played());
    for (size_t i = 0; i < opened.size(); ++i) {
        EXPECT_LE(rendered(opened[i]), static_cast<uint64_t>(rates[i]) * ms / 1000 + 1) << rates[i];
        EXPECT_TRUE(headless::recorded(opened[i]).empty()) << rates[i];
        headless::service().close(opened[i]);
    }
}

} // namespace
