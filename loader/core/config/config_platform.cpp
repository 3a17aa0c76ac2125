// The display scale factor and the screen size in pixels, from the host's screen information
// and the TOV/IOSDispScaleFactor setting ("native", "auto" or a percentage).
#include "config/config.h"

#include "device/device.h"
#include "host/screen/screen.h"
#include "qa/qa.h"

namespace {

constexpr double kAutoScale = 3.0;
constexpr double kAutoMinNativeScale = 2.1;

// Truncates toward zero and saturates at the 32-bit range, so that no scale factor, however
// large, makes the conversion undefined.
int32_t toPixels(double value) {
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The device surface before the scale factor applies to it: the main screen in points.
void deviceSurfaceSize(const tov::host::ScreenInfo &screen, double &width, double &height) {
    width = screen.widthPoints;
    height = screen.heightPoints;
}

} // namespace

extern "C" int32_t tovConfigGetScreenSize_platform(int32_t *width, int32_t *height) noexcept {
    const tov::host::ScreenInfo screen = tov::host::mainScreen();
    double scale = screen.scale;

    const char *factor =
        tov::config::findText(tov::config::settingHash("TOV", "IOSDispScaleFactor"));
    if (!factor)
        factor = "100";

    int32_t percent = 0;
    if (QaStrcmpi(factor, "native") == 0 && screen.hasNativeScale) {
        scale = screen.nativeScale;
    } else if (QaStrcmpi(factor, "auto") == 0) {
        bool phone =
            screen.idiom == tov::host::Idiom::Phone || screen.idiom == tov::host::Idiom::None;
        bool tallPhone = screen.heightPoints == 736.0 || screen.heightPoints == 667.0;
        if (phone && screen.hasNativeScale && tallPhone && screen.nativeScale > kAutoMinNativeScale)
            scale = kAutoScale;
    } else if (tovConfigGetIntFromString(factor, &percent) == 0 && percent != 0) {
        scale = percent / 100.0;
    }

    // Once a scale above 1 is seen the device stays high-resolution for the run.
    g_tovDeviceGlobals.displayScale.store(scale);
    if (scale > 1.0)
        g_tovDeviceGlobals.highResolution.store(1);

    double surfaceWidth = 0, surfaceHeight = 0;
    deviceSurfaceSize(screen, surfaceWidth, surfaceHeight);
    int32_t w = toPixels(surfaceWidth * scale);
    int32_t h = toPixels(surfaceHeight * scale);
    if (width)
        *width = w;
    if (height)
        *height = h;
    return static_cast<int32_t>(static_cast<uint32_t>(w) * static_cast<uint32_t>(h));
}
