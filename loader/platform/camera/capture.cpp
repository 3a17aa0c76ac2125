// The camera capture extension: one photo or video taken with the system picker's camera, handed
// back as a result the game releases, or written as a temporary-drive file named in the game's
// buffer.
#include <mutex>

#include "camera/camera.h"
#include "host/picker/picker.h"
#include "imagepicker/imagepicker.h"
#include "tov/tov_edk.h"

namespace {

using tov::camera::kCaptureExtensionId;
using W = tovWord;

// These codes are stored under the extension's id by setError and read back by
// tovCameraCaptureGetError.
enum : int32_t {
    kErrorBadArgument = 1,
    kErrorFailed = 6,
    kErrorNotSupported = 7,
    kErrorOutOfMemory = 8,
    kErrorBusy = 1002,
};

// The source value that pick receives for a camera capture.
constexpr int32_t kSourceCamera = 1;
// The prefix is followed by a 20-character time stamp, a 4-character extension and the NUL.
constexpr size_t kImageNameRoom = 25;

// A result handed to the game, linked with the others still out so that a release can be
// checked against what was handed out.
struct ResultHolder {
    // The game receives this member's address, and Release finds the holder by comparing against
    // it.
    tovCameraCaptureResult result;
    // Links holders newest first, starting from g_state.live.
    ResultHolder *next;
};

// Shared between the game's calls and the picker's buffer callback.
struct CaptureState {
    tov::imagepicker::PickWait wait; // its in-picker flag is the busy flag
    tovCameraCaptureResult *result;  // the last capture's result
    // Head of the holders not yet released. A holder leaves this list only through
    // tovCameraCaptureRelease.
    ResultHolder *live;
};
// Static storage starts zeroed, so at first there is no result and no live holder.
CaptureState g_state;
std::mutex g_resultsMutex; // guards result and live

// Records the code under kCaptureExtensionId, where tovCameraCaptureGetError reads it.
void setError(int32_t code) {
    tovEdkErrorSet(kCaptureExtensionId, code, 1);
}

// What the picker offers and encodes for a format.
struct Media {
    uint32_t offered; // kMedia... mask
    int32_t wanted;   // MediaType
};
// Any format other than the three image formats maps to movies.
Media mediaFor(int32_t format) {
    using namespace tov::imagepicker;
    switch (format) {
    case TOV_CAMERA_CAPTURE_JPG:
        return {kMediaImages, kTypeJpeg};
    case TOV_CAMERA_CAPTURE_PNG:
        return {kMediaImages, kTypePng};
    case TOV_CAMERA_CAPTURE_BMP:
        return {kMediaImages, kTypeBmp};
    default:
        return {kMediaMovies, kTypeMovie};
    }
}

// Chooses the picker media bit and the file-name room. Only JPG and PNG count as images here; BMP
// is refused earlier by tovCameraCaptureIsFormatSupported.
bool isImage(int32_t format) {
    return format == TOV_CAMERA_CAPTURE_JPG || format == TOV_CAMERA_CAPTURE_PNG;
}

// The twelve unused word arguments give the shape that tovEdkThreadRunOnOS calls. The answer is
// the picker's media mask for the camera.
W availableTypesReal(W, W, W, W, W, W, W, W, W, W, W, W) {
    return tov::host::imagePicker().availableMediaTypes(tov::host::PickerSource::Camera);
}

// Answers 1 or 0 for whether the picker offers a camera source.
W cameraSourceReal(W, W, W, W, W, W, W, W, W, W, W, W) {
    return tov::host::imagePicker().sourceAvailable(tov::host::PickerSource::Camera) ? 1 : 0;
}

// The picker's buffer output: a copy of the media becomes the current result.
tovResult createCameraCaptureResult(const uint8_t *data, size_t size, int32_t type) {
    // The result records its size as int32_t, so larger media cannot be described.
    if (size > INT32_MAX) {
        setError(kErrorOutOfMemory);
        return TOV_RESULT_ERROR;
    }
    auto *holder = static_cast<ResultHolder *>(tovEdkMallocOS(sizeof(ResultHolder), 0));
    // A zero-byte capture still gets a one-byte block, so the result's data is non-null and
    // Release accepts it.
    void *copy = tovEdkMallocOS(size ? size : 1, 0);
    if (!holder || !copy) {
        tovEdkFreeOS(holder);
        tovEdkFreeOS(copy);
        setError(kErrorOutOfMemory);
        return TOV_RESULT_ERROR;
    }
    QaMemcpy(copy, data, size);
    // Any picker type other than JPEG or PNG is reported as video.
    const int32_t format = type == tov::imagepicker::kTypeJpeg  ? TOV_CAMERA_CAPTURE_JPG
                           : type == tov::imagepicker::kTypePng ? TOV_CAMERA_CAPTURE_PNG
                                                                : TOV_CAMERA_CAPTURE_VIDEO;
    holder->result = tovCameraCaptureResult{format, copy, static_cast<int32_t>(size)};
    // The lock covers the list link and the current-result pointer, which ToBuffer and Release
    // also read under it.
    std::lock_guard<std::mutex> lock(g_resultsMutex);
    holder->next = g_state.live;
    g_state.live = holder;
    // The newest holder becomes the result that ToBuffer returns.
    g_state.result = &holder->result;
    return TOV_RESULT_SUCCESS;
}

// One capture with the picker; the caller has set the busy flag. Answers the outcome.
int32_t capture(int32_t format, bool toFile, char *pathBuffer, size_t pathLength) {
    const Media media = mediaFor(format);
    // Tags the shared wait with this extension's id before the picker runs.
    g_state.wait.deviceId = kCaptureExtensionId;
    // pick's outcome is returned unchanged, and callers treat 1 as success. On the buffer path
    // pick receives createCameraCaptureResult as its callback.
    return tov::imagepicker::pick(g_state.wait, kSourceCamera, media.offered, media.wanted, toFile,
                                  pathBuffer, pathLength, createCameraCaptureResult, nullptr);
}

} // namespace

extern "C" int32_t tovCameraCaptureInit() noexcept {
    // Runs the camera-source check on the OS thread. When there is no camera it sets error 7 and
    // returns 1, the failure value.
    if (tovEdkThreadRunOnOS(reinterpret_cast<void *>(cameraSourceReal), 0) == 0) {
        setError(kErrorNotSupported);
        return 1;
    }
    return 0;
}

extern "C" void tovCameraCaptureTerminate() noexcept {}

// No error text is offered, so callers get null.
extern "C" const char *tovCameraCaptureGetErrorString() noexcept {
    return nullptr;
}

extern "C" int32_t tovCameraCaptureGetError() noexcept {
    return tovEdkErrorGet(kCaptureExtensionId);
}

// BMP is refused without asking the picker. Other formats are supported when the camera's media
// mask has the image bit for JPG or PNG, or the movie bit for anything else.
extern "C" int32_t tovCameraCaptureIsFormatSupported(int32_t format) noexcept {
    if (format == TOV_CAMERA_CAPTURE_BMP)
        return 0;
    const auto available =
        static_cast<uint32_t>(tovEdkThreadRunOnOS(reinterpret_cast<void *>(availableTypesReal), 0));
    const uint32_t wanted =
        isImage(format) ? tov::host::kPickerMediaImage : tov::host::kPickerMediaMovie;
    return (available & wanted) ? 1 : 0;
}

extern "C" tovResult tovCameraCaptureToFile(char *pathBuffer, int32_t length,
                                            int32_t format) noexcept {
    // These checks run before the busy flag is taken, so a refused call leaves a capture in
    // progress undisturbed.
    if (!pathBuffer || length <= 0 || !tovCameraCaptureIsFormatSupported(format)) {
        setError(kErrorBadArgument);
        return TOV_RESULT_ERROR;
    }
    const char *prefix = tovEdkIPhoneGetTempPathPrefix();
    if (!prefix) {
        setError(kErrorFailed);
        return TOV_RESULT_ERROR;
    }
    const size_t prefixLength = QaStrlen(prefix);
    const auto room = static_cast<size_t>(length);
    // An image needs room for the prefix plus 25 name bytes, so a 40-byte prefix needs a length of
    // at least 65. A video needs only one byte more than the prefix.
    if (isImage(format) ? room < prefixLength + kImageNameRoom : room <= prefixLength) {
        setError(kErrorBadArgument);
        return TOV_RESULT_ERROR;
    }
    // exchange tests and sets the flag in one step, so of two concurrent calls only one starts a
    // capture and the other gets error 1002.
    if (g_state.wait.inPicker.exchange(1)) {
        setError(kErrorBusy);
        return TOV_RESULT_ERROR;
    }
    // The whole buffer length is passed as the room for the path.
    return capture(format, true, pathBuffer, room) == 1 ? TOV_RESULT_SUCCESS : TOV_RESULT_ERROR;
}

extern "C" tovCameraCaptureResult *tovCameraCaptureToBuffer(int32_t format) noexcept {
    if (!tovCameraCaptureIsFormatSupported(format)) {
        setError(kErrorBadArgument);
        return nullptr;
    }
    if (g_state.wait.inPicker.exchange(1)) {
        setError(kErrorBusy);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(g_resultsMutex);
        // The result is cleared first so that a capture whose callback never runs cannot return an
        // earlier result.
        g_state.result = nullptr;
    }
    const int32_t outcome = capture(format, false, nullptr, 0);
    std::lock_guard<std::mutex> lock(g_resultsMutex);
    // The result is read under the lock because the callback sets it under the same lock.
    return outcome == 1 ? g_state.result : nullptr;
}

extern "C" tovResult tovCameraCaptureRelease(tovCameraCaptureResult *result) noexcept {
    ResultHolder *holder = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_resultsMutex);
        // Walking by link pointer unlinks the head and later holders the same way. A null result
        // skips the walk.
        for (ResultHolder **link = &g_state.live; result && *link; link = &(*link)->next) {
            if (&(*link)->result == result && result->data) {
                holder = *link;
                *link = holder->next;
                break;
            }
        }
        // The current result is forgotten too, so ToBuffer cannot later return freed memory.
        if (holder && g_state.result == result)
            g_state.result = nullptr;
    }
    // Null, without data, already released or never handed out.
    if (!holder) {
        setError(kErrorBadArgument);
        return TOV_RESULT_ERROR;
    }
    // The blocks are freed after the lock is dropped, when the holder can no longer be reached
    // from the list.
    tovEdkFreeOS(holder->result.data);
    tovEdkFreeOS(holder);
    return TOV_RESULT_SUCCESS;
}

extern "C" void tovCameraCaptureRegisterExt() noexcept {
    // The table order fixes each entry's position, while init and terminate are passed separately.
    const tovWord table[TOV_CAMERA_CAPTURE_ENTRY_COUNT] = {
        reinterpret_cast<tovWord>(tovCameraCaptureGetErrorString),
        reinterpret_cast<tovWord>(tovCameraCaptureGetError),
        reinterpret_cast<tovWord>(tovCameraCaptureIsFormatSupported),
        reinterpret_cast<tovWord>(tovCameraCaptureToFile),
        reinterpret_cast<tovWord>(tovCameraCaptureToBuffer),
        reinterpret_cast<tovWord>(tovCameraCaptureRelease),
    };
    const uint32_t flags[TOV_CAMERA_CAPTURE_ENTRY_COUNT] = {};
    // The size is given in bytes of the table, and the flags are all zero.
    tovExtRegister("tovCameraCapture", table, static_cast<int32_t>(sizeof table), flags,
                   tovCameraCaptureInit, tovCameraCaptureTerminate, 0);
}
