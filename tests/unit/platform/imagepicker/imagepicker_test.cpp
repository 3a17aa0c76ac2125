// The image picker extension driven through the headless picker and album on a real UI thread.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tov/tov_thread.h"

#include "host/durable/durable_file.h"
#include "host/picker/image.h"
#include "memory/memory.h"
#include "unit/long_directory.h"
#include "unit/photo_maker.h"
#include "unit/platform/imagepicker/picker_fixture.h"

namespace {

using tovtest::hp::Answer;
namespace fs = std::filesystem;

// Written by onPick with the int32_t the extension hands its pick callback. SetUp primes it with
// 99, which is not an outcome any pick returns here, so a callback that never ran cannot pass for
// one that did.
int32_t g_pickPayload;
int32_t g_pickCalls;
// Pick callback in the two-pointer form; systemData is read as an int32_t, and each case below
// compares it with the pick's own return value.
int32_t onPick(void *systemData, void *) {
    g_pickPayload = *static_cast<int32_t *>(systemData);
    ++g_pickCalls;
    return 0;
}

// Filled by onSave; g_saveInstance keeps the instance pointer so a save can be checked to report
// against the very result it was given.
int32_t g_savePayload;
void *g_saveInstance;
int32_t g_saveCalls;
// Save callback in the three-pointer form; the first argument is the result passed to
// tovImagePickerSaveToGallery, the second carries the save's outcome.
int32_t onSave(void *instance, void *systemData, void *) {
    g_saveInstance = instance;
    g_savePayload = *static_cast<int32_t *>(systemData);
    ++g_saveCalls;
    return 0;
}

// Fixture over PickerRuntime that loads the extension before each case and offers helpers to read
// a result back as pixels or as a path.
class ImagePicker : public tovtest::PickerRuntime {
  protected:
    // Runs after the runtime's own setup, so the headless picker and album already exist when the
    // extension is fetched.
    void SetUp() override {
        PickerRuntime::SetUp();
        // Callback counters are cleared per case, because every case shares these file-level
        // globals.
        g_pickPayload = 99;
        g_pickCalls = g_saveCalls = 0;
        g_saveInstance = nullptr;
        // Each case needs the extension loaded; an ASSERT stops the case at once rather than
        // running every pick against nothing.
        ASSERT_EQ(tovExtGet("tovImagePicker", nullptr, 0), TOV_RESULT_SUCCESS);
        // Read and dropped. Elsewhere in this file a read is used to clear the error, so each case
        // starts from a clean one.
        tovImagePickerGetError();
    }
    // Decodes a buffer result into pixels. The EXPECT records a failed decode but still returns
    // the zeroed Image, so callers assert its size before indexing rgba.
    static tov::host::Image decoded(const tovImagePickerResult *result) {
        tov::host::Image image{};
        EXPECT_TRUE(tov::host::decodeImage(static_cast<const uint8_t *>(result->data),
                                           static_cast<size_t>(result->size), &image));
        return image;
    }
    // For file results data holds a zero-terminated path, and size counts that terminator.
    static const char *path(const tovImagePickerResult *result) {
        return static_cast<const char *>(result->data);
    }
};

// 1 March 2014, 12:30:05 local time.
time_t fixedClock() {
    // A fixed local time makes the picker's time-based file names predictable; fields left zero
    // stay zero after the braces.
    struct tm local {};
    local.tm_mday = 1;
    // tm_mon counts from 0 and tm_year counts years since 1900, as struct tm defines them.
    local.tm_mon = 2;
    local.tm_year = 114;
    local.tm_hour = 12;
    local.tm_min = 30;
    local.tm_sec = 5;
    // -1 lets mktime decide whether daylight saving applies, so the same wall-clock time is
    // produced in any zone.
    local.tm_isdst = -1;
    return mktime(&local);
}

// One buffer pick per format: it checks the request sent to the picker, the stored encoding by its
// leading bytes, the decoded pixels, and that the pick callback fires once and is then
// unregistered.
TEST_F(ImagePicker, PickToBufferStoresTheEncodingTheFormatAsksFor) {
    // offered is the number of media types put in the request; format ANY offers 3 because, as the
    // case comment says, it offers movies too.
    const struct {
        int32_t format;
        int32_t storedFormat;
        const char *signature;
        uint32_t offered;
    } cases[] = {
        {TOV_IMAGEPICKER_FORMAT_PNG, TOV_IMAGEPICKER_FORMAT_PNG, "\x89PNG", 1},
        {TOV_IMAGEPICKER_FORMAT_JPG, TOV_IMAGEPICKER_FORMAT_JPG, "\xFF\xD8\xFF", 1},
        // Other image formats are delivered as JPEG; format 0 offers movies too.
        {TOV_IMAGEPICKER_FORMAT_GIF, TOV_IMAGEPICKER_FORMAT_JPG, "\xFF\xD8\xFF", 1},
        {TOV_IMAGEPICKER_FORMAT_ANY, TOV_IMAGEPICKER_FORMAT_JPG, "\xFF\xD8\xFF", 3},
    };
    // SCOPED_TRACE tags each failure with the format of the iteration that produced it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        // Clears the results from the previous iteration so the count below is exactly 1.
        tovImagePickerReset();
        tovtest::hp::scriptAnswer(Answer::PickImage, fixture("photo.png").c_str());
        // The call returns 1 once the pick has completed; by then the picker is no longer shown,
        // as checked next.
        EXPECT_EQ(
            tovImagePickerToBuffer(c.format, 0, -1, -1, 0, 0, reinterpret_cast<void *>(onPick)), 1);
        // status() reports the last request the headless picker received, so it can still be
        // inspected after the picker closed.
        const auto shown = tovtest::hp::status();
        EXPECT_FALSE(shown.shown);
        EXPECT_EQ(shown.request.source, tov::host::PickerSource::PhotoLibrary);
        EXPECT_EQ(shown.request.mediaTypes, c.offered);
        EXPECT_FALSE(shown.request.inPopover) << "a phone shows the picker modally";
        EXPECT_EQ(shown.request.presenter, tovEdkGetUIViewController());

        ASSERT_EQ(tovImagePickerGetCount(), 1);
        const tovImagePickerResult *result = tovImagePickerGetIndex(0);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->format, c.storedFormat);
        EXPECT_EQ(result->isFile, 0);
        // Only the leading signature bytes are compared, strlen of each signature long enough to
        // tell the encodings apart.
        EXPECT_EQ(0, std::memcmp(result->data, c.signature, std::strlen(c.signature)));
        tov::host::Image image = decoded(result);
        ASSERT_EQ(image.width, 16);
        ASSERT_EQ(image.height, 8);
        EXPECT_GT(image.rgba[0], 200) << "left half red";
        // Byte offset 15 * 4 + 2 = 62 is the blue channel of the last pixel of the first row,
        // since rgba keeps 4 bytes per pixel.
        EXPECT_GT(image.rgba[(15) * 4 + 2], 200) << "right half blue";
        tov::host::releaseImage(image);

        // Cleared here because the previous iteration's callback has already counted; the callback
        // arrives asynchronously, so the wait below needs a fresh count.
        g_pickCalls = 0;
        // yieldUntil lets queued events run until the predicate holds; the payload then equals the
        // 1 the call returned.
        ASSERT_TRUE(yieldUntil([] { return g_pickCalls == 1; }));
        EXPECT_EQ(g_pickPayload, 1);
        // A pick registers its callback only for one delivery; a second event for the same pick
        // would find nothing registered.
        EXPECT_EQ(tovEdkCallbacksIsRegistered(tov::imagepicker::kExtensionId,
                                              TOV_IMAGEPICKER_CALLBACK_PICKED, nullptr),
                  0)
            << "the pick callback is unregistered once its event was delivered";
        EXPECT_EQ(tovImagePickerGetError(), 0);
    }
}

// Picks that end without a result: cancel, a dismissed popover, a picker that cannot be shown, and
// argument errors. Each is checked for its return value, error code, how often the picker came up,
// and whether the callback fired.
TEST_F(ImagePicker, OutcomesOfPicksThatBringNothing) {
    // script decides whether the headless picker is given an answer; the argument-error cases
    // never reach the picker, so nothing is scripted for them.
    const struct {
        const char *name;
        int32_t format;
        int32_t spare;
        bool pad;
        bool refuse;
        bool script;
        Answer answer;
        int32_t outcome;
        int32_t error;
        int32_t presented;
    } cases[] = {
        {"cancel", 1, 0, false, false, true, Answer::Cancel, 0, 1001, 1},
        {"popover dismissed", 1, 0, true, false, true, Answer::DismissPopover, -1, 0, 1},
        {"picker cannot be shown", 1, 0, false, true, false, Answer::Cancel, -1, 6, 0},
        {"unknown format", 7, 0, false, false, false, Answer::Cancel, -1, 1, 0},
        {"negative spare count", 2, -1, false, false, false, Answer::Cancel, -1, 1, 0},
    };
    // The pad screen makes the picker appear in a popover, which is the only case that can be
    // dismissed as one.
    tovtest::PadScreen pad;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tovtest::hp::reset();
        // nullptr puts back the default screen provider, the phone layout seen in the first case,
        // so a pad case cannot leak into the next one.
        tov::host::setScreenProvider(c.pad ? &pad : nullptr);
        // A refused presentation still counts as a call, so this case reports a callback without
        // anything being shown.
        tovtest::hp::setPresentRefused(c.refuse);
        if (c.script)
            tovtest::hp::scriptAnswer(c.answer);
        g_pickCalls = 0;
        // Width and height of 10 are passed to every case; only the format and spare arguments
        // differ between the argument-error cases.
        EXPECT_EQ(tovImagePickerToBuffer(c.format, c.spare, -1, -1, 10, 10,
                                         reinterpret_cast<void *>(onPick)),
                  c.outcome);
        EXPECT_EQ(tovImagePickerGetError(), c.error);
        EXPECT_EQ(tovImagePickerGetCount(), 0);
        EXPECT_EQ(tovtest::hp::status().presented, c.presented);
        // When the picker was presented, the callback must carry the same outcome the call
        // returned: 0 for cancel and -1 for a dismissed popover.
        if (c.presented) {
            ASSERT_TRUE(yieldUntil([] { return g_pickCalls == 1; }));
            EXPECT_EQ(g_pickPayload, c.outcome) << "callback 1 carries the outcome";
        } else {
            // Gives queued events one chance to run before the count is taken. Without it, a
            // callback still waiting in the queue would go unnoticed.
            tovDeviceYield(0);
            EXPECT_EQ(g_pickCalls, c.refuse ? 1 : 0) << "refused arguments raise nothing";
        }
        // The extension is ready for the next pick.
        tovtest::hp::setPresentRefused(false);
        tovtest::hp::scriptAnswer(Answer::Cancel);
        // A null callback is accepted; the cancel still yields 0, which shows the extension is
        // free again after each failure mode.
        EXPECT_EQ(tovImagePickerToBuffer(1, 0, -1, -1, 10, 10, nullptr), 0);
        tovImagePickerGetError();
    }
}

// A pick made while another is waiting on the picker must fail at once with 1002, and the first
// pick must still finish normally once it gets an answer.
TEST_F(ImagePicker, SecondPickWhileThePickerIsUpIsRefusedAsBusy) {
    // The first pick waits on an application thread with no answer scripted.
    static int32_t firstOutcome;
    // firstOutcome is static because the thread entry is a lambda without captures, converted to a
    // plain function pointer, so it cannot capture a local.
    firstOutcome = 99;
    // The global lock is released so the new thread can take it inside tovtest::locked; it is
    // taken back after the join.
    tovGlobalUnlock();
    // Thread creation runs under the lock; the thread body takes the lock around its own pick.
    const int32_t thread = tovtest::locked([] {
        return tovThreadCreate(
            [](void *) -> int32_t {
                firstOutcome = tovtest::locked(
                    [] { return tovImagePickerToBuffer(1, 0, -1, -1, 0, 0, nullptr); });
                return 0;
            },
            nullptr, nullptr, 0, nullptr);
    });
    ASSERT_GT(thread, 0);
    // Polls for up to about 5000 ms, one millisecond at a time, until the first pick has the
    // picker on screen.
    for (int i = 0; i < 5000 && !tovtest::hp::status().shown; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(tovtest::hp::status().shown);

    // The picker is still counted as presented once, so the refused second pick never reached it.
    EXPECT_EQ(tovImagePickerToBuffer(2, 0, -1, -1, 0, 0, nullptr), -1);
    EXPECT_EQ(tovImagePickerGetError(), 1002);
    EXPECT_EQ(tovtest::hp::status().presented, 1);

    // Answering now lets the waiting first pick finish as a cancel, with outcome 0, so the thread
    // can be joined.
    tovtest::hp::scriptAnswer(Answer::Cancel);
    // The join blocks until the thread's pick has returned, so firstOutcome is final when it is
    // checked.
    EXPECT_EQ(tovtest::locked([&] { return tovThreadJoin(thread, nullptr); }), TOV_RESULT_SUCCESS);
    tovGlobalLock();
    EXPECT_EQ(firstOutcome, 0);
}

// A photo whose data is damaged after its first rows fails in the middle of its conversion: the
// pick ends as a failure, whichever encoding the game asked for, and keeps nothing.
TEST_F(ImagePicker, APhotoDamagedPartWayEndsThePickAsAFailure) {
    // Noise compresses poorly, so half of this file's bytes reaches well into the image data
    // before the cut.
    const std::string png = tovtest::pngBytes(256, 256, {}, tovtest::noise(256));
    const std::string damaged = (root_ / "damaged.png").string();
    // Only the first half is kept, so decoding begins and then fails partway through.
    tovtest::writeBytes(damaged, png.substr(0, png.size() / 2));
    // Both encodings, each picked to a buffer and to a file, make four picks; all must fail with
    // error 6 and keep no result.
    for (int32_t format : {TOV_IMAGEPICKER_FORMAT_JPG, TOV_IMAGEPICKER_FORMAT_PNG}) {
        SCOPED_TRACE(format);
        for (bool toFile : {false, true}) {
            tovtest::hp::scriptAnswer(Answer::PickImage, damaged.c_str());
            EXPECT_EQ(toFile ? tovImagePickerToFilePath(format, 0, -1, -1, 0, 0, nullptr)
                             : tovImagePickerToBuffer(format, 0, -1, -1, 0, 0, nullptr),
                      -1);
            EXPECT_EQ(tovImagePickerGetError(), 6);
            EXPECT_EQ(tovImagePickerGetCount(), 0);
        }
    }
    // Even the file-path picks must leave the temporary drive empty after failing.
    EXPECT_TRUE(fs::is_empty(temporary_)) << "no file is left on the temporary drive";
}

// A pick to a file that fails once its file is being written, because the disk is full or
// because the result cannot be kept, leaves nothing on the temporary drive; the File module
// still tells why a write failed.
TEST_F(ImagePicker, APickToAFileThatFailsLeavesNothingOnTheTemporaryDrive) {
    const std::string photo = (root_ / "large.png").string();
    tovtest::writeBytes(photo, tovtest::pngBytes(512, 512, {}, tovtest::noise(512)));
    // A copy of the system allocator whose resize always fails, so any growth of the result
    // storage is refused.
    tov::memory::OsAllocator noGrowth = tov::memory::systemAllocator();
    // Captureless lambda, so it converts to the plain function pointer that resize expects.
    noGrowth.resize = [](void *, size_t) -> void * { return nullptr; };
    const struct {
        const char *what;
        bool diskFull; // else no result can be added
        int32_t error;
    } cases[] = {{"the disk is full", true, 6}, {"no room for the result", false, 8}};
    for (const auto &c : cases) {
        for (int32_t format : {TOV_IMAGEPICKER_FORMAT_JPG, TOV_IMAGEPICKER_FORMAT_PNG}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(format));
            tovImagePickerReset();
            // Clears the File module's error so the short-write check below sees only this pick's
            // write.
            tovFileGetError();
            tovtest::hp::scriptAnswer(Answer::PickImage, photo.c_str());
            int32_t outcome;
            if (c.diskFull) {
                // The size cap lasts only for this scope and is lifted before any later file
                // access; a 512 by 512 noise image goes beyond 64 KiB once encoded.
                tovtest::FileSizeLimit limit(64 * 1024);
                outcome = tovImagePickerToFilePath(format, 0, -1, -1, 0, 0, nullptr);
            } else {
                // The refusing allocator is active only around the pick and is put back right
                // after, before any EXPECT can allocate.
                tov::memory::setOsAllocator(&noGrowth);
                outcome = tovImagePickerToFilePath(format, 0, -1, -1, 0, 0, nullptr);
                // nullptr restores the default allocator.
                tov::memory::setOsAllocator(nullptr);
            }
            EXPECT_EQ(outcome, -1);
            EXPECT_EQ(tovImagePickerGetError(), c.error);
            EXPECT_EQ(tovImagePickerGetCount(), 0);
            if (c.diskFull) {
                EXPECT_EQ(tovFileGetError(), TOV_FILE_ERROR_SHORT_WRITE);
            }
            EXPECT_TRUE(fs::is_empty(temporary_)) << "no file is left on the temporary drive";
        }
    }
    // Called once after every case that used the refusing allocator.
    tov::memory::clearOutOfMemory();
}

TEST_F(ImagePicker, PickedImagesAreWrittenToTheTemporaryDriveUnderTheirTime) {
    // With a fixed clock, every pick falls in the same second, so all three picks compete for the
    // same stem.
    tov::imagepicker::setClockForTest(fixedClock);
    // The names are listed only as a record of what the two picks produce; they are checked later
    // through names[].
    for ([[maybe_unused]] const char *name :
         {"tmp://camimage010314123005.jpg", "tmp://camimage010314123005_2.jpg"}) {
        tovtest::hp::scriptAnswer(Answer::PickImage, fixture("photo.png").c_str());
        ASSERT_EQ(tovImagePickerToFilePath(1, 0, -1, -1, 0, 0, nullptr), 1);
    }
    tovtest::hp::scriptAnswer(Answer::PickImage, fixture("photo.jpg").c_str());
    ASSERT_EQ(tovImagePickerToFilePath(2, 0, -1, -1, 0, 0, nullptr), 1);

    // Results pile up across picks until a reset: two JPEG files and one PNG file.
    ASSERT_EQ(tovImagePickerGetCount(), 3);
    const char *names[] = {"tmp://camimage010314123005.jpg", "tmp://camimage010314123005_2.jpg",
                           "tmp://camimage010314123005.png"};
    for (int32_t i = 0; i < 3; ++i) {
        const tovImagePickerResult *result = tovImagePickerGetIndex(i);
        EXPECT_EQ(result->isFile, 1);
        // The second JPEG in the same second gets the suffix _2. The PNG keeps the bare stem,
        // because its extension differs.
        EXPECT_STREQ(path(result), names[i]) << "a second pick in the same second keeps the first";
        // size includes the terminator: for example 30 characters give a size of 31.
        EXPECT_EQ(result->size, static_cast<int32_t>(std::strlen(names[i]) + 1));
        EXPECT_EQ(result->format, i < 2 ? TOV_IMAGEPICKER_FORMAT_JPG : TOV_IMAGEPICKER_FORMAT_PNG);
        tov::host::Image image{};
        EXPECT_TRUE(tov::host::decodeImageFile(temporaryFile(names[i]).c_str(), &image));
        EXPECT_EQ(image.width, 16);
        tov::host::releaseImage(image);
    }
}

// Where every name of the second is taken, a pick fails rather than write over a file already
// there; a pick that fails then on the disk leaves those files as they were too.
TEST_F(ImagePicker, APickWithEveryNameOfItsSecondTakenLeavesTheFilesThere) {
    tov::imagepicker::setClockForTest(fixedClock);
    // The bare name plus the suffixes _2 to _99 make 99 taken names.
    std::vector<std::string> taken = {"camimage010314123005.png"};
    for (int copy = 2; copy < 100; ++copy)
        taken.push_back("camimage010314123005_" + std::to_string(copy) + ".png");
    // Each file gets contents unique to it, so any overwrite would show up in the check below.
    for (const std::string &name : taken)
        tovtest::writeBytes(temporary_ + "/" + name, "kept " + name);
    const std::string photo = (root_ / "large.png").string();
    tovtest::writeBytes(photo, tovtest::pngBytes(512, 512, {}, tovtest::noise(512)));
    // The pick must fail with error 6 both when it finds no free name and when the disk is full as
    // well.
    for (const bool diskFull : {false, true}) {
        SCOPED_TRACE(diskFull ? "the disk is full" : "room on the disk");
        tovtest::hp::scriptAnswer(Answer::PickImage, photo.c_str());
        // optional lets the size cap exist only on the disk-full pass, and be lifted right after
        // the pick.
        std::optional<tovtest::FileSizeLimit> limit;
        if (diskFull)
            limit.emplace(64 * 1024);
        const int32_t outcome =
            tovImagePickerToFilePath(TOV_IMAGEPICKER_FORMAT_PNG, 0, -1, -1, 0, 0, nullptr);
        // Lifted before the checks so the reads back run without the cap.
        limit.reset();
        EXPECT_EQ(outcome, -1);
        // The pick keeps no result, and the directory count still equals the 99 files, so nothing
        // was added beside them.
        EXPECT_EQ(tovImagePickerGetError(), 6);
        EXPECT_EQ(tovImagePickerGetCount(), 0);
        for (const std::string &name : taken)
            EXPECT_EQ(readFile(temporary_ + "/" + name), "kept " + name) << name;
        EXPECT_EQ(std::distance(fs::directory_iterator(temporary_), {}),
                  static_cast<std::ptrdiff_t>(taken.size()));
    }
}

// Anything at a photo's name takes it, not only a file: a pick to a file takes the next free
// name and leaves the entry as it was (nothing is written through a link).
TEST_F(ImagePicker, AnEntryThatIsNoFileAtAPhotosNameTakesItAndThePickTakesTheNext) {
    tov::imagepicker::setClockForTest(fixedClock);
    // A directory and a link that leads nowhere each count as taking the name, even though neither
    // is a regular file.
    for (const Entry entry : {Entry::Directory, Entry::DanglingLink}) {
        SCOPED_TRACE(what(entry));
        tovImagePickerReset();
        const std::string first = temporary_ + "/camimage010314123005.png";
        // putEntry and entryAsPut come from the fixture; the second confirms afterwards that the
        // entry is unchanged.
        putEntry(entry, first);
        tovtest::hp::scriptAnswer(Answer::PickImage, fixture("photo.jpg").c_str());
        // On failure, the streamed error code shows why the pick did not land.
        ASSERT_EQ(tovImagePickerToFilePath(TOV_IMAGEPICKER_FORMAT_PNG, 0, -1, -1, 0, 0, nullptr), 1)
            << tovImagePickerGetError();
        ASSERT_EQ(tovImagePickerGetCount(), 1);
        // The next name after the taken bare name is the _2 one.
        EXPECT_STREQ(path(tovImagePickerGetIndex(0)), "tmp://camimage010314123005_2.png");
        tov::host::Image image{};
        EXPECT_TRUE(tov::host::decodeImageFile(
            temporaryFile("tmp://camimage010314123005_2.png").c_str(), &image));
        tov::host::releaseImage(image);
        EXPECT_TRUE(entryAsPut(entry, first));
        // Everything is emptied so the next kind of entry again finds the bare name free and the
        // pick again lands on _2.
        for (const auto &left : fs::directory_iterator(temporary_))
            fs::remove_all(left.path());
    }
}

// A photo is written as a new file that takes its name only when nothing is there: an entry
// another program put at the name after it was looked at stays as it was, and nothing is
// written through a link to a file outside the drive, nor where a link that leads nowhere
// points. A write that fails leaves nothing at the name.
TEST_F(ImagePicker, APhotoIsWrittenOnlyAsANewFileAndNeverThroughWhatIsAtItsName) {
    namespace ip = tov::imagepicker;
    // A directory outside the temporary drive, where a link can point to show that nothing is
    // written through it.
    const std::string outside = (root_ / "players").string();
    fs::create_directories(outside);
    const std::string photo = "tmp://camimage010314123005.png";
    const std::string native = temporaryFile(photo);
    const std::string bytes = "the photo's bytes";
    // put places an entry of its kind at the native path; outsideFile is what the file outside
    // must hold afterwards, and null means no such file may exist.
    const struct {
        const char *what;
        void (*put)(const std::string &native, const std::string &outside);
        const char *outsideFile; // what a file outside the drive then holds; null: none there
    } cases[] = {
        {"a link to a player's file",
         [](const std::string &at, const std::string &out) {
             tovtest::writeBytes(out + "/file", "the player's");
             fs::create_symlink(out + "/file", at);
         },
         "the player's"},
        {"a link that leads nowhere",
         [](const std::string &at, const std::string &out) {
             fs::create_symlink(out + "/file", at);
         },
         nullptr},
        {"a player's file",
         [](const std::string &at, const std::string &) { tovtest::writeBytes(at, "theirs"); },
         nullptr},
        {"a directory",
         [](const std::string &at, const std::string &) { fs::create_directory(at); }, nullptr},
    };
    // Where the file system makes no file without a name, the new file has a temporary name
    // until it is whole.
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "a file without a name" : "a file under a temporary name");
        // Both ways of making the new file are run: without a name, and under a temporary name.
        // The setting is put back to true at the end.
        tov::host::durable::setUnnamedFilesForTest(unnamed);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            c.put(native, outside);
            // The entry's type is read without following links, so a link is compared as a link
            // and not as its target.
            const auto before = fs::symlink_status(native).type();
            const std::string held =
                fs::is_regular_file(fs::symlink_status(native)) ? readFile(native) : "";
            // Whatever stands at the name makes writeNewFile answer Taken and write nothing.
            EXPECT_EQ(ip::writeNewFile(photo.c_str(), bytes.data(), bytes.size()),
                      ip::NewFile::Taken);
            // The same type and the same contents prove the entry was neither replaced nor written
            // through.
            EXPECT_EQ(fs::symlink_status(native).type(), before);
            if (fs::is_regular_file(fs::symlink_status(native))) {
                EXPECT_EQ(readFile(native), held);
            }
            // A link that leads nowhere must still lead nowhere, so the write created no file at
            // its target.
            if (c.outsideFile) {
                EXPECT_EQ(readFile(outside + "/file"), c.outsideFile);
            } else {
                EXPECT_FALSE(fs::exists(fs::symlink_status(outside + "/file")));
            }
            // Only the placed entry is in the directory, so no temporary file was left behind.
            EXPECT_EQ(std::distance(fs::directory_iterator(temporary_), {}), 1);
            // remove_all removes a link itself and not its target, and also clears a directory.
            fs::remove_all(native);
            fs::remove_all(outside + "/file");
        }

        {
            SCOPED_TRACE("the disk is full");
            const std::string large(256 * 1024, 'x');
            // A 256 KiB write against a 64 KiB cap must fail partway through; the File module then
            // reports a short write.
            tovtest::FileSizeLimit limit(64 * 1024);
            EXPECT_EQ(ip::writeNewFile(photo.c_str(), large.data(), large.size()),
                      ip::NewFile::Failed);
            EXPECT_EQ(tovFileGetError(), TOV_FILE_ERROR_SHORT_WRITE);
            EXPECT_TRUE(fs::is_empty(temporary_));
        }
        // With the name free, the same call now writes the file whole and answers Written.
        EXPECT_EQ(ip::writeNewFile(photo.c_str(), bytes.data(), bytes.size()),
                  ip::NewFile::Written);
        EXPECT_EQ(readFile(native), bytes);
        fs::remove(native);
    }
    // Puts back the default used by the other cases.
    tov::host::durable::setUnnamedFilesForTest(true);
}

// A gallery save takes the album's next name that nothing has: what the album held from an
// earlier run, and entries of any kind there, stay as they were.
TEST_F(ImagePicker, GallerySavesTakeTheAlbumsNextFreeNameAndLeaveWhatItHeld) {
    // The album directory under the application data, prefilled to stand for what earlier runs
    // left there.
    const std::string album = (root_ / "data" / "game" / "Album").string();
    fs::create_directories(album);
    // Numbers 1, 2, 3 and 5 are held by a file, a directory, a dangling link and a movie, so a
    // number counts as taken whatever the kind of entry.
    tovtest::writeBytes(album + "/IMG_0001.png", "an earlier run's photo");
    putEntry(Entry::Directory, album + "/IMG_0002.png");
    putEntry(Entry::DanglingLink, album + "/IMG_0003.png");
    tovtest::writeBytes(album + "/VID_0005.mp4", "an earlier run's movie");

    tovtest::hp::scriptAnswer(Answer::PickImage, fixture("photo.jpg").c_str());
    // A JPEG buffer pick gives the image saved first.
    ASSERT_EQ(tovImagePickerToBuffer(1, 0, -1, -1, 0, 0, nullptr), 1);
    char clip[PATH_MAX];
    std::snprintf(clip, sizeof clip, "raw://%s", fixture("clip.mp4").c_str());
    // Fields are in the order format, data, size, isFile; the size counts the terminator, as file
    // results do.
    tovImagePickerResult movie{TOV_IMAGEPICKER_FORMAT_VIDEO, clip,
                               static_cast<int32_t>(std::strlen(clip) + 1), 1};
    // With numbers 1 to 3 and 5 held, the photo takes 4 and the movie, saved after it, takes 6,
    // the next number that nothing uses.
    const struct {
        tovImagePickerResult *result;
        const char *name;
    } cases[] = {{tovImagePickerGetIndex(0), "IMG_0004.png"}, {&movie, "VID_0006.mp4"}};
    // Counts the album entries expected so far, so each save adds exactly one.
    int32_t journal = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_saveCalls = 0;
        ASSERT_EQ(tovImagePickerSaveToGallery(c.result, reinterpret_cast<void *>(onSave)),
                  TOV_RESULT_SUCCESS);
        ASSERT_TRUE(yieldUntil([] { return g_saveCalls == 1; }));
        EXPECT_EQ(g_savePayload, 0);
        // The entry's path shows which name the save took.
        ASSERT_EQ(tovtest::hp::albumCount(), ++journal);
        EXPECT_TRUE(tovtest::hp::albumEntry(journal - 1).saved);
        EXPECT_EQ(std::string(tovtest::hp::albumEntry(journal - 1).path), album + "/" + c.name);
    }
    EXPECT_EQ(readFile(album + "/VID_0006.mp4"), readFile(fixture("clip.mp4")));
    EXPECT_EQ(readFile(album + "/IMG_0001.png"), "an earlier run's photo");
    EXPECT_TRUE(entryAsPut(Entry::Directory, album + "/IMG_0002.png"));
    EXPECT_TRUE(entryAsPut(Entry::DanglingLink, album + "/IMG_0003.png"));
    EXPECT_EQ(readFile(album + "/VID_0005.mp4"), "an earlier run's movie");
    // The four entries put there at the start plus the two saves make 6 entries.
    EXPECT_EQ(std::distance(fs::directory_iterator(album), {}), 6);
}

TEST_F(ImagePicker, PickedMoviesAreNamedOnTheirDriveOrHandedOverAsBytes) {
    // A movie placed inside the temporary drive, to check it is named by its drive path.
    const std::string inTemporary = temporary_ + "/clips/clip.mp4";
    fs::create_directories(temporary_ + "/clips");
    fs::copy_file(fixture("clip.mp4"), inTemporary);

    tovtest::hp::scriptAnswer(Answer::PickMovie, inTemporary.c_str());
    // Format 5 asks only for movies, as the media types in the request show.
    ASSERT_EQ(tovImagePickerToFilePath(5, 0, -1, -1, 0, 0, nullptr), 1);
    // Format 0 below offers movies too, so a scripted movie answer is also accepted there.
    EXPECT_EQ(tovtest::hp::status().request.mediaTypes, tov::host::kPickerMediaMovie);
    tovtest::hp::scriptAnswer(Answer::PickMovie, fixture("clip.mp4").c_str());
    ASSERT_EQ(tovImagePickerToFilePath(0, 0, -1, -1, 0, 0, nullptr), 1);
    tovtest::hp::scriptAnswer(Answer::PickMovie, fixture("clip.mp4").c_str());
    // A buffer pick of a movie hands over the clip's bytes themselves, not a path.
    ASSERT_EQ(tovImagePickerToBuffer(5, 0, -1, -1, 0, 0, nullptr), 1);

    ASSERT_EQ(tovImagePickerGetCount(), 3);
    EXPECT_STREQ(path(tovImagePickerGetIndex(0)), "tmp://clips/clip.mp4");
    // std::string on the right makes this compare contents rather than pointers.
    EXPECT_EQ(path(tovImagePickerGetIndex(1)), "raw://" + fixture("clip.mp4"));
    for (int32_t i = 0; i < 2; ++i)
        EXPECT_EQ(tovImagePickerGetIndex(i)->format, TOV_IMAGEPICKER_FORMAT_VIDEO);
    const tovImagePickerResult *bytes = tovImagePickerGetIndex(2);
    EXPECT_EQ(bytes->isFile, 0);
    EXPECT_EQ(bytes->format, TOV_IMAGEPICKER_FORMAT_VIDEO);
    EXPECT_EQ(std::string(static_cast<const char *>(bytes->data), bytes->size),
              readFile(fixture("clip.mp4")));
}

TEST_F(ImagePicker, ResultsAreIndexedUntilReset) {
    tovtest::hp::scriptAnswer(Answer::PickImage, fixture("photo.jpg").c_str());
    ASSERT_EQ(tovImagePickerToBuffer(1, 0, -1, -1, 0, 0, nullptr), 1);
    // An index past the end gives null and sets error 1; a negative index gives null as well.
    EXPECT_EQ(tovImagePickerGetIndex(1), nullptr);
    EXPECT_EQ(tovImagePickerGetError(), 1);
    EXPECT_EQ(tovImagePickerGetIndex(-1), nullptr);
    // After a reset there are no results, so even index 0 is out of range.
    EXPECT_EQ(tovImagePickerReset(), 0);
    EXPECT_EQ(tovImagePickerGetCount(), 0);
    EXPECT_EQ(tovImagePickerGetIndex(0), nullptr);
}

// popoverAnchor maps the game's anchor rectangle to device coordinates for a 1024 by 768 game and
// surface in each orientation. For orientation 1 with {100, 50, 200, 100}, x is 1024 - 100 - 50 =
// 874 and the width and height swap.
TEST(ImagePickerPopover, AnchorIsTurnedIntoDeviceCoordinates) {
    using tov::imagepicker::Rect;
    const struct {
        Rect game;
        int32_t orientation;
        Rect expected;
    } cases[] = {
        {{-1, -1, 200, 100}, 0, {412, 644, 200, 100}},
        {{100, 50, 200, 100}, 0, {100, 50, 200, 100}},
        {{100, 50, 200, 100}, 1, {1024 - 100 - 50, 100, 100, 200}},
        {{100, 50, 200, 100}, 2, {1024 - 200 - 100, 768 - 100 - 50, 200, 100}},
        {{100, 50, 200, 100}, 3, {50, 768 - 200 - 100, 100, 200}},
        // Off the screen: the middle of the device surface instead.
        {{2000, 50, 200, 100}, 0, {312, 184, 400, 400}},
        {{100, -300, 200, 100}, 0, {312, 184, 400, 400}},
    };
    // An anchor off the screen falls back to a 400 by 400 box in the middle: x = (1024 - 400) / 2
    // = 312 and y = (768 - 400) / 2 = 184.
    for (const auto &c : cases) {
        // The game and surface sizes are equal here, so only the orientation changes the result.
        Rect r = tov::imagepicker::popoverAnchor(c.game, 1024, 768, 1024, 768, c.orientation);
        EXPECT_EQ((std::array<int32_t, 4>{r.x, r.y, r.width, r.height}),
                  (std::array<int32_t, 4>{c.expected.x, c.expected.y, c.expected.width,
                                          c.expected.height}))
            << c.game.x << "," << c.game.y << " orientation " << c.orientation;
    }
}

TEST_F(ImagePicker, TabletShowsThePickerInAPopoverFromTheMainView) {
    tovtest::PadScreen pad;
    tov::host::setScreenProvider(&pad);
    // The reader answers 1024 for properties 0 and 4 and 768 for 1 and 5, which matches the 1024
    // by 768 case of the anchor test.
    tov::imagepicker::setSurfacePropertyReader([](int32_t property) -> int32_t {
        switch (property) {
        case 0:
        case 4:
            return 1024;
        case 1:
        case 5:
            return 768;
        default:
            return 0;
        }
    });
    tovtest::hp::scriptAnswer(Answer::PickImage, fixture("photo.png").c_str());
    // x and y of -1 with a 200 by 100 anchor give 412, 644, as in the first case of the anchor
    // test.
    ASSERT_EQ(tovImagePickerToBuffer(2, 0, -1, -1, 200, 100, nullptr), 1);
    const auto shown = tovtest::hp::status();
    EXPECT_TRUE(shown.request.inPopover);
    EXPECT_EQ(shown.request.presenter, tovEdkGetUIView());
    // On a pad, the popover is presented from the main view rather than from the view controller a
    // phone uses.
    EXPECT_EQ(shown.request.anchor.x, 412);
    EXPECT_EQ(shown.request.anchor.y, 644);
}

TEST_F(ImagePicker, GallerySaveRefusesUnusableResults) {
    // Writable buffers, because the result's data field is not const.
    char empty[] = "";
    char name[] = "tmp://a.jpg";
    char bytes[] = "xyz";
    // Each result is one the save must refuse before starting: no data, an empty path, size 0,
    // format ANY, an unknown format, or a path whose size stops before its terminator (4 of its 12
    // bytes).
    const struct {
        const char *why;
        tovImagePickerResult result;
    } cases[] = {
        {"no data", {1, nullptr, 4, 0}},      {"empty path", {1, empty, 1, 1}},
        {"size 0", {1, bytes, 0, 0}},         {"format any", {0, bytes, 3, 0}},
        {"format unknown", {7, bytes, 3, 0}}, {"path without its end", {1, name, 4, 1}},
    };
    for (const auto &c : cases) {
        // A copy is used so the address passed to the save is the one checked for a leftover
        // registration.
        tovImagePickerResult result = c.result;
        EXPECT_EQ(tovImagePickerSaveToGallery(&result, reinterpret_cast<void *>(onSave)),
                  TOV_RESULT_ERROR)
            << c.why;
        // Every refusal gives error 1 and leaves no callback registered against the result.
        EXPECT_EQ(tovImagePickerGetError(), 1) << c.why;
        EXPECT_EQ(tovEdkCallbacksIsRegistered(tov::imagepicker::kExtensionId,
                                              TOV_IMAGEPICKER_CALLBACK_SAVED, &result),
                  0);
    }
    // A null result and a null callback are refused too, and the album stays empty through all of
    // it.
    EXPECT_EQ(tovImagePickerSaveToGallery(nullptr, nullptr), TOV_RESULT_ERROR);
    EXPECT_EQ(tovtest::hp::albumCount(), 0);
}

// Four kinds of result saved to the album: JPEG bytes, a PNG file, movie bytes and a movie file.
// Each reports 0 through the save callback, and a save made while the album fails reports 6.
TEST_F(ImagePicker, GallerySavesReachTheAlbumAndReportThroughCallbackZero) {
    tovtest::hp::scriptAnswer(Answer::PickImage, fixture("photo.jpg").c_str());
    ASSERT_EQ(tovImagePickerToBuffer(1, 0, -1, -1, 0, 0, nullptr), 1);
    tovtest::hp::scriptAnswer(Answer::PickImage, fixture("photo.jpg").c_str());
    ASSERT_EQ(tovImagePickerToFilePath(2, 0, -1, -1, 0, 0, nullptr), 1);
    tovtest::hp::scriptAnswer(Answer::PickMovie, fixture("clip.mp4").c_str());
    ASSERT_EQ(tovImagePickerToBuffer(5, 0, -1, -1, 0, 0, nullptr), 1);
    tovtest::hp::scriptAnswer(Answer::PickMovie, fixture("clip.mp4").c_str());
    ASSERT_EQ(tovImagePickerToFilePath(5, 0, -1, -1, 0, 0, nullptr), 1);

    // index picks one of the four results made above; fails makes the album refuse; image is what
    // the album entry must record.
    const struct {
        int32_t index;
        bool fails;
        bool image;
        int32_t payload;
    } cases[] = {
        {0, false, true, 0},  // JPEG bytes
        {1, false, true, 0},  // PNG file on the temporary drive
        {2, false, false, 0}, // movie bytes, through the temporary drive
        {3, false, false, 0}, // movie file on the raw drive
        {0, true, true, 6},
    };
    int32_t journal = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        // Set on every pass, so only the last case sees the album fail.
        tovtest::hp::setAlbumFails(c.fails);
        tovImagePickerResult *result = tovImagePickerGetIndex(c.index);
        g_saveCalls = 0;
        ASSERT_EQ(tovImagePickerSaveToGallery(result, reinterpret_cast<void *>(onSave)),
                  TOV_RESULT_SUCCESS);
        ASSERT_TRUE(yieldUntil([] { return g_saveCalls == 1; }));
        EXPECT_EQ(g_savePayload, c.payload);
        // The callback's instance pointer is the result that was saved.
        EXPECT_EQ(g_saveInstance, result);
        EXPECT_EQ(tovEdkCallbacksIsRegistered(tov::imagepicker::kExtensionId,
                                              TOV_IMAGEPICKER_CALLBACK_SAVED, result),
                  0)
            << "one-shot";
        // A failed save still leaves an entry in the album's record, marked as not saved.
        ASSERT_EQ(tovtest::hp::albumCount(), ++journal);
        const auto entry = tovtest::hp::albumEntry(journal - 1);
        EXPECT_EQ(entry.image, c.image);
        EXPECT_EQ(entry.saved, !c.fails);
        if (!c.fails && c.image) {
            tov::host::Image image{};
            EXPECT_TRUE(tov::host::decodeImageFile(entry.path, &image));
            EXPECT_EQ(image.width, 16);
            tov::host::releaseImage(image);
        } else if (!c.fails) {
            EXPECT_EQ(readFile(entry.path), readFile(fixture("clip.mp4")));
        }
    }
    char album[512];
    tovtest::hp::albumDirectory(album, sizeof album);
    EXPECT_EQ(std::string(album), (root_ / "data" / "game" / "Album").string())
        << "the album lives under the application data";
    // Movie bytes are written to this name on the temporary drive on their way to the album.
    EXPECT_TRUE(fs::exists(temporary_ + "/tmpmov.mov"));

    // A save without a callback reports to nobody but still reaches the album.
    tovtest::hp::setAlbumFails(false);
    // With a null callback nothing reports, so the wait is on the album's count instead.
    ASSERT_EQ(tovImagePickerSaveToGallery(tovImagePickerGetIndex(0), nullptr), TOV_RESULT_SUCCESS);
    ASSERT_TRUE(yieldUntil([&] { return tovtest::hp::albumCount() == journal + 1; }));
}

// Drives and a data directory of any length the system accepts: a file of rom:// or ram:// is
// saved, and the album under the data directory takes it.
TEST_F(ImagePicker, GallerySavesFromDrivesInLongDirectoriesReachAnAlbumInALongOne) {
    // journal carries across both lengths, so the album's count is expected to keep growing across
    // the restart.
    int32_t journal = 0;
    for (const size_t length : {300, 1500}) {
        SCOPED_TRACE(length);
        const std::string rom = tovtest::longDirectory((root_ / "rom").string(), length);
        const std::string home = tovtest::longDirectory((root_ / "home").string(), length);
        // The album's place follows this variable: the album is checked to sit under home/game.
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        const std::string data = home + "/game";
        fs::create_directories(data);
        fs::copy_file(fixture("photo.jpg"), rom + "/photo.jpg");
        fs::copy_file(fixture("clip.mp4"), data + "/clip.mp4");
        tovFileSetDrivePrefix("rom://", rom.c_str());
        tovFileSetDrivePrefix("ram://", data.c_str());
        // The album's place is read as the extension starts.
        restart();
        ASSERT_EQ(tovExtGet("tovImagePicker", nullptr, 0), TOV_RESULT_SUCCESS);

        // sizeof counts the terminator, as the size of a path result requires.
        char photo[] = "rom://photo.jpg";
        char clip[] = "ram://clip.mp4";
        const struct {
            tovImagePickerResult result;
            bool image;
        } cases[] = {
            {{TOV_IMAGEPICKER_FORMAT_JPG, photo, sizeof photo, 1}, true},
            {{TOV_IMAGEPICKER_FORMAT_VIDEO, clip, sizeof clip, 1}, false},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(static_cast<const char *>(c.result.data));
            tovImagePickerResult result = c.result;
            g_saveCalls = 0;
            ASSERT_EQ(tovImagePickerSaveToGallery(&result, reinterpret_cast<void *>(onSave)),
                      TOV_RESULT_SUCCESS)
                << tovImagePickerGetError();
            ASSERT_TRUE(yieldUntil([] { return g_saveCalls == 1; }));
            EXPECT_EQ(g_savePayload, 0);
            // Each save adds one entry to the album's record.
            ASSERT_EQ(tovtest::hp::albumCount(), ++journal);
            const auto entry = tovtest::hp::albumEntry(journal - 1);
            EXPECT_EQ(entry.image, c.image);
            EXPECT_TRUE(entry.saved);
            // rfind from position 0 checks that the path starts with the album directory.
            EXPECT_EQ(std::string(entry.path).rfind(data + "/Album/", 0), 0u) << entry.path;
            if (!c.image) {
                EXPECT_EQ(readFile(entry.path), readFile(fixture("clip.mp4")));
            }
        }
    }
}

TEST_F(ImagePicker, GallerySaveFailuresThatStartNothing) {
    char movie[] = "raw:///nowhere/clip.avi";
    char damaged[] = "\xFF\xD8\xFF not really a JPEG";
    const struct {
        const char *why;
        tovImagePickerResult result;
        int32_t error;
    } cases[] = {
        {"movie the album does not take", {5, movie, sizeof movie, 1}, 1},
        {"image data that does not decode", {1, damaged, sizeof damaged, 0}, 6},
    };
    for (const auto &c : cases) {
        tovImagePickerResult result = c.result;
        EXPECT_EQ(tovImagePickerSaveToGallery(&result, reinterpret_cast<void *>(onSave)),
                  TOV_RESULT_ERROR)
            << c.why;
        EXPECT_EQ(tovImagePickerGetError(), c.error) << c.why;
        EXPECT_EQ(tovEdkCallbacksIsRegistered(tov::imagepicker::kExtensionId,
                                              TOV_IMAGEPICKER_CALLBACK_SAVED, &result),
                  0)
            << "unregistered again";
    }

    // Movie bytes that fill the disk on their way through the temporary drive leave nothing
    // there.
    std::string bytes = readFile(fixture("clip.mp4"));
    // 128 KiB of the clip, twice the 64 KiB cap set below, so the write through the temporary
    // drive must fail.
    bytes.resize(128 * 1024);
    tovImagePickerResult result{TOV_IMAGEPICKER_FORMAT_VIDEO, bytes.data(),
                                static_cast<int32_t>(bytes.size()), 0};
    {
        // The cap lasts only for the save; the error and the emptiness of the drive are checked
        // after it is lifted.
        tovtest::FileSizeLimit limit(64 * 1024);
        EXPECT_EQ(tovImagePickerSaveToGallery(&result, nullptr), TOV_RESULT_ERROR);
    }
    EXPECT_EQ(tovImagePickerGetError(), 6);
    EXPECT_TRUE(fs::is_empty(temporary_)) << "no file is left on the temporary drive";
    EXPECT_EQ(tovtest::hp::albumCount(), 0);
}

// Movie bytes saved one after the other reach the album each whole: the second is not written
// to the temporary drive while the album still reads the first from there.
TEST_F(ImagePicker, MovieBytesSavedOneAfterTheOtherReachTheAlbumEachWhole) {
    // Two 4 MiB movies (4 << 20 bytes each), each filled with a different byte, so a mix-up or a
    // partial overwrite shows up in the comparison.
    std::string first(4 << 20, 'A'), second(4 << 20, 'B');
    tovImagePickerResult results[] = {
        {TOV_IMAGEPICKER_FORMAT_VIDEO, first.data(), static_cast<int32_t>(first.size()), 0},
        {TOV_IMAGEPICKER_FORMAT_VIDEO, second.data(), static_cast<int32_t>(second.size()), 0},
    };
    // Both saves are started before any event runs, so the second is waiting while the first is
    // still under way.
    for (tovImagePickerResult &result : results)
        ASSERT_EQ(tovImagePickerSaveToGallery(&result, reinterpret_cast<void *>(onSave)),
                  TOV_RESULT_SUCCESS);
    // g_saveCalls counts both callbacks, since SetUp set it to zero.
    ASSERT_TRUE(yieldUntil([] { return g_saveCalls == 2; }));
    EXPECT_EQ(g_savePayload, 0);
    ASSERT_EQ(tovtest::hp::albumCount(), 2);
    EXPECT_TRUE(readFile(tovtest::hp::albumEntry(0).path) == first) << "the first movie whole";
    EXPECT_TRUE(readFile(tovtest::hp::albumEntry(1).path) == second) << "the second movie whole";
}

// A device without a photo library: after a restart, the extension cannot be loaded.
TEST_F(ImagePicker, WithoutAPhotoLibraryTheExtensionIsUnavailable) {
    tovtest::hp::setSourceAvailable(tov::host::PickerSource::PhotoLibrary, false);
    restart();
    // NE is used because only the failure matters here, not which error code is returned.
    EXPECT_NE(tovExtGet("tovImagePicker", nullptr, 0), TOV_RESULT_SUCCESS);
}

} // namespace
