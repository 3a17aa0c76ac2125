// The camera extension: a capture session on the UI thread whose delegate receives the frames
// on the session's capture thread, writes them into the extension's frame buffer (converted to
// 16-bit RGB 5:6:5 unless the game asked for the camera's own pixels) and raises callback 1
// with the live frame record.
//
// The frame record and its buffer are handed to the game from queueing callback 1 until every
// registered thread's callback has returned or the event was dropped (the event's completion,
// which runs once either way). While they are handed out, arriving frames are dropped rather
// than written over or reallocated under the game's reader.
#include "camera/camera.h"

#include <atomic>
#include <new>

#include "device/device.h"
#include "device/device_facts.h"
#include "host/camera/camera.h"
#include "host/runloop/runloop.h"
#include "imagepicker/imagepicker.h"
#include "tov/tov_edk.h"

namespace {

using tov::camera::kExtensionId;
using W = tovWord;
namespace hc = tov::host::camera;

enum : int32_t {
    kErrorBadArgument = 1,
    kErrorFailed = 6,
    kErrorNotSupported = 7,
    kErrorStartRefused = 1001,
    kErrorBusy = 1002,
};

constexpr int32_t kCallbackCount = TOV_CAMERA_CALLBACK_COUNT;
constexpr int32_t kMaxFramesPerSecond = 20;
constexpr int32_t kSurfaceOrientation = 11;
constexpr int32_t kLargestSide = 1 << 14;
// Native types tried, in order, for the default pixel type.
constexpr int32_t kFormats[] = {TOV_CAMERA_PIXEL_BGRA8888, TOV_CAMERA_PIXEL_RGB888,
                                TOV_CAMERA_PIXEL_NV21, TOV_CAMERA_PIXEL_YUV420P};

class tovCameraDelegate final : public hc::SessionDelegate {
  public:
    tovCameraDelegate(uint64_t generation, bool convert)
        : m_Generation(generation), m_Convert(convert) {}
    void frameArrived(hc::PixelBuffer &buffer) noexcept override;
    void sessionNotice(hc::Notice notice) noexcept override;

    hc::Session *m_Session = nullptr;
    std::atomic<bool> m_Terminating{false};
    const uint64_t m_Generation; // which start made it
    const bool m_Convert;

  private:
    void failFromCaptureThread() noexcept;
    bool writeFrame(hc::PixelBuffer &buffer) noexcept;
};

// The extension's state. Static, so that the frame record queued events point at never goes.
struct CameraState {
    // Written on the capture thread only while not handed out; freed on the UI or loader thread
    // only while no session delivers.
    tovCameraFrameData frame;
    std::atomic<uint8_t> frameHandedOut;
    std::atomic<int32_t> status;
    std::atomic<int32_t> cameraType;
    std::atomic<int32_t> qualityHint;
    bool convert;       // the game thread's choice for the next session
    int32_t nativeType; // the camera-side type converted from
    // UI thread only.
    tovCameraDelegate *delegate;
    uint64_t generation;
};
CameraState g_state;

void setError(int32_t code) {
    tovEdkErrorSet(kExtensionId, code, 1);
}

// ---- The frame buffer.

void releaseFrame() {
    tovCameraFrameData &frame = g_state.frame;
    void *data = frame.data;
    frame = tovCameraFrameData{};
    tovEdkFreeOS(data);
}

// Whether the capture thread may write the frame.
bool frameFree() {
    return !g_state.frameHandedOut.load(std::memory_order_acquire);
}

// Frees the frame buffer unless a queued event still hands it to the game; then it stays for
// the next session, which reuses or replaces it.
void releaseFrameIfFree() {
    if (frameFree())
        releaseFrame();
}

void frameDelivered(uint32_t, int32_t, void *, void *, int32_t, void *) {
    g_state.frameHandedOut.store(0, std::memory_order_release);
}

int32_t sourceTypeOf(uint32_t pixelFormat) {
    return pixelFormat == hc::kFormatBgra ? TOV_CAMERA_PIXEL_BGRA8888 : 0;
}

// ---- The session, on the UI thread.

void releaseDelegate(tovCameraDelegate *delegate) {
    hc::CameraService &service = hc::cameraService();
    delegate->m_Terminating.store(true);
    service.stopRunning(delegate->m_Session);
    service.close(delegate->m_Session);
    if (g_state.delegate == delegate)
        g_state.delegate = nullptr;
    delete delegate;
}

W stopReal(W, W, W, W, W, W, W, W, W, W, W, W) {
    if (tovCameraDelegate *delegate = g_state.delegate)
        releaseDelegate(delegate);
    releaseFrameIfFree();
    return 0;
}

// Answers 0, or the error code of a failed set-up.
W startReal(W sizeHint, W cameraType, W convert, W, W, W, W, W, W, W, W, W) {
    // A session whose frames failed may still wait for its stop.
    if (tovCameraDelegate *stale = g_state.delegate)
        releaseDelegate(stale);
    hc::CameraService &service = hc::cameraService();
    const auto position =
        cameraType == TOV_CAMERA_TYPE_FRONT ? hc::Position::Front : hc::Position::Back;
    if (!service.hasDevice(position))
        return kErrorFailed;
    auto *delegate = new (std::nothrow) tovCameraDelegate(++g_state.generation, convert != 0);
    if (!delegate)
        return kErrorFailed;
    const hc::SessionConfig config{
        position, static_cast<uint32_t>(sizeHint) <= 1 ? hc::Preset::Low : hc::Preset::Medium,
        hc::kFormatBgra, kMaxFramesPerSecond};
    delegate->m_Session = service.open(config, delegate);
    if (!delegate->m_Session) {
        delete delegate;
        return kErrorFailed;
    }
    g_state.delegate = delegate;
    g_state.status.store(TOV_CAMERA_STATUS_RUNNING);
    if (!service.startRunning(delegate->m_Session)) {
        releaseDelegate(delegate);
        return kErrorFailed;
    }
    return 0;
}

W hasCameraReal(W, W, W, W, W, W, W, W, W, W, W, W) {
    return hc::cameraService().hasVideoDevice() ? 1 : 0;
}

// A stop asked for by the capture thread, which cannot wait for the UI thread: the session it
// belongs to is stopped unless another start has replaced it meanwhile.
void stopAfterFailure(void *context) {
    const auto generation = reinterpret_cast<uintptr_t>(context);
    tovCameraDelegate *delegate = g_state.delegate;
    if (!delegate || delegate->m_Generation != generation)
        return;
    releaseDelegate(delegate);
    releaseFrameIfFree();
    tovEdkCallbacksEnqueue(kExtensionId, TOV_CAMERA_CALLBACK_STOPPED, nullptr, 0, nullptr, 0,
                           nullptr, nullptr);
}

void tovCameraDelegate::sessionNotice(hc::Notice notice) noexcept {
    // Runtime errors, starts and ends of interruptions need nothing; a session that stopped by
    // itself (or was interrupted) lets its delegate go, the status staying as it is.
    if (notice != hc::Notice::DidStopRunning && notice != hc::Notice::WasInterrupted)
        return;
    if (g_state.delegate == this)
        releaseDelegate(this);
}

// ---- Frames, on the capture thread.

void tovCameraDelegate::failFromCaptureThread() noexcept {
    m_Terminating.store(true);
    g_state.status.store(TOV_CAMERA_STATUS_FAILED);
    // Stopping waits for this frame to finish, so it cannot be done from here.
    tov::host::runloop::post(stopAfterFailure, reinterpret_cast<void *>(m_Generation));
}

bool tovCameraDelegate::writeFrame(hc::PixelBuffer &buffer) noexcept {
    const uint8_t *base = buffer.baseAddress();
    const int32_t width = buffer.width(), height = buffer.height();
    const int32_t bytesPerRow = buffer.bytesPerRow();
    if (!base || width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide ||
        bytesPerRow < width * 4)
        return false;
    const int32_t pitch = m_Convert ? width * 2 : bytesPerRow;
    const size_t bytes = static_cast<size_t>(pitch) * height;
    const size_t sourceBytes = static_cast<size_t>(bytesPerRow) * height;
    if (bytes > INT32_MAX)
        return false;
    tovCameraFrameData &frame = g_state.frame;
    if (!frame.data || frame.width != width || frame.height != height || frame.pitch != pitch) {
        releaseFrame();
        frame.data = tovEdkMallocOS(bytes, 0);
        if (!frame.data)
            return false;
        frame.width = width;
        frame.height = height;
        frame.pitch = pitch;
    }
    if (m_Convert) {
        if (!tov::camera::convertToRgb565(sourceTypeOf(buffer.pixelFormat()), base, sourceBytes,
                                          bytesPerRow, width, height,
                                          static_cast<uint8_t *>(frame.data), bytes, pitch))
            return false;
        frame.type = TOV_CAMERA_PIXEL_DEFAULT;
    } else {
        QaMemcpy(frame.data, base, bytes);
        frame.type = 0;
    }
    const int32_t orientation = tov::imagepicker::surfaceProperty(kSurfaceOrientation);
    frame.rotation = ((orientation + 3) % 4 + 4) % 4;
    return true;
}

void tovCameraDelegate::frameArrived(hc::PixelBuffer &buffer) noexcept {
    if (m_Terminating.load())
        return;
    g_state.status.store(TOV_CAMERA_STATUS_RUNNING);
    if (!frameFree())
        return; // the game has not had the previous frame yet
    if (!buffer.lock()) {
        failFromCaptureThread();
        return;
    }
    const bool written = writeFrame(buffer);
    buffer.unlock();
    if (!written) {
        failFromCaptureThread();
        return;
    }
    // The completion hands the frame back, at once when nobody receives it.
    g_state.frameHandedOut.store(1, std::memory_order_relaxed);
    tovEdkCallbacksEnqueue(kExtensionId, TOV_CAMERA_CALLBACK_FRAME, &g_state.frame, 0, nullptr, 0,
                           frameDelivered, nullptr);
}

// ---- Loader side.

bool nativelySupported(int32_t type) {
    return type == TOV_CAMERA_PIXEL_BGRA8888;
}

// Answers 0, or the error code it recorded.
int32_t platformStart(uint32_t sizeHint, int32_t qualityHint) {
    g_state.qualityHint.store(qualityHint);
    const W code = tovEdkThreadRunOnOS(
        reinterpret_cast<void *>(startReal), 3, static_cast<W>(sizeHint),
        static_cast<W>(g_state.cameraType.load()), static_cast<W>(g_state.convert ? 1 : 0));
    if (code == 0)
        return 0;
    setError(static_cast<int32_t>(code));
    g_state.status.store(TOV_CAMERA_STATUS_FAILED);
    return static_cast<int32_t>(code);
}

int32_t stop() {
    if (g_state.status.load() == TOV_CAMERA_STATUS_IDLE) {
        setError(kErrorBusy);
        return TOV_RESULT_ERROR;
    }
    tovEdkThreadRunOnOS(reinterpret_cast<void *>(stopReal), 0);
    g_state.status.store(TOV_CAMERA_STATUS_IDLE);
    tovEdkCallbacksEnqueue(kExtensionId, TOV_CAMERA_CALLBACK_STOPPED, nullptr, 0, nullptr, 0,
                           nullptr, nullptr);
    return TOV_RESULT_SUCCESS;
}

} // namespace

extern "C" int32_t tovCameraInit() noexcept {
    g_state.cameraType.store(TOV_CAMERA_TYPE_BACK);
    g_state.qualityHint.store(1);
    g_state.nativeType = TOV_CAMERA_PIXEL_YUV420P;
    g_state.convert = false;
    g_state.status.store(TOV_CAMERA_STATUS_IDLE);
    g_state.frameHandedOut.store(0);
    const uint32_t major = tov::device::deviceFacts().osVersion >> 16;
    if (major <= 3 || tovEdkThreadRunOnOS(reinterpret_cast<void *>(hasCameraReal), 0) == 0) {
        setError(kErrorNotSupported);
        return 1;
    }
    return 0;
}

extern "C" void tovCameraTerminate() noexcept {
    stop();
    // Nothing is dispatched to the game any more.
    releaseFrame();
    g_state.frameHandedOut.store(0);
}

extern "C" tovResult tovCameraRegister(int32_t callbackId, void *function,
                                       void *userData) noexcept {
    return tovEdkCallbacksRegister(kExtensionId, kCallbackCount, callbackId, function, userData, 0);
}

extern "C" tovResult tovCameraUnRegister(int32_t callbackId, void *function) noexcept {
    return tovEdkCallbacksUnRegister(kExtensionId, kCallbackCount, callbackId, function, nullptr);
}

extern "C" const char *tovCameraGetErrorString() noexcept {
    return nullptr;
}

extern "C" int32_t tovCameraGetError() noexcept {
    return tovEdkErrorGet(kExtensionId);
}

extern "C" int32_t tovCameraGetInt(int32_t property) noexcept {
    switch (property) {
    case TOV_CAMERA_PROP_AVAILABLE:
        return 1;
    case TOV_CAMERA_PROP_STATUS:
        return g_state.status.load();
    case 2:
    case 3:
    case 4:
    case 5:
        setError(kErrorNotSupported);
        return 0;
    case TOV_CAMERA_PROP_QUALITY_HINT:
        return g_state.qualityHint.load();
    case TOV_CAMERA_PROP_TYPE:
        return g_state.cameraType.load();
    default:
        setError(kErrorBadArgument);
        return -1;
    }
}

extern "C" tovResult tovCameraSetInt(int32_t property, int32_t value) noexcept {
    switch (property) {
    case TOV_CAMERA_PROP_TYPE:
        if (value != TOV_CAMERA_TYPE_BACK && value != TOV_CAMERA_TYPE_FRONT)
            return TOV_RESULT_ERROR;
        g_state.cameraType.store(value);
        return TOV_RESULT_SUCCESS;
    case 3:
    case 4:
    case 5:
        setError(kErrorNotSupported);
        return TOV_RESULT_ERROR;
    default:
        setError(kErrorBadArgument);
        return TOV_RESULT_ERROR;
    }
}

extern "C" int32_t tovCameraIsFormatSupported(int32_t type) noexcept {
    return type == TOV_CAMERA_PIXEL_DEFAULT || type == TOV_CAMERA_PIXEL_BGRA8888 ? 1 : 0;
}

extern "C" tovResult tovCameraStart(uint32_t sizeHint, int32_t type, int32_t qualityHint) noexcept {
    if (g_state.status.load() == TOV_CAMERA_STATUS_RUNNING) {
        setError(kErrorBusy);
        return TOV_RESULT_ERROR;
    }
    g_state.convert = false;
    if (type != TOV_CAMERA_PIXEL_DEFAULT)
        return platformStart(sizeHint, qualityHint) == 0 ? TOV_RESULT_SUCCESS : TOV_RESULT_ERROR;
    if (!nativelySupported(TOV_CAMERA_PIXEL_RGB565)) {
        g_state.convert = true;
        for (int32_t native : kFormats) {
            if (!nativelySupported(native))
                continue;
            g_state.nativeType = native;
            const int32_t code = platformStart(sizeHint, qualityHint);
            if (code != kErrorStartRefused)
                return code == 0 ? TOV_RESULT_SUCCESS : TOV_RESULT_ERROR;
            tovDeviceYield(0);
        }
    }
    return platformStart(sizeHint, qualityHint) == 0 ? TOV_RESULT_SUCCESS : TOV_RESULT_ERROR;
}

extern "C" tovResult tovCameraStop() noexcept {
    return stop();
}

extern "C" void tovCameraRegisterExt() noexcept {
    const tovWord table[TOV_CAMERA_ENTRY_COUNT] = {
        reinterpret_cast<tovWord>(tovCameraRegister),
        reinterpret_cast<tovWord>(tovCameraUnRegister),
        reinterpret_cast<tovWord>(tovCameraGetErrorString),
        reinterpret_cast<tovWord>(tovCameraGetError),
        reinterpret_cast<tovWord>(tovCameraGetInt),
        reinterpret_cast<tovWord>(tovCameraSetInt),
        reinterpret_cast<tovWord>(tovCameraIsFormatSupported),
        reinterpret_cast<tovWord>(tovCameraStart),
        reinterpret_cast<tovWord>(tovCameraStop),
    };
    const uint32_t flags[TOV_CAMERA_ENTRY_COUNT] = {};
    tovExtRegister("tovCamera", table, static_cast<int32_t>(sizeof table), flags, tovCameraInit,
                   tovCameraTerminate, 0);
}
