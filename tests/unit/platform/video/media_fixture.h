// Shared by the video and splash tests: the core runtime with a UI thread, Config, File (rom://
// in a temporary directory), a small headless screen with its Surface, and Video; tiny JPEG
// images encoded in the test.
#pragma once

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "config/config.h"
#include "file/file.h"
#include "host/present/present.h"
#include "host/screen/screen.h"
#include "pixel/pixel.h"
#include "surface/surface.h"
#include "tov/tov_device.h"
#include "unit/core/thread/runtime_fixture.h"
#include "unit/photo_maker.h"
#include "video/video.h"

namespace tovtest {

struct Colour {
    uint8_t r, g, b;
};

// A baseline JFIF image; colourAt(x, y) gives each pixel.
template <typename F> std::vector<uint8_t> makeJpeg(int width, int height, F colourAt) {
    const std::string bytes = jpegBytes(
        width, height, 3, false,
        [&](int32_t y, Rgba *row) {
            for (int x = 0; x < width; ++x) {
                const Colour c = colourAt(x, y);
                row[x] = {c.r, c.g, c.b, 255};
            }
        },
        98);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline std::vector<uint8_t> solidJpeg(int width, int height, Colour c) {
    return makeJpeg(width, height, [c](int, int) { return c; });
}

// A screen of width x height points at scale 1.
class SmallScreen final : public tov::host::ScreenProvider {
  public:
    tov::host::ScreenInfo mainScreen() const noexcept override {
        return {1.0, false, 1.0, tov::host::Idiom::Phone, width, height};
    }
    double width = 64;
    double height = 48;
};

inline bool near(uint8_t a, uint8_t b) {
    return (a > b ? a - b : b - a) <= 12;
}
inline bool near(Colour a, Colour b) {
    return near(a.r, b.r) && near(a.g, b.g) && near(a.b, b.b);
}

class MediaRuntime : public CoreRuntime {
  protected:
    void SetUp() override {
        tov::host::present::headless::reset();
        tov::host::setScreenProvider(&screen_);
        CoreRuntime::SetUp();
        char pattern[] = "/tmp/tov-media-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::filesystem::create_directory(root_ + "/rom");
        ASSERT_EQ(tovDeviceInit(TOV_MODULE_CONFIG | TOV_MODULE_FILE | TOV_MODULE_TIMER),
                  TOV_RESULT_SUCCESS);
        tovFileSetDrivePrefix("rom://", (root_ + "/rom").c_str());
        stopped() = 0;
    }
    void TearDown() override {
        tovDeviceTerminate(TOV_MODULE_VIDEO | TOV_MODULE_AUDIO | TOV_MODULE_SURFACE);
        CoreRuntime::TearDown();
        tov::audio::media().busy.store(0);
        tov::host::setScreenProvider(nullptr);
        tov::host::present::headless::reset();
        std::filesystem::remove_all(root_);
    }

    // How many times the video's stopped callback (onStopped, when registered) has run.
    static int32_t &stopped() {
        static int32_t count;
        return count;
    }
    static int32_t onStopped(void *, void *) {
        ++stopped();
        return 0;
    }

    // Surface and Video (and Audio) on a screen of width x height, after the settings are made.
    void startMedia(double width = 64, double height = 48) {
        screen_.width = width;
        screen_.height = height;
        ASSERT_EQ(tovDeviceInit(TOV_MODULE_SURFACE | TOV_MODULE_AUDIO | TOV_MODULE_VIDEO),
                  TOV_RESULT_SUCCESS);
    }

    static void setting(const char *key, const std::string &value) {
        ASSERT_EQ(tovConfigSetString("TOV", key, value.c_str(), 1), 0);
    }

    void put(const std::string &name, const std::vector<uint8_t> &bytes) {
        std::ofstream(root_ + "/rom/" + name, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // The game surface's pixel as 8-bit components.
    static Colour surfacePixel(uint32_t x, uint32_t y) {
        const tovSurfaceInfo &s = g_tovSurfaceGlobals.game;
        const uint32_t bytes = TOV_SURFACE_PIXEL_BYTES(s.pixelType);
        uint32_t value = 0;
        std::memcpy(&value, static_cast<uint8_t *>(s.pixels) + y * s.pitch + x * bytes, bytes);
        Colour c{};
        tovCopyupGetRGB(s.pixelType, value, &c.r, &c.g, &c.b);
        return c;
    }
    // The pixel of the frame the layer shows last.
    static Colour shownPixel(uint32_t x, uint32_t y) {
        const uint32_t v = tov::host::present::headless::lastFramePixel(x, y);
        return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                static_cast<uint8_t>(v)};
    }

    // Yields (running queued callbacks) until done() holds; false after five seconds.
    template <typename F> static bool yieldUntil(F done) {
        for (int i = 0; i < 500; ++i) {
            if (done())
                return true;
            tovDeviceYield(10);
        }
        return done();
    }

    static int32_t takeError(uint32_t id) {
        tovErrorSlot &slot = tovDeviceGetTLSRecord()->errors[id];
        const int32_t code = slot.code;
        slot = {};
        return code;
    }

    SmallScreen screen_;
    std::string root_;
    UiThread ui_;
};

} // namespace tovtest
