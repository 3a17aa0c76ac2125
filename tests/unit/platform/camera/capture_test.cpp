// The camera capture extension driven through the headless picker's camera on a real UI thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

#include "camera/camera.h"
#include "host/picker/image.h"
#include "tov/tov_thread.h"
#include "unit/photo_maker.h"
#include "unit/platform/imagepicker/picker_fixture.h"

namespace {

using tovtest::hp::Answer;
namespace fs = std::filesystem;
using tov::host::PickerSource;

// 1 March 2014, 12:30:05 local time.
time_t fixedClock() {
    struct tm local {};
    // The fields follow struct tm's conventions: the month counts from 0 and the year from 1900.
    local.tm_mday = 1;
    local.tm_mon = 2;
    local.tm_year = 114;
    local.tm_hour = 12;
    local.tm_min = 30;
    local.tm_sec = 5;
    // A value of -1 lets mktime decide daylight saving, so the result is 12:30:05 local time
    // whatever the season.
    local.tm_isdst = -1;
    return mktime(&local);
}

class CameraCapture : public tovtest::PickerRuntime {
  protected:
    void SetUp() override {
        PickerRuntime::SetUp();
        ASSERT_EQ(tovExtGet("tovCameraCapture", nullptr, 0), TOV_RESULT_SUCCESS);
        // Whatever error init left behind is read and discarded here, so each test's first error()
        // sees only its own calls.
        tovCameraCaptureGetError();
    }
    static int32_t error() { return tovCameraCaptureGetError(); }
    static bool starts(const tovCameraCaptureResult *result, const char *signature) {
        const size_t n = std::strlen(signature);
        // The size is checked before memcmp, so a result shorter than the signature fails instead
        // of being read past its end.
        return result && result->size >= static_cast<int32_t>(n) &&
               std::memcmp(result->data, signature, n) == 0;
    }
};

TEST_F(CameraCapture, FormatsSupportedFollowTheCamerasMediaTypes) {
    const struct {
        uint32_t available;
        int32_t jpg, png, bmp, video, other;
    } cases[] = {
        {3, 1, 1, 0, 1, 1},
        {1, 1, 1, 0, 0, 0}, // anything else counts as video
        {2, 0, 0, 0, 1, 1},
        {0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.available);
        tovtest::hp::setAvailableMediaTypes(PickerSource::Camera, c.available);
        EXPECT_EQ(tovCameraCaptureIsFormatSupported(1), c.jpg);
        EXPECT_EQ(tovCameraCaptureIsFormatSupported(2), c.png);
        EXPECT_EQ(tovCameraCaptureIsFormatSupported(3), c.bmp);
        EXPECT_EQ(tovCameraCaptureIsFormatSupported(4), c.video);
        EXPECT_EQ(tovCameraCaptureIsFormatSupported(9), c.other);
    }
}

TEST_F(CameraCapture, PhotoToBufferIsEncodedAsTheFormatAsks) {
    const struct {
        int32_t format;
        const char *signature;
    } cases[] = {{1, "\xFF\xD8\xFF"}, {2, "\x89PNG"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        // The picker answers with a PNG in both cases, so the JPEG case proves the photo is
        // re-encoded to the asked format.
        tovtest::hp::scriptAnswer(Answer::PickImage, fixture("photo.png").c_str());
        tovCameraCaptureResult *result = tovCameraCaptureToBuffer(c.format);
        ASSERT_NE(result, nullptr);
        const auto shown = tovtest::hp::status();
        EXPECT_EQ(shown.request.source, PickerSource::Camera);
        EXPECT_EQ(shown.request.mediaTypes, tov::host::kPickerMediaImage);
        EXPECT_FALSE(shown.request.inPopover);
        EXPECT_EQ(result->format, c.format);
        EXPECT_TRUE(starts(result, c.signature));
        tov::host::Image image{};
        ASSERT_TRUE(tov::host::decodeImage(static_cast<const uint8_t *>(result->data),
                                           static_cast<size_t>(result->size), &image));
        EXPECT_EQ(image.width, 16);
        EXPECT_EQ(image.height, 8);
        tov::host::releaseImage(image);
        EXPECT_EQ(tovCameraCaptureRelease(result), TOV_RESULT_SUCCESS);
        EXPECT_EQ(error(), 0);
    }
}

TEST_F(CameraCapture, VideoToBufferHoldsTheWholeMovie) {
    tovtest::hp::scriptAnswer(Answer::PickMovie, fixture("clip.mp4").c_str());
    tovCameraCaptureResult *result = tovCameraCaptureToBuffer(TOV_CAMERA_CAPTURE_VIDEO);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(tovtest::hp::status().request.mediaTypes, tov::host::kPickerMediaMovie);
    EXPECT_EQ(result->format, TOV_CAMERA_CAPTURE_VIDEO);
    const std::string movie = readFile(fixture("clip.mp4"));
    ASSERT_EQ(static_cast<size_t>(result->size), movie.size());
    // The buffer must equal the movie file byte for byte.
    EXPECT_EQ(0, std::memcmp(result->data, movie.data(), movie.size()));
    EXPECT_EQ(tovCameraCaptureRelease(result), TOV_RESULT_SUCCESS);
}

TEST_F(CameraCapture, ReleaseTakesOnlyResultsStillHandedOut) {
    tovtest::hp::scriptAnswer(Answer::PickImage, fixture("photo.jpg").c_str());
    tovCameraCaptureResult *first = tovCameraCaptureToBuffer(1);
    tovtest::hp::scriptAnswer(Answer::PickImage, fixture("photo.jpg").c_str());
    tovCameraCaptureResult *second = tovCameraCaptureToBuffer(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // This result shares second's data and size, yet release refuses it. Release therefore goes by
    // the result it handed out, not by contents alone.
    tovCameraCaptureResult stranger{1, second->data, second->size};

    EXPECT_EQ(tovCameraCaptureRelease(first), TOV_RESULT_SUCCESS);
    const struct {
        const char *name;
        tovCameraCaptureResult *result;
    } refused[] = {{"null", nullptr}, {"released twice", first}, {"not handed out", &stranger}};
    for (const auto &c : refused) {
        EXPECT_EQ(tovCameraCaptureRelease(c.result), TOV_RESULT_ERROR) << c.name;
        // Each refusal sets error 1.
        EXPECT_EQ(error(), 1) << c.name;
    }
    // One without data is refused and stays the game's.
    void *data = second->data;
    second->data = nullptr;
    // A result without data is refused. Once its data is restored it can still be released, so the
    // failed attempt did not drop it.
    EXPECT_EQ(tovCameraCaptureRelease(second), TOV_RESULT_ERROR);
    EXPECT_EQ(error(), 1);
    second->data = data;
    EXPECT_EQ(tovCameraCaptureRelease(second), TOV_RESULT_SUCCESS);
}

TEST_F(CameraCapture, CapturesThatBringNothing) {
    const struct {
        const char *name;
        bool refuse;
        Answer answer;
        int32_t error;
    } cases[] = {
        {"cancelled", false, Answer::Cancel, 1001},
        {"camera interface cannot be shown", true, Answer::Cancel, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tovtest::hp::setPresentRefused(c.refuse);
        // Each capture consumes one scripted answer, so the answer is scripted again before the
        // file capture.
        if (!c.refuse)
            tovtest::hp::scriptAnswer(c.answer);
        EXPECT_EQ(tovCameraCaptureToBuffer(1), nullptr);
        EXPECT_EQ(error(), c.error);
        char path[64] = "untouched";
        if (!c.refuse)
            tovtest::hp::scriptAnswer(c.answer);
        // A failed file capture must leave the game's buffer as it was.
        EXPECT_EQ(tovCameraCaptureToFile(path, sizeof path, 1), TOV_RESULT_ERROR);
        EXPECT_EQ(error(), c.error);
        tovtest::hp::setPresentRefused(false);
    }
    // Nothing is left busy.
    tovtest::hp::scriptAnswer(Answer::PickImage, fixture("photo.png").c_str());
    // A capture that works after the failures shows that neither failure left the picker busy.
    tovCameraCaptureResult *result = tovCameraCaptureToBuffer(2);
    ASSERT_NE(result, nullptr);
    tovCameraCaptureRelease(result);
}

TEST_F(CameraCapture, PhotoToFileIsNamedInTheGamesBuffer) {
    tov::imagepicker::setClockForTest(fixedClock);
    const struct {
        int32_t format;
        const char *name;
        const char *signature;
    } cases[] = {
        {1, "tmp://camimage010314123005.jpg", "\xFF\xD8\xFF"},
        {2, "tmp://camimage010314123005.png", "\x89PNG"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        // Exactly the prefix and 25 bytes: the name and its NUL.
        char path[6 + 25];
        tovtest::hp::scriptAnswer(Answer::PickImage, fixture("photo.png").c_str());
        ASSERT_EQ(tovCameraCaptureToFile(path, sizeof path, c.format), TOV_RESULT_SUCCESS);
        // The name's digits come from the fixed clock: day, month, two-digit year, hour, minute
        // and second.
        EXPECT_STREQ(path, c.name);
        const std::string written = readFile(temporaryFile(path));
        EXPECT_EQ(written.compare(0, std::strlen(c.signature), c.signature), 0);
    }
}

// A second photo in the same second, in a buffer with room for the first name alone, fails as
// one whose name does not fit, whether or not the disk has room for it: it takes no name cut
// short ("..._2.p") and leaves the first photo as it was.
TEST_F(CameraCapture, ASecondPhotoWithoutRoomForItsOwnNameLeavesTheFirst) {
    tov::imagepicker::setClockForTest(fixedClock);
    char path[6 + 25];
    tovtest::hp::scriptAnswer(Answer::PickImage, fixture("photo.png").c_str());
    ASSERT_EQ(tovCameraCaptureToFile(path, sizeof path, TOV_CAMERA_CAPTURE_PNG),
              TOV_RESULT_SUCCESS);
    ASSERT_STREQ(path, "tmp://camimage010314123005.png");
    const std::string first = readFile(temporaryFile(path));
    const std::string photo = (root_ / "large.png").string();
    // A 512 x 512 noise PNG does not compress below the 64 KiB limit, so the disk-full pass cannot
    // write it.
    tovtest::writeBytes(photo, tovtest::pngBytes(512, 512, {}, tovtest::noise(512)));
    for (const bool diskFull : {false, true}) {
        SCOPED_TRACE(diskFull ? "the disk is full" : "room on the disk");
        char second[6 + 25];
        tovtest::hp::scriptAnswer(Answer::PickImage, photo.c_str());
        std::optional<tovtest::FileSizeLimit> limit;
        if (diskFull)
            limit.emplace(64 * 1024);
        const tovResult result =
            tovCameraCaptureToFile(second, sizeof second, TOV_CAMERA_CAPTURE_PNG);
        limit.reset();
        EXPECT_EQ(result, TOV_RESULT_ERROR);
        EXPECT_EQ(error(), 1);
        EXPECT_EQ(readFile(temporaryFile(path)), first) << "the first photo is as it was";
        // Only the first photo is in the temporary directory, so neither pass left a file or a
        // partial file.
        EXPECT_EQ(std::distance(fs::directory_iterator(temporary_), {}), 1);
    }
}

// Anything at a photo's name takes it, not only a file: the capture takes the next free name,
// leaves the entry as it was, and the game's buffer gets a name only when the photo is written
// under it. A capture that fails, with no room in the buffer for the next name or with no room
// on the disk, leaves the buffer as it was.
TEST_F(CameraCapture, AnEntryThatIsNoFileAtAPhotosNameTakesItAndOnlyAWrittenPhotoIsNamed) {
    tov::imagepicker::setClockForTest(fixedClock);
    const std::string photo = (root_ / "large.png").string();
    tovtest::writeBytes(photo, tovtest::pngBytes(512, 512, {}, tovtest::noise(512)));
    const std::string first = temporary_ + "/camimage010314123005.png";
    const struct {
        const char *what;
        int32_t length; // of the game's buffer
        bool diskFull;
        tovResult result;
        int32_t error;
    } cases[] = {
        {"room for the next name", 64, false, TOV_RESULT_SUCCESS, 0},
        {"room for the first name alone", 6 + 25, false, TOV_RESULT_ERROR, 1},
        {"no room on the disk", 64, true, TOV_RESULT_ERROR, 6},
    };
    for (const Entry entry : {Entry::Directory, Entry::DanglingLink}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(what(entry)) + ", " + c.what);
            // The name the fixed clock gives first is taken by a directory or a dangling link
            // before each capture.
            putEntry(entry, first);
            char path[64] = "untouched";
            tovtest::hp::scriptAnswer(Answer::PickImage,
                                      c.diskFull ? photo.c_str() : fixture("photo.png").c_str());
            std::optional<tovtest::FileSizeLimit> limit;
            if (c.diskFull)
                limit.emplace(64 * 1024);
            const tovResult result = tovCameraCaptureToFile(path, c.length, TOV_CAMERA_CAPTURE_PNG);
            limit.reset();
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(error(), c.error);
            EXPECT_STREQ(path, c.result == TOV_RESULT_SUCCESS ? "tmp://camimage010314123005_2.png"
                                                              : "untouched");
            // The entry must be left exactly as it was put, whether the capture succeeds or fails.
            EXPECT_TRUE(entryAsPut(entry, first));
            EXPECT_EQ(std::distance(fs::directory_iterator(temporary_), {}),
                      c.result == TOV_RESULT_SUCCESS ? 2 : 1);
            // Everything is cleared between cases, so each case starts from an empty directory
            // with only its own entry.
            for (const auto &left : fs::directory_iterator(temporary_))
                fs::remove_all(left.path());
        }
    }
}

// A photo whose file cannot be written whole leaves no part of it on the temporary drive.
TEST_F(CameraCapture, PhotoToFileThatCannotBeWrittenLeavesNothing) {
    const std::string photo = (root_ / "large.png").string();
    tovtest::writeBytes(photo, tovtest::pngBytes(512, 512, {}, tovtest::noise(512)));
    char path[64];
    tovtest::hp::scriptAnswer(Answer::PickImage, photo.c_str());
    {
        // The limit is scoped to the capture call, so later file checks run without it.
        tovtest::FileSizeLimit limit(64 * 1024);
        EXPECT_EQ(tovCameraCaptureToFile(path, sizeof path, TOV_CAMERA_CAPTURE_PNG),
                  TOV_RESULT_ERROR);
    }
    EXPECT_EQ(error(), 6);
    // A failed write must leave no partial file behind.
    EXPECT_TRUE(fs::is_empty(temporary_)) << "no file is left on the temporary drive";
}

TEST_F(CameraCapture, VideoToFileIsNamedOnItsDrive) {
    fs::create_directories(temporary_ + "/clips");
    const std::string inTemporary = temporary_ + "/clips/clip.mp4";
    fs::copy_file(fixture("clip.mp4"), inTemporary);
    const std::string outside = "raw://" + fixture("clip.mp4");
    const struct {
        std::string movie;
        std::string expected;
    } cases[] = {{inTemporary, "tmp://clips/clip.mp4"}, {fixture("clip.mp4"), outside}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.movie);
        char path[1024];
        tovtest::hp::scriptAnswer(Answer::PickMovie, c.movie.c_str());
        ASSERT_EQ(tovCameraCaptureToFile(path, sizeof path, TOV_CAMERA_CAPTURE_VIDEO),
                  TOV_RESULT_SUCCESS);
        EXPECT_EQ(std::string(path), c.expected);
    }
    // Longer than the prefix, but too short for the path: the picker refuses it.
    char shortPath[12];
    tovtest::hp::scriptAnswer(Answer::PickMovie, inTemporary.c_str());
    EXPECT_EQ(tovCameraCaptureToFile(shortPath, sizeof shortPath, 4), TOV_RESULT_ERROR);
    EXPECT_EQ(error(), 1);
}

TEST_F(CameraCapture, ToFileRefusesArgumentsBeforeShowingAnything) {
    char path[64];
    const struct {
        const char *name;
        char *buffer;
        int32_t length, format;
    } cases[] = {
        {"null buffer", nullptr, 64, 1},
        {"length 0", path, 0, 1},
        {"negative length", path, -5, 1},
        {"BMP", path, 64, 3},
        {"image buffer one byte short", path, 6 + 24, 1},
        {"video buffer no longer than the prefix", path, 6, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tovCameraCaptureToFile(c.buffer, c.length, c.format), TOV_RESULT_ERROR);
        EXPECT_EQ(error(), 1);
    }
    EXPECT_EQ(tovCameraCaptureToBuffer(3), nullptr);
    EXPECT_EQ(error(), 1);
    // Nothing was presented for any of the refused arguments.
    EXPECT_EQ(tovtest::hp::status().presented, 0);
}

TEST_F(CameraCapture, SecondCaptureWhileTheCameraIsUpIsRefusedAsBusy) {
    // The variable is static so the capture-less thread lambda can store its result in it.
    static tovCameraCaptureResult *first;
    first = nullptr;
    // The main thread gives up the global lock so the new thread can take it for its capture.
    tovGlobalUnlock();
    const int32_t thread = tovtest::locked([] {
        return tovThreadCreate(
            [](void *) -> int32_t {
                first = tovtest::locked([] { return tovCameraCaptureToBuffer(1); });
                return 0;
            },
            nullptr, nullptr, 0, nullptr);
    });
    ASSERT_GT(thread, 0);
    // The test waits up to about five seconds for the first capture to show the picker before
    // issuing the competing calls.
    for (int i = 0; i < 5000 && !tovtest::hp::status().shown; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(tovtest::hp::status().shown);

    char path[64];
    EXPECT_EQ(tovCameraCaptureToBuffer(2), nullptr);
    EXPECT_EQ(error(), 1002);
    EXPECT_EQ(tovCameraCaptureToFile(path, sizeof path, 1), TOV_RESULT_ERROR);
    EXPECT_EQ(error(), 1002);
    // The busy calls did not present the picker again.
    EXPECT_EQ(tovtest::hp::status().presented, 1);

    // Scripting the answer ends the first capture, so the join below can return.
    tovtest::hp::scriptAnswer(Answer::PickImage, fixture("photo.jpg").c_str());
    EXPECT_EQ(tovtest::locked([&] { return tovThreadJoin(thread, nullptr); }), TOV_RESULT_SUCCESS);
    // The lock taken back here is the one given up at the start of the test, so teardown finds it
    // held as usual.
    tovGlobalLock();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->format, 1);
    EXPECT_EQ(tovCameraCaptureRelease(first), TOV_RESULT_SUCCESS);
}

TEST_F(CameraCapture, InitFailsWithoutACameraSource) {
    tovtest::hp::setSourceAvailable(PickerSource::Camera, false);
    restart();
    // Without a camera source, init fails with error 7 under the capture extension's id.
    EXPECT_EQ(tovExtGet("tovCameraCapture", nullptr, 0), TOV_RESULT_ERROR);
    EXPECT_EQ(tovEdkErrorGet(tov::camera::kCaptureExtensionId), 7);
}

} // namespace
