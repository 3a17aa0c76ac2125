// The Compass extension: the magnetic heading and the raw magnetometer values from the Location
// extension's location manager, turned with the screen like the accelerometer.
#pragma once

#include <cstdint>

#include "qa/qa.h"
#include "tov/tov_compass.h"
#include "tov/tov_types.h"

extern "C" {

// Registers the table under "tovCompass" and "Compass".
void tovCompassRegisterExt() noexcept;

// Fails (1) when the Location extension can't start or the device reports no headings.
int32_t tovCompassInit() noexcept;
void tovCompassTerminate() noexcept;

tovResult tovCompassStart() noexcept;
void tovCompassStop() noexcept;
int32_t tovCompassGet() noexcept;
tovResult tovCompassGetHeading(tovCompassHeading *heading) noexcept;

// Every heading update of the location manager, on the UI thread: the raw values and the
// magnetic heading in degrees, truncated.
void tovCompassSetValues(int32_t x, int32_t y, int32_t z, int32_t heading) noexcept;

} // extern "C"

namespace tov::compass {

inline constexpr uint32_t kExtensionId = tov::qa::djb2Lower("tovCompass");

} // namespace tov::compass
