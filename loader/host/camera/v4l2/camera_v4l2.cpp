// The video-device camera: the capture devices of a directory, V4L2 streaming through
// memory-mapped buffers, and sessions whose capture thread converts and paces the frames.
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "host/camera/v4l2/frame_converter.h"
#include "host/camera/v4l2/video_device.h"

namespace tov::host::camera::video_device {

namespace {

// findDevices keeps at most this many matching entries; any further match is skipped.
constexpr int32_t kMaxDevices = 64;
// buffers_ has this many slots, so mapBuffers maps no more than this even when the driver grants
// more.
constexpr uint32_t kBufferCount = 4;
constexpr size_t kDirectorySize = kDevicePathSize - 16; // room for "/video" and a number

// Repeats an ioctl cut short by a signal (EINTR), so callers see only real failures, as -1 with
// errno set.
int xioctl(int fd, unsigned long request, void *argument) {
    int result;
    do
        result = ioctl(fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

// The device's best format this back end can read, or 0.
uint32_t bestFormat(int fd) {
    // Walks the format list by index until the driver says there is no more; formatPreference
    // ranks lower as better and negative as unreadable, so ranks 2, -1, 0 across three formats
    // pick the third.
    v4l2_fmtdesc description{};
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    uint32_t best = 0;
    int32_t bestPreference = -1;
    for (; xioctl(fd, VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
        const int32_t preference = formatPreference(description.pixelformat);
        if (preference >= 0 && (bestPreference < 0 || preference < bestPreference)) {
            best = description.pixelformat;
            bestPreference = preference;
        }
    }
    return best;
}

// ---- A device streaming through memory-mapped buffers.

class DeviceSource final : public FrameSource {
  public:
    // Stops streaming before unmapping; count_ counts only buffers actually mapped, so after a
    // failed open just those are unmapped.
    ~DeviceSource() override {
        stop();
        for (uint32_t i = 0; i < count_; ++i)
            munmap(buffers_[i].start, buffers_[i].length);
        if (fd_ >= 0)
            ::close(fd_);
        if (wake_ >= 0)
            ::close(wake_);
    }

    // On failure it returns false and leaves whatever it opened or mapped to the destructor;
    // openDevice then deletes the source.
    bool open(const char *path, int32_t width, int32_t height, int32_t framesPerSecond) {
        fd_ = ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // The eventfd that interrupt writes, so a next() blocked in poll can be woken from another
        // thread.
        wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd_ < 0 || wake_ < 0)
            return false;
        const uint32_t fourcc = bestFormat(fd_);
        if (!fourcc)
            return false;
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = static_cast<uint32_t>(width);
        format.fmt.pix.height = static_cast<uint32_t>(height);
        format.fmt.pix.pixelformat = fourcc;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        // The device answers with the nearest size it has (and may change the format).
        if (xioctl(fd_, VIDIOC_S_FMT, &format) != 0 ||
            formatPreference(format.fmt.pix.pixelformat) < 0 || format.fmt.pix.width == 0 ||
            format.fmt.pix.height == 0 || format.fmt.pix.width > INT32_MAX ||
            format.fmt.pix.height > INT32_MAX || format.fmt.pix.bytesperline > INT32_MAX)
            return false;
        format_ = {format.fmt.pix.pixelformat, static_cast<int32_t>(format.fmt.pix.width),
                   static_cast<int32_t>(format.fmt.pix.height),
                   static_cast<int32_t>(format.fmt.pix.bytesperline)};
        // A refused frame rate is not fatal; the device keeps its own.
        askFrameRate(framesPerSecond);
        return mapBuffers();
    }

    StreamFormat format() const noexcept override { return format_; }

    // Drains any count an earlier interrupt left in the eventfd, since otherwise the first poll
    // would report Interrupted at once and the new capture thread would quit; then queues every
    // mapped buffer before STREAMON.
    bool start() noexcept override {
        uint64_t drained;
        while (read(wake_, &drained, sizeof drained) > 0) {
        }
        for (uint32_t i = 0; i < count_; ++i)
            if (!queue(i))
                return false;
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        streaming_ = xioctl(fd_, VIDIOC_STREAMON, &type) == 0;
        return streaming_;
    }

    Next next(StreamFrame *frame) noexcept override {
        // Gives the buffer handed out last time back to the driver, so a frame's data stays valid
        // only until the following next() or stop.
        if (held_ >= 0) {
            queue(static_cast<uint32_t>(held_));
            held_ = -1;
        }
        for (;;) {
            // Waits without a timeout on both fds; the eventfd is checked first, so an interrupt
            // wins even when a frame is ready too.
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return Next::Ended;
            }
            if (fds[1].revents)
                return Next::Interrupted;
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                return Next::Ended; // unplugged, or the driver gave up
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (xioctl(fd_, VIDIOC_DQBUF, &buffer) != 0) {
                // The fd is non-blocking, so readiness without a filled buffer gives EAGAIN and
                // the loop polls again.
                if (errno == EAGAIN)
                    continue;
                return Next::Ended;
            }
            if (buffer.index >= count_)
                return Next::Ended;
            // A buffer the driver marked as failed, or one holding no bytes, goes straight back to
            // the driver and is not handed out.
            if ((buffer.flags & V4L2_BUF_FLAG_ERROR) || buffer.bytesused == 0) {
                queue(buffer.index);
                continue;
            }
            held_ = static_cast<int32_t>(buffer.index);
            const Buffer &mapped = buffers_[buffer.index];
            frame->data = static_cast<const uint8_t *>(mapped.start);
            frame->bytes = buffer.bytesused < mapped.length ? buffer.bytesused : mapped.length;
            // Microseconds from the driver's timestamp: 2 s and 500 us give 2000500.
            frame->timeUs = static_cast<uint64_t>(buffer.timestamp.tv_sec) * 1000000u +
                            static_cast<uint64_t>(buffer.timestamp.tv_usec);
            return Next::Frame;
        }
    }

    // Adds 1 to the eventfd's count, making it readable until start drains it; stopRunning calls
    // this from the UI thread to wake the capture thread.
    void interrupt() noexcept override {
        const uint64_t one = 1;
        ssize_t written = write(wake_, &one, sizeof one);
        (void)written;
    }

    // Stopping the stream takes every buffer back from the driver.
    void stop() noexcept override {
        if (!streaming_)
            return;
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(fd_, VIDIOC_STREAMOFF, &type);
        streaming_ = false;
        // STREAMOFF takes back the held buffer too, so next() must not queue it again.
        held_ = -1;
    }

  private:
    struct Buffer {
        void *start;
        size_t length;
    };

    // Asks for 1/framesPerSecond seconds per frame only when the driver reports
    // V4L2_CAP_TIMEPERFRAME; a rate of zero or less leaves the device alone.
    void askFrameRate(int32_t framesPerSecond) {
        v4l2_streamparm parameters{};
        parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (framesPerSecond <= 0 || xioctl(fd_, VIDIOC_G_PARM, &parameters) != 0 ||
            !(parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME))
            return;
        parameters.parm.capture.timeperframe = {1, static_cast<uint32_t>(framesPerSecond)};
        xioctl(fd_, VIDIOC_S_PARM, &parameters); // the device keeps a rate it has
    }

    bool mapBuffers() {
        v4l2_requestbuffers request{};
        request.count = kBufferCount;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        // Fewer than two is refused: next() keeps one buffer out until its following call, and
        // with only one the driver would have none to fill.
        if (xioctl(fd_, VIDIOC_REQBUFS, &request) != 0 || request.count < 2)
            return false;
        const uint32_t wanted = request.count < kBufferCount ? request.count : kBufferCount;
        for (; count_ < wanted; ++count_) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = count_;
            if (xioctl(fd_, VIDIOC_QUERYBUF, &buffer) != 0)
                return false;
            // Read-only shared mappings: frames are read in place and never written.
            void *start = mmap(nullptr, buffer.length, PROT_READ, MAP_SHARED, fd_, buffer.m.offset);
            if (start == MAP_FAILED)
                return false;
            buffers_[count_] = {start, buffer.length};
        }
        return true;
    }

    bool queue(uint32_t index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        return xioctl(fd_, VIDIOC_QBUF, &buffer) == 0;
    }

    int fd_ = -1;
    int wake_ = -1; // an eventfd: readable once interrupted
    Buffer buffers_[kBufferCount] = {};
    uint32_t count_ = 0;
    int32_t held_ = -1; // the buffer handed out by next()
    bool streaming_ = false;
    StreamFormat format_{};
};

// ---- Pacing.

// Lets through at most framesPerSecond frames a second by the frames' own times. A quarter of
// an interval of slack keeps every frame of a device that runs at that rate with some jitter.
class Pacer {
  public:
    // Microseconds per allowed frame; a rate of zero or less gives 0, and then admits is true for
    // every frame.
    explicit Pacer(int32_t framesPerSecond)
        : interval_(framesPerSecond > 0 ? 1000000u / static_cast<uint32_t>(framesPerSecond) : 0) {}
    bool admits(uint64_t timeUs) const {
        // A clock that went back (the device restarted) starts the pacing again.
        return !started_ || timeUs < last_ || timeUs + interval_ / 4 >= due_;
    }
    // At 30 fps (interval 33333, slack 8333) a 60 fps device with frames at 0, 16667, 33333,
    // 50000, 66667 gets 0, 33333 and 66667 through. The floor of timeUs plus three quarters of an
    // interval keeps due_ from lagging after a gap, where a burst would otherwise all pass.
    void delivered(uint64_t timeUs) {
        const bool restart = !started_ || timeUs < last_;
        const uint64_t earliest = timeUs + interval_ - interval_ / 4;
        due_ = restart ? timeUs + interval_
                       : (due_ + interval_ > earliest ? due_ + interval_ : earliest);
        last_ = timeUs;
        started_ = true;
    }

  private:
    uint64_t interval_;
    uint64_t due_ = 0;
    uint64_t last_ = 0;
    bool started_ = false;
};

// ---- Sessions.

// A frame of the session's BGRA buffer, as the delegate reads it.
class BgraFrame final : public PixelBuffer {
  public:
    // Points into the session's tightly packed BGRA buffer, so rows are width * 4 bytes; lock
    // always succeeds.
    BgraFrame(const uint8_t *pixels, int32_t width, int32_t height)
        : pixels_(pixels), width_(width), height_(height) {}
    bool lock() noexcept override {
        locked_ = true;
        return true;
    }
    void unlock() noexcept override { locked_ = false; }
    const uint8_t *baseAddress() const noexcept override { return locked_ ? pixels_ : nullptr; }
    int32_t width() const noexcept override { return width_; }
    int32_t height() const noexcept override { return height_; }
    int32_t bytesPerRow() const noexcept override { return width_ * 4; }
    uint32_t pixelFormat() const noexcept override { return kFormatBgra; }

  private:
    const uint8_t *pixels_;
    int32_t width_, height_;
    bool locked_ = false;
};

// The capture thread reads config, source, converter, bgra and delegate while it runs; running and
// thread are touched only by the UI-thread calls, and ended is set by the capture thread and read
// on the UI thread.
struct DeviceSession {
    SessionConfig config;
    SessionDelegate *delegate;
    uint64_t serial; // tells a session apart from a later one at the same address
    FrameSource *source;
    FrameConverter converter;
    uint8_t *bgra;
    int32_t width, height;
    // The capture thread, from startRunning to stopRunning.
    pthread_t thread;
    bool running;
    std::atomic<bool> ended{false}; // the device ended the stream by itself
};

// Where devices are looked for, how each is checked, and how a stream is opened; setSeams replaces
// them, and a null argument restores the default.
struct Seams {
    char directory[kDirectorySize] = "/dev";
    Probe probe = isCaptureDevice;
    SourceOpener opener = openDevice;
};

// g_mutex guards the seams and which session is open; sessions are only opened, run and closed
// on the UI thread.
std::mutex g_mutex;
Seams g_seams;
DeviceSession *g_session = nullptr;
// Never reset, so each open gets a serial no earlier session had.
uint64_t g_serial = 0;

// The opaque Session handle is the DeviceSession's own address, cast one way here and back in
// sessionOf.
Session *handle(DeviceSession *session) {
    return reinterpret_cast<Session *>(session);
}
DeviceSession *sessionOf(Session *session) {
    return reinterpret_cast<DeviceSession *>(session);
}

// Called later on the UI thread by the posted notice; only the still-open session with this serial
// gets its delegate back, so notices for a closed session are dropped.
SessionDelegate *openDelegate(uint64_t serial) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_session && g_session->serial == serial ? g_session->delegate : nullptr;
}

void postNotice(const DeviceSession *session, Notice notice) {
    camera::postNotice(session->serial, notice, openDelegate);
}

// Runs from startRunning until next() reports Interrupted (from stopRunning) or Ended. On Ended it
// sets ended and posts RuntimeError then DidStopRunning, and stopRunning later skips its own
// DidStopRunning; running stays true until stopRunning joins the thread.
void *capture(void *context) {
    auto *session = static_cast<DeviceSession *>(context);
    Pacer pacer(session->config.maxFramesPerSecond);
    for (;;) {
        StreamFrame frame{};
        const FrameSource::Next next = session->source->next(&frame);
        if (next == FrameSource::Next::Interrupted)
            break;
        if (next == FrameSource::Next::Ended) {
            session->ended.store(true);
            postNotice(session, Notice::RuntimeError);
            postNotice(session, Notice::DidStopRunning);
            break;
        }
        // A damaged frame is skipped; the next one may be whole.
        if (!pacer.admits(frame.timeUs) ||
            !session->converter.convert(frame.data, frame.bytes, session->bgra))
            continue;
        pacer.delivered(frame.timeUs);
        BgraFrame pixels(session->bgra, session->width, session->height);
        session->delegate->frameArrived(pixels);
    }
    return nullptr;
}

// The paths of the devices now there.
int32_t devices(char (*paths)[kDevicePathSize], int32_t max) {
    // Copies the seams under the lock and scans without it, so the probe, which opens each device,
    // runs with g_mutex free.
    Seams seams;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        seams = g_seams;
    }
    return findDevices(seams.directory, seams.probe, paths, max);
}

// Positions follow device numbers: Back is the lowest-numbered capture device and Front the
// second, so video0 and video2 give Back video0 and Front video2, and a single device has no
// Front.
bool devicePath(Position position, char *path) {
    char paths[2][kDevicePathSize];
    const int32_t index = position == Position::Front ? 1 : 0;
    if (devices(paths, 2) <= index)
        return false;
    std::memcpy(path, paths[index], kDevicePathSize);
    return true;
}

// Also frees a half-built session from open; deleting a null source and freeing a null bgra do
// nothing.
void freeSession(DeviceSession *session) {
    delete session->source;
    session->converter.close();
    std::free(session->bgra);
    delete session;
}

class DeviceCamera final : public CameraService {
  public:
    bool hasVideoDevice() noexcept override {
        char paths[1][kDevicePathSize];
        return devices(paths, 1) > 0;
    }
    bool hasDevice(Position position) noexcept override {
        char path[kDevicePathSize];
        return devicePath(position, path);
    }

    // Does the device work without g_mutex and publishes the session under it at the end with a
    // fresh serial. The delegate receives the preset's size, and the converter maps the device's
    // negotiated format onto it.
    Session *open(const SessionConfig &config, SessionDelegate *delegate) noexcept override {
        char path[kDevicePathSize];
        SourceOpener opener;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (g_session || !delegate || config.pixelFormat != kFormatBgra)
                return nullptr;
            opener = g_seams.opener;
        }
        if (!devicePath(config.position, path))
            return nullptr;
        int32_t width, height;
        presetSize(config.preset, &width, &height);
        auto *session = new (std::nothrow) DeviceSession{};
        if (!session)
            return nullptr;
        session->config = config;
        session->delegate = delegate;
        session->width = width;
        session->height = height;
        session->source = opener(path, width, height, config.maxFramesPerSecond);
        session->bgra =
            static_cast<uint8_t *>(std::malloc(static_cast<size_t>(width) * height * 4));
        if (!session->source || !session->bgra ||
            !session->converter.open(session->source->format(), width, height)) {
            freeSession(session);
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(g_mutex);
        session->serial = ++g_serial;
        g_session = session;
        return handle(session);
    }

    // A repeated call returns true with no notice. ended is cleared so a stream that ended by
    // itself can start again; if the thread cannot be made, the stream is stopped so the driver
    // takes its buffers back.
    bool startRunning(Session *handle) noexcept override {
        DeviceSession *session = sessionOf(handle);
        if (!session)
            return false;
        if (session->running)
            return true;
        session->ended.store(false);
        if (!session->source->start())
            return false;
        if (pthread_create(&session->thread, nullptr, capture, session) != 0) {
            session->source->stop();
            return false;
        }
        // Linux allows thread names of at most 15 characters; this one has 14.
        pthread_setname_np(session->thread, "tovCameraQueue");
        session->running = true;
        postNotice(session, Notice::DidStartRunning);
        return true;
    }

    // Order matters: interrupt wakes the thread out of poll, join waits until it has left
    // frameArrived, and only then does stop reclaim buffers the thread may still have been
    // reading.
    void stopRunning(Session *handle) noexcept override {
        DeviceSession *session = sessionOf(handle);
        if (!session || !session->running)
            return;
        session->source->interrupt();
        pthread_join(session->thread, nullptr);
        session->source->stop();
        session->running = false;
        if (!session->ended.load())
            postNotice(session, Notice::DidStopRunning);
    }

    // Stops first, so the capture thread is gone before the memory is freed; clearing g_session
    // under the lock makes openDelegate drop any notices still queued for this session.
    void close(Session *handle) noexcept override {
        DeviceSession *session = sessionOf(handle);
        if (!session)
            return;
        stopRunning(handle);
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (g_session == session)
                g_session = nullptr;
        }
        freeSession(session);
    }
};

DeviceCamera g_camera;

// Accepts "video" followed by 1 to 9 decimal digits, and nine digits at most fit in uint32_t;
// video12 gives 12, while video and video1a are refused.
bool isVideoName(const char *name, uint32_t *number) {
    if (std::strncmp(name, "video", 5) != 0)
        return false;
    const char *digits = name + 5;
    size_t count = std::strlen(digits);
    if (count == 0 || count > 9)
        return false;
    uint32_t value = 0;
    for (const char *p = digits; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(*p - '0');
    }
    *number = value;
    return true;
}

} // namespace

CameraService &service() noexcept {
    return g_camera;
}

void presetSize(Preset preset, int32_t *width, int32_t *height) noexcept {
    const bool low = preset == Preset::Low;
    *width = low ? 192 : 480;
    *height = low ? 144 : 360;
}

// Uses device_caps when the driver fills them, as capabilities then describes the whole device
// rather than this node; a capture node must also stream and offer a format this back end can
// read.
bool isCaptureDevice(const char *path) noexcept {
    const int fd = ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    v4l2_capability capability{};
    bool capture = false;
    if (xioctl(fd, VIDIOC_QUERYCAP, &capability) == 0) {
        const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                                  ? capability.device_caps
                                  : capability.capabilities;
        capture =
            (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING) && bestFormat(fd) != 0;
    }
    ::close(fd);
    return capture;
}

// Inserts each match in number order as readdir returns it, so video2, video0, video1 end up as 0,
// 1, 2; only the first max of that sorted list are copied out, and their count is returned.
int32_t findDevices(const char *directory, Probe probe, char (*paths)[kDevicePathSize],
                    int32_t max) noexcept {
    DIR *listing = directory ? opendir(directory) : nullptr;
    if (!listing)
        return 0;
    struct Found {
        uint32_t number;
        char path[kDevicePathSize];
    };
    auto *found = static_cast<Found *>(std::malloc(sizeof(Found) * kMaxDevices));
    if (!found) {
        closedir(listing);
        return 0;
    }
    int32_t count = 0;
    while (dirent *entry = readdir(listing)) {
        uint32_t number;
        struct stat info {};
        char path[kDevicePathSize];
        // Skips the entry when the table is full, the name is not videoN, the path does not fit,
        // it is not a character device, or the probe refuses it.
        if (count == kMaxDevices || !isVideoName(entry->d_name, &number) ||
            std::snprintf(path, sizeof path, "%s/%s", directory, entry->d_name) >=
                static_cast<int>(sizeof path) ||
            stat(path, &info) != 0 || !S_ISCHR(info.st_mode) || !probe(path))
            continue;
        // Kept in the order of their numbers.
        int32_t at = count++;
        for (; at > 0 && found[at - 1].number > number; --at)
            found[at] = found[at - 1];
        found[at].number = number;
        std::memcpy(found[at].path, path, sizeof path);
    }
    closedir(listing);
    const int32_t written = count < max ? count : max;
    for (int32_t i = 0; i < written; ++i)
        std::memcpy(paths[i], found[i].path, kDevicePathSize);
    std::free(found);
    return written;
}

// Returns null when the source cannot be allocated or the device cannot be opened, set to a size
// and mapped.
FrameSource *openDevice(const char *path, int32_t width, int32_t height,
                        int32_t framesPerSecond) noexcept {
    auto *source = new (std::nothrow) DeviceSource;
    if (source && !source->open(path, width, height, framesPerSecond)) {
        delete source;
        return nullptr;
    }
    return source;
}

// A null argument restores its default; a directory longer than the buffer is cut short by
// snprintf.
void setSeams(const char *directory, Probe probe, SourceOpener opener) noexcept {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::snprintf(g_seams.directory, sizeof g_seams.directory, "%s",
                  directory ? directory : "/dev");
    g_seams.probe = probe ? probe : isCaptureDevice;
    g_seams.opener = opener ? opener : openDevice;
}

} // namespace tov::host::camera::video_device
