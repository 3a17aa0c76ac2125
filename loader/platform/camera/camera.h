// The camera extensions: "tovCamera" streams the camera's preview frames to the game through
// callbacks, converted to 16-bit RGB 5:6:5 unless the game asks for the camera's own pixels;
// "tovCameraCapture" takes one photo or video with the system picker's camera.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qa/qa.h"
#include "tov/tov_camera.h"

namespace tov::camera {

inline constexpr uint32_t kExtensionId = tov::qa::djb2Lower("tovCamera");
inline constexpr uint32_t kCaptureExtensionId = tov::qa::djb2Lower("tovCameraCapture");

// Converts width x height pixels of a source type (4099, 1093, 4097 or 4098) into 16-bit
// RGB 5:6:5 pixels, rows of dstPitch bytes. source holds sourceBytes bytes; sourcePitch is the
// bytes of a source row for the packed types (negative for 1093: rows stored bottom-up as
// B, G, R) and ignored by the planar ones. False, with nothing written, for another type, a
// size of 0 or less, or a source or destination too small for the frame.
bool convertToRgb565(int32_t sourceType, const uint8_t *source, size_t sourceBytes,
                     int32_t sourcePitch, int32_t width, int32_t height, uint8_t *destination,
                     size_t destinationBytes, int32_t dstPitch) noexcept;

} // namespace tov::camera

extern "C" {

void tovCameraRegisterExt() noexcept;
int32_t tovCameraInit() noexcept;
void tovCameraTerminate() noexcept;

tovResult tovCameraRegister(int32_t callbackId, void *function, void *userData) noexcept;
tovResult tovCameraUnRegister(int32_t callbackId, void *function) noexcept;
const char *tovCameraGetErrorString() noexcept;
int32_t tovCameraGetError() noexcept;
int32_t tovCameraGetInt(int32_t property) noexcept;
tovResult tovCameraSetInt(int32_t property, int32_t value) noexcept;
int32_t tovCameraIsFormatSupported(int32_t type) noexcept;
tovResult tovCameraStart(uint32_t sizeHint, int32_t type, int32_t qualityHint) noexcept;
tovResult tovCameraStop() noexcept;

void tovCameraCaptureRegisterExt() noexcept;
int32_t tovCameraCaptureInit() noexcept;
void tovCameraCaptureTerminate() noexcept;

const char *tovCameraCaptureGetErrorString() noexcept;
int32_t tovCameraCaptureGetError() noexcept;
int32_t tovCameraCaptureIsFormatSupported(int32_t format) noexcept;
tovResult tovCameraCaptureToFile(char *pathBuffer, int32_t length, int32_t format) noexcept;
tovCameraCaptureResult *tovCameraCaptureToBuffer(int32_t format) noexcept;
tovResult tovCameraCaptureRelease(tovCameraCaptureResult *result) noexcept;

} // extern "C"
