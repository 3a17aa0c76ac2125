// The image picker extension and the picker run it shares with camera capture: the system
// picker shown on the UI thread while the calling loader thread waits, and the chosen media
// turned into buffers or files on the loader thread afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "qa/qa.h"
#include "tov/tov_imagepicker.h"

namespace tov::imagepicker {

inline constexpr uint32_t kExtensionId = tov::qa::djb2Lower("tovImagePicker");

// Media types the picker run deals in.
enum MediaType : int32_t {
    kTypeImage = 1, // any image (what the picker offers)
    kTypeJpeg = 2,
    kTypePng = 3,
    kTypeBmp = 4,
    kTypeMovie = 5,
};
// Media-type masks of a picker run (the host's kinds).
enum : uint32_t { kMediaImages = 1, kMediaMovies = 2 };

// Output functions: data copied by the callee; a path handed over to the callee, which frees it
// (tovEdkFreeOS) whatever the result. Both answer 0 on success.
using BufferOutputFn = tovResult (*)(const uint8_t *data, size_t size, int32_t type);
using FileOutputFn = tovResult (*)(char *path, int32_t type);

// What a caller of the picker run waits on: the in-picker (or busy) flag and the outcome are
// written by the UI thread and polled by the loader thread. An error the UI thread reports
// (the user cancelled) is kept here and recorded on the loader thread in the caller's slot.
struct PickWait {
    std::atomic<uint8_t> inPicker;
    std::atomic<int32_t> outcome;
    std::atomic<int32_t> pendingError;
    uint32_t deviceId; // the calling extension's group and error slot
};

// One pick, on the loader thread: sets the in-picker flag and the outcome -1, runs the picker on
// the UI thread, sleeps in steps of 100 ms while it is up, applies the chosen media and answers
// the outcome (1 picked, 0 cancelled, -1 failed). When the application quits meanwhile the
// picker is taken down, or the chosen photo's conversion ended, and the outcome is -1 without an
// error. The caller has checked the flag is clear.
int32_t pick(PickWait &wait, int32_t source, uint32_t mediaTypes, int32_t wantedType, bool toFile,
             char *pathBuffer, size_t pathLength, BufferOutputFn bufferOutput,
             FileOutputFn fileOutput) noexcept;

// The anchor rectangle of the popover in device coordinates, from the game's rectangle (x or
// y -1: default), the game surface's and the device surface's sizes and the applied
// orientation (0 to 3).
struct Rect {
    int32_t x, y, width, height;
};
Rect popoverAnchor(Rect game, int32_t gameWidth, int32_t gameHeight, int32_t deviceWidth,
                   int32_t deviceHeight, int32_t orientation) noexcept;

// The game's anchor rectangle for the next popover.
void setPopoverRequest(Rect anchor) noexcept;

// A Surface property (0 and 1 the game surface's size, 4 and 5 the device surface's, 11 the
// applied orientation). The Surface module answers when it is in the program; tests may install
// their own reader (null restores the default).
int32_t surfaceProperty(int32_t property) noexcept;
void setSurfacePropertyReader(int32_t (*reader)(int32_t property)) noexcept;

// The clock the file names are taken from; tests may fix it (null: the real clock).
void setClockForTest(time_t (*clock)()) noexcept;

// What imageFileName gives.
enum class ImageName : uint8_t {
    Named,   // in the buffer, and nothing has it
    TooLong, // the first name nothing has does not fit the buffer
    Taken,   // entries have every name of that second
    Failed,  // (a photo being written under the name) the write failed
};

// The names a photo of one second may take: the plain one and "_2" to "_99".
inline constexpr int32_t kNamesOfASecond = 99;

// Writes the temporary-drive file name of a picked image into buffer: the prefix,
// "camimage" and the local time as day, month, two-digit year, hours, minutes, seconds, and
// ".jpg" or ".png". Anything at a name takes it, a file, a directory or any other entry (a
// link that leads nowhere included), and is never written over or through: "_2" to "_99" go
// before the extension while entries have the names before.
ImageName imageFileName(char *buffer, size_t size, const char *prefix, bool jpeg) noexcept;

// What writeNewFile did.
enum class NewFile : uint8_t {
    Written, // the file is at path, whole
    Taken,   // something is at path, and stays as it is
    Failed,  // nothing was written; the File module's error tells why
};

// Writes size bytes as a new file at path. On a drive of native files the file takes the name
// only once it is whole and never in place of anything there, a link included, which is neither
// written through nor removed: another program may have made it since the name was looked at.
// A drive without native files is written as writeWholeFile does.
NewFile writeNewFile(const char *path, const void *data, size_t size) noexcept;

// Writes size bytes as the file at path through the File module. A write that fails leaves no
// file there, not even one cut short; the File module's error tells why it failed.
bool writeWholeFile(const char *path, const void *data, size_t size) noexcept;

} // namespace tov::imagepicker

extern "C" {

void tovImagePickerRegisterExt() noexcept;
int32_t tovImagePickerInit() noexcept;
void tovImagePickerTerminate() noexcept;

const char *tovImagePickerGetErrorString() noexcept;
int32_t tovImagePickerGetError() noexcept;
int32_t tovImagePickerToFilePath(int32_t format, int32_t spare, int32_t x, int32_t y, int32_t width,
                                 int32_t height, void *callback) noexcept;
int32_t tovImagePickerToBuffer(int32_t format, int32_t spare, int32_t x, int32_t y, int32_t width,
                               int32_t height, void *callback) noexcept;
int32_t tovImagePickerGetCount() noexcept;
tovImagePickerResult *tovImagePickerGetIndex(int32_t index) noexcept;
int32_t tovImagePickerReset() noexcept;
tovResult tovImagePickerSaveToGallery(tovImagePickerResult *result, void *callback) noexcept;

// The picker run, on the UI thread (through tovEdkThreadRunOnOS, the caller waiting). Arguments:
// source (0 library, 1 camera), device id (the calling extension), allow editing, media types
// (kMedia... mask), wanted image type (MediaType), to file, the caller's PickWait (in-picker
// flag, outcome and pending error), a word not used, the caller's path buffer and its length
// (camera capture only), the buffer output function and the file output function (or null). Answers
// 0 when the picker is shown.
tovWord tovIOSImagePicker_real(tovWord source, tovWord deviceId, tovWord allowEditing,
                               tovWord mediaTypes, tovWord wantedType, tovWord toFile, tovWord wait,
                               tovWord unused, tovWord pathBuffer, tovWord pathLength,
                               tovWord bufferOutput, tovWord fileOutput) noexcept;

// On the loader thread once the picker is gone: turns the chosen media into output.
void tovImagePickerApplySelectedMedia() noexcept;

} // extern "C"
