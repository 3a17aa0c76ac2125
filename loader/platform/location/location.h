// The Location extension: position, course and speed from the host's location manager, the
// latest fix kept for the game and announced through callback 0.
#pragma once

#include <cstdint>

#include "qa/qa.h"
#include "tov/tov_location.h"

extern "C" {

// Registers the table under "tovLocation" and "Location".
void tovLocationRegisterExt() noexcept;

int32_t tovLocationInit() noexcept;
void tovLocationTerminate() noexcept;

tovResult tovLocationRegister(int32_t callbackId, void *function, void *userData) noexcept;
tovResult tovLocationUnRegister(int32_t callbackId, void *function) noexcept;
const char *tovLocationGetErrorString() noexcept;
int32_t tovLocationGetError() noexcept;
tovResult tovLocationStart() noexcept;
tovResult tovLocationStop() noexcept;
tovResult tovLocationGet(tovLocationData *record) noexcept;
int32_t tovLocationGetInt(int32_t property) noexcept;
tovResult tovLocationGetGPSData(void *record) noexcept;
tovResult tovLocationGetCourse(tovLocationCourseData *record) noexcept;

} // extern "C"

namespace tov::location {

inline constexpr uint32_t kExtensionId = tov::qa::djb2Lower("tovLocation");

// For the Compass extension, on the UI thread: whether the manager can report headings, and
// heading updates on (every change reported) or off. Start and stop need the extension
// initialised; they do nothing otherwise.
bool headingAvailable() noexcept;
void startHeading() noexcept;
void stopHeading() noexcept;

} // namespace tov::location
