// The Video module's game API: argument checks, the busy and audio-stop flags, content detection
// from the file's first bytes and its MP4 boxes, properties, suspend and resume. The movie player
// and the JPEG display are in video_platform.cpp.
#include "video/video.h"

#include <algorithm>

#include "audio/audio.h"
#include "callbacks/callbacks.h"
#include "config/config.h"
#include "device/device.h"
#include "error/error.h"
#include "file/file.h"
#include "memory/memory.h"
#include "qa/qa.h"
#include "sound/sound.h"
#include "surface/surface.h"

tovVideoGlobals g_tovVideoGlobals;

namespace {

constexpr char kKeyVolumeDefault[] = "VideoVolDefault";
constexpr char kKeyVolumeScale[] = "VideoVolScale";
constexpr char kKeyAllowBackground[] = "VideoAllowBackground";
constexpr char kKeyDefaultFormat[] = "DefaultVideoFormat";
constexpr char kKeyAudioAllowBackground[] = "AudioAllowBackground";

auto &g = g_tovVideoGlobals;

// Started-ness comes from the device module's initialised flag, not from any state kept here.
bool started() {
    return tovDeviceIsInitialised(TOV_MODULE_VIDEO) != 0;
}

tovResult fail(int32_t code) {
    tov::video::setError(code);
    return TOV_RESULT_ERROR;
}

// Runs change on the movie when it is in status (1 playing, 2 paused); any other is busy.
tovResult whenStatus(int32_t status, tovResult (*change)()) {
    // Pause passes 1 and resume passes 2. A movie in any other status, including one already
    // paused when pausing, gets the busy error and change is not run.
    if (!started())
        return fail(TOV_VIDEO_ERROR_NOT_STARTED);
    if (tovVideoGetInt_platform(TOV_VIDEO_STATUS) != status)
        return fail(TOV_VIDEO_ERROR_BUSY);
    return change();
}

using tov::audio::beginPlay;
using tov::audio::closeInternal;
using tov::audio::endPlay;
using tov::audio::openInternal;

// The bytes 00 00 00 18 give 24.
uint32_t bigEndian32(const uint8_t *b) {
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// The comparison is exact and case-sensitive over four bytes, with no terminator.
bool isType(const uint8_t *b, const char *fourCC) {
    return QaMemcmp(b, fourCC, 4) == 0;
}

// A short read counts as a failure, so a truncated header or brand stops the caller.
bool readExactly(tovFile *file, uint8_t *out, uint32_t count) {
    return tovFileRead(out, 1, count, file) == count;
}

// tovFileSeek takes an int32_t, so negative positions and positions above INT32_MAX are refused
// instead of being truncated.
bool seekTo(tovFile *file, int64_t position) {
    if (position < 0 || position > INT32_MAX)
        return false;
    return tovFileSeek(file, static_cast<int32_t>(position), TOV_FILE_SEEK_START) ==
           TOV_RESULT_SUCCESS;
}

int64_t tell(tovFile *file) {
    return tovFileTell(file);
}

// Only these boxes have their children walked. Every other box is skipped whole by the seek to its
// end.
bool isContainerBox(const uint8_t *type) {
    return isType(type, "moov") || isType(type, "trak") || isType(type, "mdia") ||
           isType(type, "minf") || isType(type, "stbl");
}

// The compatible brands of an 'ftyp' box up to its end; false when none names the MP4 family.
bool readBrands(tovFile *file, int64_t end, int32_t *container) {
    // The 8 bytes skipped are the major brand and minor version after the box header. Only the
    // compatible brands that follow are read.
    if (!seekTo(file, tell(file) + 8))
        return false;
    bool matched = false;
    uint8_t brand[4];
    while (tell(file) + 4 <= end && readExactly(file, brand, 4)) {
        // The last matching brand sets the container. Brands starting "3g" give 3GP and brands
        // starting "qt" count as MP4.
        if (brand[0] == '3' && brand[1] == 'g') {
            *container = TOV_VIDEO_CODEC_3GP;
            matched = true;
        } else if (isType(brand, "mp42") || isType(brand, "mp41") || isType(brand, "isom") ||
                   isType(brand, "iso2") || (brand[0] == 'q' && brand[1] == 't')) {
            *container = TOV_VIDEO_CODEC_MP4;
            matched = true;
        }
    }
    return matched;
}

void readSampleEntry(tovFile *file, int32_t *container, int32_t *video, int32_t *audio) {
    uint8_t entry[8];
    // The 8 bytes skipped are the version, flags and entry count. Only the first sample entry's
    // size and format are read.
    if (!seekTo(file, tell(file) + 8) || !readExactly(file, entry, 8))
        return;
    const uint8_t *format = entry + 4;
    // The MP4 variants depend on an 'ftyp' box having already set the container. With a container
    // of 0 or 3GP, avc1 and mp4a map to their 3GP codes.
    const bool mp4 = *container == TOV_VIDEO_CODEC_MP4;
    if (isType(format, "mp4v"))
        *video = TOV_VIDEO_CODEC_MPEG4;
    else if (isType(format, "avc1"))
        *video = mp4 ? TOV_VIDEO_CODEC_H264_MP4 : TOV_VIDEO_CODEC_H264_3GP;
    else if (isType(format, "encv") || isType(format, "s263"))
        *video = TOV_VIDEO_CODEC_H263;
    else if (isType(format, "mp4a") || isType(format, "enca"))
        *audio = mp4 ? TOV_VIDEO_CODEC_AAC_MP4 : TOV_VIDEO_CODEC_AAC_3GP;
    else if (isType(format, "samr") || isType(format, "sawb"))
        *audio = TOV_VIDEO_CODEC_AMR;
}

// The content of an open file: 0 when recognised and supported, else the error code.
int32_t checkContent(tovFile *file, int32_t *container) {
    // JPEG and SWF set all three codes to the same value, so all three checks test that one code.
    int32_t video = 0, audio = 0;
    *container = 0;
    if (!tovVideoGetFileFormat(file, container, &video, &audio))
        return TOV_VIDEO_ERROR_UNSUPPORTED_CONTENT;
    // An audio code of 0 means no audio track was found, and a silent movie still passes.
    if (!tovVideoIsCodecSupported_platform(*container) ||
        !tovVideoIsCodecSupported_platform(video) ||
        (audio != 0 && !tovVideoIsCodecSupported_platform(audio)))
        return TOV_VIDEO_ERROR_UNSUPPORTED_CONTENT;
    return 0;
}

// The Audio module's question: the audio code of a file the detector knows, else 0.
int32_t audioCodeOf(tovFile *file) {
    // The success flag is ignored. Audio stays 0 for an unrecognised file, is 0 again after a
    // too-deep walk, and is the JPEG or SWF code for those files.
    int32_t container = 0, video = 0, audio = 0;
    tovVideoGetFileFormat(file, &container, &video, &audio);
    return audio;
}

void stopForAudio() {
    if (started())
        tovVideoStop();
}

// Width and height 0 stand for the surface's; false when the rectangle lies outside it.
bool placeRectangle(int32_t x, int32_t &width, int32_t y, int32_t &height) {
    // The surface size is read inside the internal-call bracket, because this is a game-facing
    // call using another module's API.
    tovInternalCallBegin();
    const int32_t surfaceWidth = tovSurfaceGetInt(TOV_SURFACE_WIDTH);
    const int32_t surfaceHeight = tovSurfaceGetInt(TOV_SURFACE_HEIGHT);
    tovInternalCallEnd();
    // The fill flag is set only when both sides are 0. A single 0 side still takes the surface's
    // size, but the flag is 0.
    g.fillView.store(width == 0 && height == 0 ? 1 : 0);
    if (height == 0)
        height = surfaceHeight;
    if (width == 0)
        width = surfaceWidth;
    // For a 320 by 480 surface, x = -100 with width 50 ends at -50 and is outside, while x = 320
    // is still inside. The sums are done in 64 bits so that large sizes cannot wrap.
    return !(x > surfaceWidth || y > surfaceHeight || static_cast<int64_t>(x) + width < 0 ||
             static_cast<int64_t>(y) + height < 0);
}

// How a box walk ended: go on with the next box, stop (the detection keeps what it found), or
// refuse the file for nesting deeper than any real movie does.
enum class Walk { Stop, Go, TooDeep };

// Real files nest fewer than ten boxes; a deeper walk would only spend the stack.
constexpr int32_t kMaxBoxDepth = 16;

// One box at the file's position, with the children of a container box; depth counts the
// containers around it.
Walk parseBox(tovFile *file, int64_t fileSize, int32_t *container, int32_t *video,
              int32_t *audio, int32_t depth) {
    // The start is taken before the header because the box size counts the 8-byte header. A size
    // of 0 stops the walk.
    const int64_t start = tell(file);
    uint8_t header[8];
    if (!readExactly(file, header, 8))
        return Walk::Stop;
    const uint32_t size = bigEndian32(header);
    if (size == 0)
        return Walk::Stop;
    const int64_t end = start + size;
    const uint8_t *type = header + 4;
    if (isType(type, "ftyp")) {
        if (!readBrands(file, end, container))
            return Walk::Stop;
    } else if (isContainerBox(type)) {
        // A top-level container is parsed at depth 0 and its children at depth 1. A container at
        // depth 16 refuses the whole file.
        if (depth >= kMaxBoxDepth)
            return Walk::TooDeep;
        // A child that claims to reach past its parent still ends the walk at the parent's end.
        while (tell(file) < end && tell(file) < fileSize) {
            const Walk child = parseBox(file, fileSize, container, video, audio, depth + 1);
            if (child != Walk::Go)
                return child;
            // Once both a video and an audio code are found, the remaining children are not read.
            if (*video != 0 && *audio != 0)
                return Walk::Go;
        }
    } else if (isType(type, "stsd")) {
        readSampleEntry(file, container, video, audio);
    }
    // Every box ends with a seek to its declared end, so bytes a branch left unread are skipped. A
    // failed seek stops the walk.
    return seekTo(file, end) ? Walk::Go : Walk::Stop;
}

} // namespace

namespace tov::video {

void setError(int32_t code) noexcept {
    tovErrorSet_internal(TOV_DEVICE_ID_VIDEO, code, 1);
}

} // namespace tov::video

// Reading starts at the file's current position, so callers pass a freshly opened file.
extern "C" int32_t tovVideoGetFileFormat(tovFile *file, int32_t *container, int32_t *video,
                                         int32_t *audio) noexcept {
    uint8_t b[12];
    if (!file || !readExactly(file, b, 12))
        return 0;
    const bool jpeg = b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
    // A JPEG starts with FF D8 FF followed by an APP1 "Exif" or APP0 "JFIF" marker. Bytes 4 and 5,
    // the segment length, are not checked.
    if (jpeg &&
        ((b[3] == 0xE1 && b[6] == 'E' && b[7] == 'x' && b[8] == 'i' && b[9] == 'f' && b[10] == 0) ||
         (b[3] == 0xE0 && b[6] == 'J' && b[7] == 'F' && b[8] == 'I' && b[9] == 'F' &&
          b[10] == 0))) {
        *container = *video = *audio = TOV_VIDEO_CODEC_JPEG;
        return 1;
    }
    // The signatures "FWS" and "CWS" both give the SWF code.
    if ((b[0] == 'F' || b[0] == 'C') && b[1] == 'W' && b[2] == 'S') {
        *container = *video = *audio = TOV_VIDEO_CODEC_SWF;
        return 1;
    }
    *container = *video = *audio = 0;
    // The size comes from seeking to the end and reading the position. The box walk then restarts
    // at 0, so the 12 bytes already read are read again as the first box header.
    tovFileSeek(file, 0, TOV_FILE_SEEK_END);
    const int64_t size = tell(file);
    if (!seekTo(file, 0))
        return 0;
    Walk walk = Walk::Go;
    while (walk == Walk::Go && tell(file) < size)
        walk = parseBox(file, size, container, video, audio, 0);
    // A too-deep walk discards codes found earlier and reports the file as unrecognised.
    if (walk == Walk::TooDeep) {
        *container = *video = *audio = 0;
        return 0;
    }
    // Recognition needs a container and a video code. Audio is optional.
    return *video != 0 && *container != 0 ? 1 : 0;
}

extern "C" int32_t tovVideoParseMP4Box(tovFile *file, int64_t fileSize, int32_t *container,
                                       int32_t *video, int32_t *audio) noexcept {
    // Both a stop and a too-deep walk return 0 here.
    return parseBox(file, fileSize, container, video, audio, 0) == Walk::Go ? 1 : 0;
}

namespace {

// The device's yield and handshakes reach this module through its hooks, set before any thread
// runs.
[[maybe_unused]] const bool kDeviceHooksInstalled = [] {
    // The hooks are set during static initialisation of this file, before any module thread
    // starts.
    tov::device::Hooks &hooks = tov::device::hooks();
    hooks.videoTick = tovVideoTick;
    hooks.videoSuspend = tovVideoSuspend;
    hooks.videoDoResume = tovVideoDoResume;
    return true;
}();

} // namespace

extern "C" int32_t tovVideoInit() noexcept {
    tovInitGlobals(kVideoGlobalsSlot, &g, sizeof g);
    // Without configuration, the default volume is 256 and the scale is 100 percent.
    g.defaultVolume = tovConfigGet(kKeyVolumeDefault, 256);
    g.volumeScale = tovConfigGet(kKeyVolumeScale, 100);
    g.volume = g.defaultVolume;
    g.scaledVolume = g.defaultVolume;
    g.word = 0;
    // The module owns the audio session only when neither background audio nor a shared session is
    // configured.
    const bool own = !tovConfigGetBool(kKeyAudioAllowBackground, 0) &&
                     !tovConfigGetBool(tov::video::kKeyShareAudioSession, 0);
    g.ownSession.store(own ? 1 : 0);
    tov::sound::environment().videoOwnSession.store(own ? 1 : 0);
    tov::sound::environment().movieIsPlaying.store(tovMovieIsPlaying);
    // These hooks let the Audio module query and stop video. Terminate clears them before the
    // globals are freed.
    tov::audio::media().videoGetFileFormat.store(audioCodeOf);
    tov::audio::media().videoStop.store(stopForAudio);
    return tovVideoInit_platform();
}

extern "C" void tovVideoTerminate() noexcept {
    // A movie left playing would later raise its callback into a stopped module.
    tovVideoStop_platform();
    tov::audio::media().videoGetFileFormat.store(nullptr);
    tov::audio::media().videoStop.store(nullptr);
    tov::sound::environment().movieIsPlaying.store(nullptr);
    tov::sound::environment().videoOwnSession.store(0);
    tovFreeGlobals(kVideoGlobalsSlot, &g, sizeof g);
}

// The device hook calls this tick each yield, and it does nothing.
extern "C" void tovVideoTick() noexcept {}

extern "C" tovResult tovVideoPlay(const char *path, int32_t repeat, int32_t x, int32_t y,
                                  int32_t width, int32_t height) noexcept {
    if (!started())
        return fail(TOV_VIDEO_ERROR_NOT_STARTED);
    // Every return after beginPlay goes through endPlay, so the busy state set here is always
    // ended.
    if (tov::audio::media().busy.load())
        return fail(TOV_VIDEO_ERROR_BUSY);
    beginPlay();
    if (!path || width < 0 || height < 0)
        return endPlay(fail(TOV_VIDEO_ERROR_BAD_ARGUMENT));
    // The rectangle is filled in before the path is resolved, but the outside case is acted on
    // only after the path checks. A missing path therefore fails even for an off-screen rectangle.
    const bool inside = placeRectangle(x, width, y, height);
    char native[tov::file::kNativePathSize];
    const auto found = tov::audio::nativePath(path, TOV_DEVICE_ID_VIDEO, native, sizeof native);
    if (found == tov::audio::NativePath::Missing)
        return endPlay(TOV_RESULT_ERROR);
    if (found == tov::audio::NativePath::TooLong)
        return endPlay(fail(TOV_VIDEO_ERROR_BAD_ARGUMENT));
    // An off-screen play sends the stopped callback at once and reports success without opening
    // the file.
    if (!inside) {
        tovVideoDidStop();
        return endPlay(TOV_RESULT_SUCCESS);
    }
    int32_t container = 0;
    // The error stays not-found when the file cannot be opened.
    int32_t error = TOV_VIDEO_ERROR_NOT_FOUND;
    if (tovFile *file = openInternal(path)) {
        error = checkContent(file, &container);
        closeInternal(file);
    }
    if (error != 0) {
        tov::video::setError(error);
        // The error is still recorded, but a DefaultVideoFormat of 1 or more replaces the
        // undetected container and the play goes on.
        const int32_t fallback = tovConfigGet(kKeyDefaultFormat, 0);
        if (fallback < 1)
            return endPlay(TOV_RESULT_ERROR);
        container = fallback;
    }
    // A JPEG is drawn as an image, so it leaves game audio playing.
    if (container != TOV_VIDEO_CODEC_JPEG) {
        tovInternalCallBegin();
        tovAudioStop();
        tovInternalCallEnd();
    }
    // The previous movie is stopped before the new rectangle is stored.
    tovVideoStop_platform();
    g.x = x;
    g.y = y;
    g.width = width;
    g.height = height;
    return endPlay(tovVideoPlay_platform(native, repeat, x, y, width, height, container));
}

extern "C" tovResult tovVideoPlayFromBuffer(const void *data, uint32_t size, int32_t repeat,
                                            int32_t x, int32_t y, int32_t width,
                                            int32_t height) noexcept {
    if (!started())
        return fail(TOV_VIDEO_ERROR_NOT_STARTED);
    if (tov::audio::media().busy.load())
        return fail(TOV_VIDEO_ERROR_BUSY);
    beginPlay();
    if (!data || size == 0 || width < 0 || height < 0)
        return endPlay(fail(TOV_VIDEO_ERROR_BAD_ARGUMENT));
    // The rectangle is checked before any content detection, and an off-screen play succeeds
    // through the stopped callback.
    if (!placeRectangle(x, width, y, height)) {
        tovVideoDidStop();
        return endPlay(TOV_RESULT_SUCCESS);
    }
    tovInternalCallBegin();
    tovFile *file = tovFileOpenFromMemory(const_cast<void *>(data), size);
    tovInternalCallEnd();
    if (!file)
        return endPlay(fail(TOV_VIDEO_ERROR_NOT_FOUND));
    int32_t container = 0;
    const int32_t error = checkContent(file, &container);
    closeInternal(file);
    // Buffer content gets no DefaultVideoFormat fallback. A detection failure always returns the
    // error.
    if (error != 0)
        return endPlay(fail(error));
    // The audio stop here calls the platform function directly, without the internal-call bracket
    // used by file play.
    if (container != TOV_VIDEO_CODEC_JPEG)
        tovAudioStop_platform();
    tovVideoStop_platform();
    g.x = x;
    g.y = y;
    g.width = width;
    g.height = height;
    return endPlay(
        tovVideoPlayFromBuffer_platform(data, size, repeat, x, y, width, height, container));
}

extern "C" void tovVideoStop() noexcept {
    if (!started())
        return;
    tov::audio::stopNow(tovVideoStop_platform);
}

extern "C" tovResult tovVideoPause() noexcept {
    return whenStatus(1, tovVideoPause_platform);
}

extern "C" tovResult tovVideoResume() noexcept {
    return whenStatus(2, tovVideoResume_platform);
}

extern "C" uint8_t tovVideoIsPlaying() noexcept {
    if (!started())
        return 0;
    return tovVideoGetInt_platform(TOV_VIDEO_STATUS) == 1 ? 1 : 0;
}

extern "C" uint8_t tovVideoIsCodecSupported(int32_t code) noexcept {
    if (!started()) {
        tov::video::setError(TOV_VIDEO_ERROR_NOT_STARTED);
        return 0;
    }
    return tovVideoIsCodecSupported_platform(code);
}

extern "C" int32_t tovVideoGetInt(int32_t property) noexcept {
    // Availability is answered even before start, without setting an error.
    if (property == TOV_VIDEO_AVAILABLE)
        return started() ? 1 : 0;
    if (!started()) {
        tov::video::setError(TOV_VIDEO_ERROR_NOT_STARTED);
        return 0;
    }
    switch (property) {
    case TOV_VIDEO_VOLUME:
        return g.volume;
    case TOV_VIDEO_VOLUME_DEFAULT:
        return g.defaultVolume;
    case TOV_VIDEO_STATUS:
    case TOV_VIDEO_POSITION:
        return tovVideoGetInt_platform(property);
    default:
        tov::video::setError(TOV_VIDEO_ERROR_BAD_ARGUMENT);
        return -1;
    }
}

extern "C" tovResult tovVideoSetInt(int32_t property, int32_t value) noexcept {
    if (!started())
        return fail(TOV_VIDEO_ERROR_NOT_STARTED);
    if (property != TOV_VIDEO_VOLUME)
        return fail(TOV_VIDEO_ERROR_BAD_ARGUMENT);
    // The volume is clamped to 0 to 256. With a value of 200 and a scale of 50, scaledVolume is
    // 100. The product is taken in 64 bits.
    value = std::clamp(value, 0, 256);
    g.volume = value;
    g.scaledVolume = static_cast<int32_t>(static_cast<int64_t>(value) * g.volumeScale / 100);
    return TOV_RESULT_SUCCESS;
}

extern "C" void tovVideoSuspend() noexcept {
    // When background video is allowed, suspend leaves the movie playing and marks nothing.
    if (tovConfigGetBool(kKeyAllowBackground, 0))
        return;
    // Only a playing movie is marked, so resume restarts only what suspend paused.
    if (tovVideoIsPlaying()) {
        g.suspended = 1;
        tovVideoPause();
    }
}

extern "C" void tovVideoDoResume() noexcept {
    if (!g.suspended)
        return;
    // The flag is cleared first, so a resume refused as busy is not retried at the next resume.
    g.suspended = 0;
    tovVideoResume();
}

extern "C" void tovVideoDidStop() noexcept {
    tovEvent event(TOV_DEVICE_ID_VIDEO, TOV_VIDEO_CALLBACK_STOPPED);
    tov::audio::deliverStopped(&event);
}
