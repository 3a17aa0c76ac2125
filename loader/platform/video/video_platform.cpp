// The Video module's platform half: JPEG images decoded and drawn into the game surface, and the
// movie player. The player lives on the UI thread: it demuxes and decodes the file, shows each
// picture in its rectangle through the host's presentation layer at the picture's time, plays the
// audio track on a host output stream, and reports load, playback and end through notifications
// posted to the UI run loop, as a platform movie player would.
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "audio/audio.h"
#include "audio/audio_decoder.h"
#include "config/config.h"
#include "device/device.h"
#include "file/file.h"
#include "host/ffmpeg/ffmpeg.h"
#include "host/ffmpeg/media_limits.h"
#include "host/audio/audio.h"
#include "host/jpeg/jpeg.h"
#include "host/present/present.h"
#include "host/runloop/runloop.h"
#include "memory/memory.h"
#include "pixel/pixel.h"
#include "qa/qa.h"
#include "shell/shell.h"
#include "sound/sound.h"
#include "surface/surface.h"
#include "thread/run_on_os.h"
#include "timer/timer.h"
#include "video/video.h"

namespace {

using tov::host::ffmpeg::ff;

auto &g = g_tovVideoGlobals;

// The bitmap a JPEG is drawn into: bytes red, green, blue, 255.
constexpr uint32_t kBitmapType = TOV_SURFACE_PIXEL_TYPE_BGR888_32;
constexpr int32_t kDeviceBytes = 4;
constexpr int32_t kAudioBlockFrames = 1024;
// The longest a picture is shown before the next: a longer gap between their times is a jump.
constexpr int64_t kMaxPictureGapMs = 10000;
// A JPEG file larger than this is not read.
constexpr long kMaxJpegFileBytes = 64L * 1024 * 1024;

// ---- JPEG ----

// The image's size, or with pixels set, the image itself as RGBA rows of width x 4 bytes in a
// block of OS memory (freed with tovFreeOS). False for data that is not a JPEG we draw, or one the
// loader's JPEG reader refuses (its data ends early, or its scans ask too much). The block is
// taken from the system untouched, so a picture cut short costs the rows read before the cut,
// whatever size it declares.
bool decodeJpeg(const uint8_t *data, size_t size, int32_t *width, int32_t *height,
                uint8_t **pixels) {
    tov::host::jpeg::Reader reader;
    if (!reader.readHeader(data, size) || reader.width() > tov::video::kMaxImageSide ||
        reader.height() > tov::video::kMaxImageSide)
        return false;
    *width = reader.width();
    *height = reader.height();
    if (!pixels)
        return true;
    // An image of several scans is read whole here, before its pixels are allocated.
    if (!reader.start())
        return false;
    const size_t row = static_cast<size_t>(*width) * 4;
    auto *block = static_cast<uint8_t *>(tovMallocOS(row * static_cast<size_t>(*height), 0));
    bool ok = block != nullptr;
    for (int32_t y = 0; ok && y < *height; ++y)
        ok = reader.readRow(block + row * static_cast<size_t>(y));
    if (!ok || !reader.finish()) {
        if (block)
            tovFreeOS(block);
        return false;
    }
    *pixels = block;
    return true;
}

// Copies the bitmap (width x height) into the game surface at (x, y), cut to the surface, shows
// the surface and raises the stopped callback.
tovResult drawBitmap(uint8_t *bitmap, int32_t width, int32_t height, int32_t x, int32_t y) {
    const tovSurfaceInfo &surface = g_tovSurfaceGlobals.game;
    const int64_t sx = x < 0 ? -static_cast<int64_t>(x) : 0;
    const int64_t sy = y < 0 ? -static_cast<int64_t>(y) : 0;
    const int64_t dx = x > 0 ? x : 0;
    const int64_t dy = y > 0 ? y : 0;
    const int64_t right = static_cast<int64_t>(x) + width;
    const int64_t bottom = static_cast<int64_t>(y) + height;
    const int64_t w = (right < surface.width ? right : surface.width) - dx;
    const int64_t h = (bottom < surface.height ? bottom : surface.height) - dy;
    if (w > 0 && h > 0 && surface.pixels) {
        const int32_t pitch = width * 4;
        const uint32_t bytes = tov::pixel::bytesPerPixel(surface.pixelType);
        tovSurfaceInfo source{static_cast<uint32_t>(w), static_cast<uint32_t>(h), pitch,
                              kBitmapType, bitmap + sy * pitch + sx * 4};
        tovSurfaceInfo target{
            static_cast<uint32_t>(w), static_cast<uint32_t>(h), surface.pitch, surface.pixelType,
            static_cast<uint8_t *>(surface.pixels) + dy * surface.pitch + dx * bytes};
        tovDoCopyup(&source, &target, TOV_SURFACE_BLIT_DIR_NORMAL);
    }
    tovFreeOS(bitmap);
    tovSurfaceShow_platform();
    tovVideoDidStop();
    return TOV_RESULT_SUCCESS;
}

// The image at its own size, from a file of the system.
tovResult showJpegFile(const char *path, int32_t x, int32_t y) {
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return TOV_RESULT_ERROR;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    std::rewind(file);
    uint8_t *data = nullptr;
    if (size > 0 && size <= kMaxJpegFileBytes)
        data = static_cast<uint8_t *>(tovMallocOS(static_cast<size_t>(size), 0));
    const bool read =
        data && std::fread(data, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
    std::fclose(file);
    int32_t width = 0, height = 0;
    uint8_t *bitmap = nullptr;
    const bool decoded =
        read && decodeJpeg(data, static_cast<size_t>(size), &width, &height, &bitmap);
    if (data)
        tovFreeOS(data);
    if (!decoded)
        return TOV_RESULT_ERROR;
    return drawBitmap(bitmap, width, height, x, y);
}

// ---- The movie player ----

// UI-thread notifications of the player.
enum Note : uintptr_t { kLoadStateChanged = 1, kPlaybackStateChanged = 2, kPlaybackDidFinish = 3 };
enum PlaybackState : int32_t { kStopped = 0, kPlaying = 1, kPaused = 2 };

uint64_t steadyMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

class MoviePlayer;
MoviePlayer *g_player; // UI thread only
uint32_t g_playerSerial;

// The platform's movie player, on the UI thread only.
class MoviePlayer {
  public:
    explicit MoviePlayer(const char *path) noexcept : serial_(++g_playerSerial) {
        QaStrncpy(path_, path, sizeof path_ - 1);
        g_player = this;
    }
    ~MoviePlayer() {
        stop();
        if (g_player == this)
            g_player = nullptr;
    }
    MoviePlayer(const MoviePlayer &) = delete;
    MoviePlayer &operator=(const MoviePlayer &) = delete;

    // Loads the movie in a later turn of the run loop and reports the load state.
    void prepareToPlay() noexcept { postTask(kTaskLoad); }
    void play() noexcept;
    void pause() noexcept;
    void stop() noexcept;
    int32_t loadState() const noexcept { return loadState_; }
    int32_t playbackState() const noexcept { return state_; }
    // The view's frame in device pixels; fill: the whole surface view.
    void setFrame(int32_t x, int32_t y, int32_t width, int32_t height, bool fill) noexcept;

    static void dispatch(void *context) noexcept;

  private:
    enum Task : uintptr_t { kTaskLoad = 8, kTaskFrame = 9 };
    void postTask(uintptr_t what, uint32_t delayMs = 0) noexcept;
    void postNote(Note note) noexcept { postTask(note); }
    void load() noexcept;
    void closeMedia() noexcept;
    void frameStep() noexcept;
    // Decodes the next picture into frame_; false at the end of the video.
    bool decodeNext() noexcept;
    void present(bool withPicture) noexcept;
    int64_t pictureMs() const noexcept;
    static void renderAudio(void *context, int16_t *out, int32_t frames);

    uint32_t serial_;
    char path_[tov::file::kNativePathSize] = {};
    int32_t loadState_ = 0;
    PlaybackState state_ = kStopped;
    int32_t x_ = 0, y_ = 0, width_ = 0, height_ = 0;
    bool fill_ = false;
    bool frameScheduled_ = false;
    bool havePicture_ = false; // frame_ holds the next picture to show
    bool ended_ = false;
    uint64_t clockBase_ = 0;     // steady ms at which the movie's time 0 falls
    int64_t clockPictureMs_ = 0; // the time of the picture shown last, or the clock started at

    AVFormatContext *format_ = nullptr;
    AVCodecContext *codec_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVFrame *frame_ = nullptr;
    SwsContext *scaler_ = nullptr;
    int stream_ = -1;
    AVRational timeBase_{1, 1};
    uint8_t *compose_ = nullptr; // the layer's frame: the device surface with the movie on top
    size_t composeBytes_ = 0;

    tov::audio::TrackDecoder track_;
    std::mutex trackLock_;
    tov::host::audio::Stream *stream_out_ = nullptr;
};

void MoviePlayer::postTask(uintptr_t what, uint32_t delayMs) noexcept {
    // The serial tells a late task of a player that has gone from one of the current player.
    auto *context = reinterpret_cast<void *>(static_cast<uintptr_t>(serial_) << 8 | what);
    if (delayMs)
        tov::host::runloop::postDelayed(delayMs, dispatch, context);
    else
        tov::host::runloop::post(dispatch, context);
}

void MoviePlayer::load() noexcept {
    format_ = tov::host::ffmpeg::load() ? ff().avformat_alloc_context() : nullptr;
    if (format_)
        tov::media::limitProbing(format_);
    if (!format_ || ff().avformat_open_input(&format_, path_, nullptr, nullptr) < 0) {
        format_ = nullptr; // a failed open has freed it
    } else if (tov::media::findStreams(format_)) {
        const AVCodec *decoder = nullptr;
        stream_ = ff().av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (stream_ >= 0 && decoder &&
            tov::media::pictureFits(format_->streams[stream_]->codecpar->width,
                                    format_->streams[stream_]->codecpar->height)) {
            AVStream *stream = format_->streams[stream_];
            codec_ = ff().avcodec_alloc_context3(decoder);
            if (codec_)
                tov::media::limitPictures(codec_);
            if (codec_ && ff().avcodec_parameters_to_context(codec_, stream->codecpar) >= 0 &&
                ff().avcodec_open2(codec_, decoder, nullptr) >= 0) {
                timeBase_ = stream->time_base;
                packet_ = ff().av_packet_alloc();
                frame_ = ff().av_frame_alloc();
                loadState_ = packet_ && frame_ ? 1 : 0;
            }
        }
    }
    if (loadState_ == 0) {
        closeMedia();
        postNote(kPlaybackStateChanged);
        return;
    }
    // The audio track, when the file has one we decode; the movie plays without it otherwise.
    if (track_.openFile(path_) == tov::audio::OpenResult::Ok) {
        tov::host::audio::StreamFormat audioFormat{track_.rate(), track_.channels(),
                                                   kAudioBlockFrames};
        stream_out_ = tov::host::audio::output().open(audioFormat, renderAudio, this);
    }
    postNote(kLoadStateChanged);
}

void MoviePlayer::renderAudio(void *context, int16_t *out, int32_t frames) {
    auto *self = static_cast<MoviePlayer *>(context);
    std::lock_guard<std::mutex> lock(self->trackLock_);
    const int32_t channels = self->track_.channels();
    int32_t done = 0;
    while (done < frames) {
        const int32_t got = self->track_.read(out + done * channels, frames - done);
        if (got <= 0)
            break;
        done += got;
    }
    std::memset(out + done * channels, 0, sizeof(int16_t) * (frames - done) * channels);
}

void MoviePlayer::closeMedia() noexcept {
    if (stream_out_) {
        // Waits for a render in progress, which takes the track's lock: not held here.
        tov::host::audio::output().close(stream_out_);
        stream_out_ = nullptr;
    }
    track_.close();
    // Without the libraries nothing was ever opened.
    if (tov::host::ffmpeg::loaded()) {
        ff().sws_freeContext(scaler_);
        scaler_ = nullptr;
        ff().av_frame_free(&frame_);
        ff().av_packet_free(&packet_);
        ff().avcodec_free_context(&codec_);
        ff().avformat_close_input(&format_);
    }
    havePicture_ = false;
}

void MoviePlayer::play() noexcept {
    if (loadState_ == 0 || ended_)
        return;
    state_ = kPlaying;
    // The next picture is due now; the pictures after it follow at their own times.
    clockBase_ = 0;
    if (stream_out_)
        tov::host::audio::output().setPaused(stream_out_, false);
    if (!frameScheduled_) {
        frameScheduled_ = true;
        postTask(kTaskFrame);
    }
    postNote(kPlaybackStateChanged);
}

void MoviePlayer::pause() noexcept {
    if (state_ != kPlaying)
        return;
    state_ = kPaused;
    if (stream_out_)
        tov::host::audio::output().setPaused(stream_out_, true);
    postNote(kPlaybackStateChanged);
}

void MoviePlayer::stop() noexcept {
    state_ = kStopped;
    closeMedia();
    std::free(compose_);
    compose_ = nullptr;
    composeBytes_ = 0;
}

void MoviePlayer::setFrame(int32_t x, int32_t y, int32_t width, int32_t height,
                           bool fill) noexcept {
    x_ = x;
    y_ = y;
    width_ = width;
    height_ = height;
    fill_ = fill;
}

int64_t MoviePlayer::pictureMs() const noexcept {
    int64_t pts = frame_->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE)
        pts = frame_->pts == AV_NOPTS_VALUE ? 0 : frame_->pts;
    const int64_t ms = ff().av_rescale_q(pts, timeBase_, AVRational{1, 1000});
    return ms < 0 ? 0 : ms;
}

bool MoviePlayer::decodeNext() noexcept {
    for (;;) {
        if (ff().avcodec_receive_frame(codec_, frame_) == 0)
            return true;
        if (ended_)
            return false;
        if (ff().av_read_frame(format_, packet_) < 0) {
            ended_ = true;
            ff().avcodec_send_packet(codec_, nullptr);
            continue;
        }
        if (packet_->stream_index == stream_)
            ff().avcodec_send_packet(codec_, packet_);
        ff().av_packet_unref(packet_);
    }
}

void MoviePlayer::frameStep() noexcept {
    frameScheduled_ = false;
    if (state_ != kPlaying || !codec_)
        return;
    if (!havePicture_) {
        if (!decodeNext()) {
            postNote(kPlaybackDidFinish);
            return;
        }
        havePicture_ = true;
    }
    const uint64_t now = steadyMs();
    const int64_t at = pictureMs();
    // A picture whose time lies far from the one before it (times that jump, ahead or back)
    // starts the clock again from itself: the movie goes on rather than wait for days. So no
    // picture is due later than kMaxPictureGapMs after the one before it.
    const bool jumped =
        at - clockPictureMs_ > kMaxPictureGapMs || clockPictureMs_ - at > kMaxPictureGapMs;
    if (clockBase_ == 0 || jumped) {
        clockBase_ = now - static_cast<uint64_t>(at) + 1;
        clockPictureMs_ = at;
    }
    const uint64_t due = clockBase_ + static_cast<uint64_t>(at);
    if (due > now) {
        frameScheduled_ = true;
        postTask(kTaskFrame, static_cast<uint32_t>(due - now));
        return;
    }
    present(true);
    clockPictureMs_ = at;
    ff().av_frame_unref(frame_);
    havePicture_ = false;
    frameScheduled_ = true;
    postTask(kTaskFrame);
}

// The device surface as it is, with the movie's black view and the picture fitted into it.
void MoviePlayer::present(bool withPicture) noexcept {
    tovSurfaceInfo &device = g_tovSurfaceGlobals.device;
    tov::surface::lockFrame();
    const int32_t dw = static_cast<int32_t>(device.width);
    const int32_t dh = static_cast<int32_t>(device.height);
    const size_t bytes = static_cast<size_t>(dw) * dh * kDeviceBytes;
    if (bytes != composeBytes_) {
        std::free(compose_);
        compose_ = static_cast<uint8_t *>(std::malloc(bytes ? bytes : 1));
        composeBytes_ = compose_ ? bytes : 0;
    }
    if (compose_ && device.pixels)
        for (int32_t row = 0; row < dh; ++row)
            std::memcpy(compose_ + static_cast<size_t>(row) * dw * kDeviceBytes,
                        static_cast<uint8_t *>(device.pixels) +
                            static_cast<size_t>(row) * device.pitch,
                        static_cast<size_t>(dw) * kDeviceBytes);
    tov::surface::unlockFrame();
    if (!compose_ || dw <= 0 || dh <= 0)
        return;
    const int32_t pitch = dw * kDeviceBytes;
    int32_t vx = fill_ ? 0 : x_, vy = fill_ ? 0 : y_;
    int32_t vw = fill_ ? dw : width_, vh = fill_ ? dh : height_;
    // The view, cut to the layer.
    const int32_t left = vx < 0 ? 0 : vx, top = vy < 0 ? 0 : vy;
    const int64_t right64 = static_cast<int64_t>(vx) + vw, bottom64 = static_cast<int64_t>(vy) + vh;
    const int32_t right = static_cast<int32_t>(right64 > dw ? dw : right64);
    const int32_t bottom = static_cast<int32_t>(bottom64 > dh ? dh : bottom64);
    for (int32_t row = top; row < bottom; ++row)
        for (int32_t col = left; col < right; ++col) {
            uint8_t *p = compose_ + static_cast<size_t>(row) * pitch + col * kDeviceBytes;
            p[0] = p[1] = p[2] = 0;
            p[3] = 0xFF;
        }
    if (withPicture && frame_->width > 0 && frame_->height > 0 && vw > 0 && vh > 0) {
        // Aspect fit: the picture's largest size inside the view, centred.
        int64_t fw = vw, fh = static_cast<int64_t>(vw) * frame_->height / frame_->width;
        if (fh > vh) {
            fh = vh;
            fw = static_cast<int64_t>(vh) * frame_->width / frame_->height;
        }
        if (fw > 0 && fh > 0 && fw <= tov::video::kMaxImageSide &&
            fh <= tov::video::kMaxImageSide) {
            const int32_t px = vx + static_cast<int32_t>((vw - fw) / 2);
            const int32_t py = vy + static_cast<int32_t>((vh - fh) / 2);
            scaler_ = ff().sws_getCachedContext(
                scaler_, frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format),
                static_cast<int>(fw), static_cast<int>(fh), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                nullptr, nullptr);
            const size_t pictureBytes = static_cast<size_t>(fw) * fh * 4;
            auto *picture = static_cast<uint8_t *>(std::malloc(pictureBytes + 64));
            if (scaler_ && picture) {
                uint8_t *planes[1] = {picture};
                const int strides[1] = {static_cast<int>(fw) * 4};
                ff().sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes,
                               strides);
                for (int64_t row = 0; row < fh; ++row) {
                    const int64_t ty = py + row;
                    if (ty < 0 || ty >= dh)
                        continue;
                    for (int64_t col = 0; col < fw; ++col) {
                        const int64_t tx = px + col;
                        if (tx < 0 || tx >= dw)
                            continue;
                        uint8_t *p = compose_ + ty * pitch + tx * kDeviceBytes;
                        std::memcpy(p, picture + (row * fw + col) * 4, 3);
                        p[3] = 0xFF;
                    }
                }
            }
            std::free(picture);
        }
    }
    tov::host::present::presenter().display(
        {compose_, static_cast<uint32_t>(dw), static_cast<uint32_t>(dh), pitch});
}

// ---- The view controller ----

class TOVViewController;
std::atomic<TOVViewController *> g_Active{nullptr};
// Mirrors the active controller's paused mark for the loader thread's status questions.
std::atomic<uint8_t> g_activePaused{0};

// Owns the movie player of the current movie; UI thread only.
class TOVViewController {
  public:
    MoviePlayer *m_MoviePlayer = nullptr;
    char *m_MovieURL = nullptr;
    uint8_t m_Paused = 0;
    uint8_t m_AllowCB = 0;
    uint8_t m_WaitingToPlay = 0;

    void nowPlayingMovieDidChange() noexcept {}
    void movieLoadStateDidChange() noexcept;
    void moviePlaybackStateDidChange() noexcept;
    void moviePlaybackDidExitFullscreen() noexcept {}
    void moviePlaybackWillEnterFullscreen() noexcept {}
    void moviePlaybackDidFinish() noexcept;
    void layoutPlayer() noexcept;
    int32_t initMoviePlayer() noexcept;
    ~TOVViewController(); // the release of the controller
    void play() noexcept;
    void pause() noexcept;

    void setPaused(uint8_t paused) noexcept {
        m_Paused = paused;
        if (g_Active.load() == this)
            g_activePaused.store(paused);
    }
};

// The layer shows the device surface as it is now (the movie's view has gone).
void showDeviceSurface() {
    const tovSurfaceInfo &device = g_tovSurfaceGlobals.device;
    tov::surface::lockFrame();
    if (device.pixels)
        tov::host::present::presenter().display(
            {device.pixels, device.width, device.height, device.pitch});
    tov::surface::unlockFrame();
}

void clearTimes() {
    g.playedTime.store(0);
    g.runStart.store(0);
}

void releaseController(TOVViewController *controller) {
    delete controller;
}

void TOVViewController::movieLoadStateDidChange() noexcept {
    if (m_MoviePlayer->loadState() != 0 && m_WaitingToPlay) {
        m_WaitingToPlay = 0;
        TOVViewController *active = g_Active.load();
        if (!active || !active->m_Paused)
            play();
    }
}

void TOVViewController::moviePlaybackStateDidChange() noexcept {
    const int32_t state = m_MoviePlayer->playbackState();
    if (state == kPlaying) {
        g.runStart.store(static_cast<int64_t>(tovTimerGetMs_internal()));
        return;
    }
    if (m_MoviePlayer->loadState() == 0) {
        releaseController(this); // the movie failed to load
        return;
    }
    const int64_t start = g.runStart.exchange(0);
    if (start != 0)
        g.playedTime.fetch_add(static_cast<int64_t>(tovTimerGetMs_internal()) - start);
    TOVViewController *active = g_Active.load();
    if (active && !active->m_Paused && state == kPaused)
        active->setPaused(1);
}

void TOVViewController::moviePlaybackDidFinish() noexcept {
    clearTimes();
    releaseController(this);
}

void TOVViewController::layoutPlayer() noexcept {
    if (!m_MoviePlayer)
        return;
    // The layer works in device pixels, so the stored rectangle is the frame as it is.
    m_MoviePlayer->setFrame(g.x, g.y, g.width, g.height, g.fillView.load() != 0);
}

int32_t TOVViewController::initMoviePlayer() noexcept {
    m_Paused = 0;
    if (g_Active.load() && g_Active.load() != this)
        return 0;
    g_Active.store(this);
    g_activePaused.store(0);
    m_WaitingToPlay = 1;
    m_MoviePlayer = new (std::nothrow) MoviePlayer(m_MovieURL);
    std::free(m_MovieURL);
    m_MovieURL = nullptr;
    if (!m_MoviePlayer)
        return 0;
    layoutPlayer();
    m_MoviePlayer->prepareToPlay();
    return 1;
}

TOVViewController::~TOVViewController() {
    const bool hadPlayer = m_MoviePlayer != nullptr;
    if (m_MoviePlayer) {
        m_MoviePlayer->stop();
        if (auto release = tov::shell::hooks().pointerSetReleasedAll)
            release();
        delete m_MoviePlayer;
        m_MoviePlayer = nullptr;
    }
    std::free(m_MovieURL);
    clearTimes();
    if (g_Active.load() == this) {
        g_Active.store(nullptr);
        g_activePaused.store(0);
        // The movie's view goes: the surface view shows again.
        if (hadPlayer)
            showDeviceSurface();
    }
    tovVideoDidStop();
    if (g.ownSession.load())
        ResumeSoundAndAudio(1);
}

void TOVViewController::play() noexcept {
    setPaused(0);
    if (m_MoviePlayer)
        m_MoviePlayer->play();
}

void TOVViewController::pause() noexcept {
    setPaused(1);
    if (m_MoviePlayer)
        m_MoviePlayer->pause();
}

void MoviePlayer::dispatch(void *context) noexcept {
    const auto word = reinterpret_cast<uintptr_t>(context);
    MoviePlayer *player = g_player;
    if (!player || player->serial_ != static_cast<uint32_t>(word >> 8))
        return; // the player has gone
    TOVViewController *controller = g_Active.load();
    switch (word & 0xFF) {
    case kTaskLoad:
        player->load();
        return;
    case kTaskFrame:
        player->frameStep();
        return;
    default:
        break;
    }
    if (!controller || controller->m_MoviePlayer != player)
        return;
    switch (word & 0xFF) {
    case kLoadStateChanged:
        controller->movieLoadStateDidChange();
        break;
    case kPlaybackStateChanged:
        controller->moviePlaybackStateDidChange();
        break;
    case kPlaybackDidFinish:
        controller->moviePlaybackDidFinish();
        break;
    default:
        break;
    }
}

// ---- Run on the UI thread ----

tovWord runOnUi(tovWord (*function)(tovWord), tovWord argument) {
    return tovThreadRunOnOSVA(reinterpret_cast<void *>(function), 0, 1, &argument);
}

tovWord tovMovieNew_real(tovWord pathWord) {
    if (g_Active.load())
        return 0;
    auto *controller = new (std::nothrow) TOVViewController;
    if (!controller)
        return 1;
    const char *path = reinterpret_cast<const char *>(pathWord);
    const size_t length = QaStrlen(path);
    controller->m_MovieURL = static_cast<char *>(std::malloc(length + 1));
    if (!controller->m_MovieURL) {
        delete controller;
        return 1;
    }
    std::memcpy(controller->m_MovieURL, path, length + 1);
    if (!controller->initMoviePlayer()) {
        delete controller;
        return 1;
    }
    return 0;
}

tovWord tovVideoStop_real(tovWord) {
    g.word = 0;
    releaseController(g_Active.load());
    return 0;
}

tovWord tovMoviePause_real(tovWord) {
    TOVViewController *active = g_Active.load();
    if (!active)
        return 1;
    active->pause();
    return 0;
}

tovWord tovMoviePlay_real(tovWord) {
    TOVViewController *active = g_Active.load();
    if (!active)
        return 1;
    active->play();
    return 0;
}

void resetSoundWhenAsked() {
    if (tovConfigGetBool(tov::video::kKeySoundResetOnStop, 0))
        resetSound();
}

} // namespace

namespace tov::video {

void layoutActive() noexcept {
    if (TOVViewController *active = g_Active.load())
        active->layoutPlayer();
}

} // namespace tov::video

extern "C" int32_t tovVideoInit_platform() noexcept {
    return 0;
}

extern "C" uint8_t tovVideoIsCodecSupported_platform(int32_t code) noexcept {
    switch (code) {
    case TOV_VIDEO_CODEC_MP4:
    case TOV_VIDEO_CODEC_3GP:
    case TOV_VIDEO_CODEC_JPEG:
    case TOV_VIDEO_CODEC_H263:
    case TOV_VIDEO_CODEC_H264_3GP:
    case TOV_VIDEO_CODEC_AAC_3GP:
    case TOV_VIDEO_CODEC_MPEG4:
    case TOV_VIDEO_CODEC_H264_MP4:
    case TOV_VIDEO_CODEC_AAC_MP4:
        return 1;
    default:
        return 0; // AMR only played on systems older than ours
    }
}

extern "C" tovResult tovVideoPlay_platform(const char *path, int32_t, int32_t x, int32_t y, int32_t,
                                           int32_t, int32_t container) noexcept {
    if (container == TOV_VIDEO_CODEC_JPEG)
        return showJpegFile(path, x, y);
    if (!tovDeviceIsInitialised(TOV_MODULE_VIDEO))
        return TOV_RESULT_ERROR;
    tovMovieNew(path);
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovVideoPlayFromBuffer_platform(const void *data, uint32_t size, int32_t,
                                                     int32_t x, int32_t y, int32_t width,
                                                     int32_t height, int32_t container) noexcept {
    if (container != TOV_VIDEO_CODEC_JPEG) {
        tov::video::setError(TOV_VIDEO_ERROR_NOT_SUPPORTED);
        return TOV_RESULT_ERROR;
    }
    return tovVideoPlay_ImageFileFromBuffer(data, size, x, y, width, height);
}

extern "C" tovResult tovVideoPlay_ImageFileFromBuffer(const void *data, uint32_t size, int32_t x,
                                                      int32_t y, int32_t width,
                                                      int32_t height) noexcept {
    if (width <= 0 || height <= 0 || width > tov::video::kMaxImageSide ||
        height > tov::video::kMaxImageSide)
        return TOV_RESULT_ERROR;
    int32_t imageWidth = 0, imageHeight = 0;
    uint8_t *image = nullptr;
    if (!decodeJpeg(static_cast<const uint8_t *>(data), size, &imageWidth, &imageHeight, &image))
        return TOV_RESULT_ERROR;
    auto *bitmap = static_cast<uint8_t *>(tovMallocOS(static_cast<size_t>(width) * height * 4, 0));
    if (!bitmap) {
        tovFreeOS(image);
        return TOV_RESULT_ERROR;
    }
    tovSurfaceInfo source{static_cast<uint32_t>(imageWidth), static_cast<uint32_t>(imageHeight),
                          imageWidth * 4, kBitmapType, image};
    tovSurfaceInfo target{static_cast<uint32_t>(width), static_cast<uint32_t>(height), width * 4,
                          kBitmapType, bitmap};
    tovDoCopyupGeneric(&source, &target, TOV_SURFACE_BLIT_DIR_NORMAL);
    tovFreeOS(image);
    return drawBitmap(bitmap, width, height, x, y);
}

extern "C" int32_t tovVideoGetSizeFromBuffer_iphone(const void *data, uint32_t size, int32_t *width,
                                                    int32_t *height) noexcept {
    if (!data || size == 0 || !width || !height)
        return 0;
    return decodeJpeg(static_cast<const uint8_t *>(data), size, width, height, nullptr) ? 1 : 0;
}

extern "C" tovResult tovVideoPause_platform() noexcept {
    if (!tovMovieIsPlaying() || tovMovieIsPaused()) {
        tov::video::setError(TOV_VIDEO_ERROR_BUSY);
        return TOV_RESULT_ERROR;
    }
    runOnUi(tovMoviePause_real, 0);
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovVideoResume_platform() noexcept {
    if (!tovMovieIsPaused()) {
        tov::video::setError(TOV_VIDEO_ERROR_BUSY);
        return TOV_RESULT_ERROR;
    }
    runOnUi(tovMoviePlay_real, 0);
    return TOV_RESULT_SUCCESS;
}

extern "C" void tovVideoStop_platform() noexcept {
    if (!tovMovieIsPlaying())
        return;
    runOnUi(tovVideoStop_real, 0);
    resetSoundWhenAsked();
}

extern "C" void tovMovieNew(const char *path) noexcept {
    if (tovMovieIsPlaying()) {
        runOnUi(tovVideoStop_real, 0);
        resetSoundWhenAsked();
    }
    clearTimes();
    runOnUi(tovMovieNew_real, reinterpret_cast<tovWord>(path));
}

extern "C" int32_t tovMovieIsPlaying() noexcept {
    return g_Active.load() ? 1 : 0;
}

extern "C" int32_t tovMovieIsPaused() noexcept {
    return g_Active.load() && g_activePaused.load() ? 1 : 0;
}

extern "C" int32_t tovVideoGetInt_platform(int32_t property) noexcept {
    switch (property) {
    case TOV_VIDEO_STATUS:
        return tovMovieIsPaused() ? 2 : tovMovieIsPlaying() ? 1 : 0;
    case TOV_VIDEO_POSITION: {
        const int64_t start = g.runStart.load();
        int64_t position = g.playedTime.load();
        if (start != 0)
            position += static_cast<int64_t>(tovTimerGetMs_internal()) - start;
        return static_cast<int32_t>(position);
    }
    case TOV_VIDEO_AVAILABLE:
        return 1;
    default:
        tov::video::setError(TOV_VIDEO_ERROR_BAD_ARGUMENT);
        return -1;
    }
}

extern "C" tovResult tovVideoSetInt_platform(int32_t, int32_t) noexcept {
    return TOV_RESULT_SUCCESS;
}
