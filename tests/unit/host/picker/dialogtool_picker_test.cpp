// A desktop dialog tool's file chooser, with fake tools (shell scripts) in directories of the
// test's own, driven through the image picker extension as a game drives it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/jpeg/jpeg.h"
#include "host/runloop/runloop.h"
#include "unit/peak_memory.h"
#include "unit/photo_maker.h"
#include "unit/platform/imagepicker/picker_fixture.h"
#include "unit/text_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tov::host::ImagePickerService;
using tovtest::kMegabyte;

// What a pick of one photo may take at its peak, beyond the encoding it gives the game.
constexpr int64_t kPickPeakLimit = 100 * kMegabyte;

// Whether the process has ended: gone, or ended and not yet collected by its new parent.
bool ended(pid_t pid) {
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && line.compare(close, 3, ") Z") == 0;
}

bool endsSoon(pid_t pid) {
    for (int i = 0; i < 1000 && !ended(pid); ++i)
        std::this_thread::sleep_for(10ms);
    return ended(pid);
}

// The width and height an encoding of the picker's declares (PNG or baseline JPEG).
std::pair<int32_t, int32_t> declaredSize(const tovImagePickerResult *result) {
    const auto *bytes = static_cast<const uint8_t *>(result->data);
    const auto size = static_cast<size_t>(result->size);
    auto be16 = [bytes](size_t at) { return int32_t(bytes[at] << 8 | bytes[at + 1]); };
    if (size > 24 && bytes[0] == 0x89)
        return {be16(16) << 16 | be16(18), be16(20) << 16 | be16(22)};
    for (size_t at = 2; at + 9 < size; at += 2 + static_cast<size_t>(be16(at + 2)))
        if (bytes[at] == 0xFF && bytes[at + 1] == 0xC0)
            return {be16(at + 7), be16(at + 5)};
    return {0, 0};
}

class DialogToolPicker : public tovtest::PickerRuntime {
  protected:
    void TearDown() override {
        tov::host::jpeg::setWorkWatchForTest(nullptr);
        g_tovDeviceGlobals.terminating.store(0);
        tov::host::setImagePicker(nullptr);
        PickerRuntime::TearDown();
    }
    // A tool called name in directory that runs body as a shell script.
    void tool(const fs::path &directory, const char *name, const std::string &body,
              bool executable = true) {
        fs::create_directories(directory);
        std::ofstream(directory / name) << "#!/bin/sh\n" << body << "\n";
        chmod((directory / name).c_str(), executable ? 0700 : 0600);
    }
    ImagePickerService *find(const std::string &searchPath) {
        ImagePickerService *service = nullptr;
        ui_->run([&] { service = tov::host::dialogToolPicker(searchPath.c_str()); });
        return service;
    }
    void useTools(const fs::path &directory) {
        ImagePickerService *service = find(directory.string());
        ASSERT_NE(service, nullptr);
        tov::host::setImagePicker(service);
        restart();
        ASSERT_EQ(tovExtGet("tovImagePicker", nullptr, 0), TOV_RESULT_SUCCESS);
    }
    std::vector<std::string> lines(const fs::path &file) {
        std::vector<std::string> read;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            read.push_back(line);
        return read;
    }
};

TEST_F(DialogToolPicker, AToolIsFoundOnlyAsAnExecutableFileOnTheSearchPath) {
    const fs::path a = root_ / "a", b = root_ / "b", c = root_ / "c";
    tool(a, "zenity", "exit 1", false);
    fs::create_directories(b / "kdialog");
    tool(c, "kdialog", "exit 1");
    const struct {
        std::string searchPath;
        bool found;
    } cases[] = {
        {"", false},
        {(root_ / "none").string(), false},
        {a.string(), false},               // not executable
        {b.string(), false},               // a directory
        {fs::relative(c).string(), false}, // relative to where the loader runs
        {a.string() + "::" + b.string() + ":" + c.string(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.searchPath);
        EXPECT_EQ(find(c.searchPath) != nullptr, c.found);
    }
}

TEST_F(DialogToolPicker, TheToolIsGivenItsArgumentsAsTheyAre) {
    const fs::path both = root_ / "both", kde = root_ / "kde", arguments = root_ / "arguments";
    const std::string logArguments = "printf '%s\\n' \"$@\" > " + arguments.string() + "\nexit 1";
    tool(both, "zenity", logArguments);
    tool(both, "kdialog", "exit 3");
    tool(kde, "kdialog", logArguments);
    const char *home = std::getenv("HOME");
    const struct {
        fs::path directory;
        int32_t format;
        std::vector<std::string> expected;
    } cases[] = {
        {both,
         TOV_IMAGEPICKER_FORMAT_PNG,
         {"--file-selection", "--title=Choose a photo",
          "--file-filter=Photos | *.jpg *.jpeg *.png *.JPG *.JPEG *.PNG"}},
        {both,
         TOV_IMAGEPICKER_FORMAT_ANY,
         {"--file-selection", "--title=Choose a photo or video",
          "--file-filter=Photos and videos | *.jpg *.jpeg *.png *.mp4 *.m4v *.mov *.3gp *.avi "
          "*.divx *.JPG *.JPEG *.PNG *.MP4 *.M4V *.MOV *.3GP *.AVI *.DIVX",
          "--file-filter=Photos | *.jpg *.jpeg *.png *.JPG *.JPEG *.PNG",
          "--file-filter=Videos | *.mp4 *.m4v *.mov *.3gp *.avi *.divx *.MP4 *.M4V *.MOV *.3GP "
          "*.AVI *.DIVX"}},
        {kde,
         TOV_IMAGEPICKER_FORMAT_VIDEO,
         {"--title", "Choose a video", "--getopenfilename", home && *home == '/' ? home : "/",
          "video/*"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.directory.filename().string() + " " + std::to_string(c.format));
        useTools(c.directory);
        EXPECT_EQ(tovImagePickerToBuffer(c.format, 0, -1, -1, 0, 0, nullptr), 0);
        EXPECT_EQ(lines(arguments), c.expected);
    }
}

TEST_F(DialogToolPicker, TheToolsAnswerReachesTheGame) {
    const fs::path bin = root_ / "bin";
    const std::string photo = fixture("photo.png");
    // A photo whose name is not UTF-8: the game could not be handed its path as text.
    const std::string latin1 = (root_ / "caf\xE9.png").string();
    fs::copy_file(photo, latin1);
    const struct {
        const char *name;
        std::string body;
        int32_t outcome, error;
    } cases[] = {
        {"a photo", "echo '" + photo + "'", 1, 0},
        {"cancelled", "exit 1", 0, 1001},
        {"an error of the tool", "echo '" + photo + "'; exit 5", -1, 6},
        {"a relative name", "echo photo.png", -1, 6},
        {"nothing said", "exit 0", -1, 6},
        {"a file that is not a photo", "echo '" + fixture("clip.mp4") + "'", -1, 6},
        {"the tool killed", "kill -9 $$", -1, 6},
        {"a NUL byte in the answer", "printf '%s\\000.gif\\n' '" + photo + "'", -1, 6},
        {"an answer that is not UTF-8", "echo '" + latin1 + "'", -1, 6},
        {"the tool leaving a child that holds its output",
         "sleep 600 & echo $! > " + (root_ / "child").string() + "; echo '" + photo + "'", 1, 0},
    };
    tool(bin, "zenity", "exit 1");
    useTools(bin);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tool(bin, "zenity", c.body);
        tovImagePickerReset();
        tovImagePickerGetError();
        EXPECT_EQ(tovImagePickerToBuffer(TOV_IMAGEPICKER_FORMAT_PNG, 0, -1, -1, 0, 0, nullptr),
                  c.outcome);
        EXPECT_EQ(tovImagePickerGetError(), c.error);
        EXPECT_EQ(tovImagePickerGetCount(), c.outcome == 1 ? 1 : 0);
    }
    const std::vector<std::string> child = lines(root_ / "child");
    ASSERT_EQ(child.size(), 1u);
    kill(std::stoi(child[0]), SIGKILL);
}

// A file named to clear the player's terminal and colour what follows, a tool found in a
// directory whose name holds an escape sequence and a line feed: each notice of the pick is one
// line, the escape sequences and the line feed written as escapes.
TEST_F(DialogToolPicker, APicksNoticeIsOneLineWhateverTheNamesInItHold) {
    const std::string named = "\x1b[2J \x1b[31m gotcha.png";
    const std::string escaped = "\\x1b[2J \\x1b[31m gotcha.png";
    const fs::path chosen = root_ / named;
    tovtest::writeText(chosen, "no photo");
    const fs::path bin = root_ / "bin", forged = root_ / "b\x1b[31m\nforged line";
    tool(bin, "zenity", "printf '%s\\n' '" + chosen.string() + "'");
    tool(forged, "zenity", "exit 5");
    const struct {
        fs::path directory;
        std::string line;
    } cases[] = {
        {bin, "picker: " + root_.string() + "/" + escaped + " is not a photo that can be read\n"},
        {forged, "picker: " + root_.string() +
                     "/b\\x1b[31m\\nforged line/zenity ended without a file (status 5)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        useTools(c.directory);
        testing::internal::CaptureStderr();
        EXPECT_EQ(tovImagePickerToBuffer(TOV_IMAGEPICKER_FORMAT_PNG, 0, -1, -1, 0, 0, nullptr), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

TEST_F(DialogToolPicker, QuittingEndsThePickAndTheTool) {
    const fs::path bin = root_ / "bin", pidFile = root_ / "pid";
    // The tool starts a helper of its own first.
    tool(bin, "zenity",
         "sleep 1000 & echo $! > " + pidFile.string() + ".new; echo $$ >> " + pidFile.string() +
             ".new; mv " + pidFile.string() + ".new " + pidFile.string() + "; exec sleep 1000");
    useTools(bin);
    std::thread quit([&] {
        for (int i = 0; i < 2000 && !fs::exists(pidFile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        g_tovDeviceGlobals.terminating.store(1);
    });
    EXPECT_EQ(tovImagePickerToBuffer(TOV_IMAGEPICKER_FORMAT_PNG, 0, -1, -1, 0, 0, nullptr), -1);
    quit.join();
    const std::vector<std::string> pids = lines(pidFile);
    ASSERT_EQ(pids.size(), 2u);
    // The tool ended and reaped: no such process any more.
    EXPECT_EQ(kill(std::stoi(pids[1]), 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // Its helper ended with it.
    EXPECT_TRUE(endsSoon(std::stoi(pids[0])));
    kill(std::stoi(pids[0]), SIGKILL);
}

// A file that cannot hold a picture within the bound costs no more than its first bytes or its
// header: neither a progressive JPEG that declares a huge picture nor gigabytes that begin as a
// photo is decoded or read.
TEST_F(DialogToolPicker, APhotoBeyondTheBoundIsRefusedBeforeItIsDecodedOrRead) {
    const fs::path bin = root_ / "bin";
    const std::string png = readFile(fixture("photo.png"));
    const std::string jpeg = readFile(fixture("photo.jpg"));
    const off_t gigabytes3 = off_t{3} << 30;
    const struct {
        const char *name;
        fs::path file;
        bool made;
    } cases[] = {
        {"a progressive JPEG declaring 30000 x 30000", root_ / "declaring.jpg",
         (tovtest::writeBytes(root_ / "declaring.jpg", tovtest::jpegDeclaring(30000, 30000, true)),
          true)},
        {"a PNG declaring 30000 x 30000", root_ / "declaring.png",
         (tovtest::writeBytes(root_ / "declaring.png", tovtest::pngDeclaring(30000, 30000)), true)},
        {"3 GB that begin as a PNG", root_ / "huge.png",
         tovtest::sparseFile(root_ / "huge.png", png, gigabytes3)},
        {"3 GB that begin as a JPEG", root_ / "huge.jpg",
         tovtest::sparseFile(root_ / "huge.jpg", jpeg, gigabytes3)},
    };
    tool(bin, "zenity", "exit 1");
    useTools(bin);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.made);
        tool(bin, "zenity", "echo '" + c.file.string() + "'");
        tovImagePickerReset();
        tovImagePickerGetError();
        int32_t outcome = 0;
        const int64_t growth = tovtest::residentPeakGrowth([&] {
            outcome = tovImagePickerToBuffer(TOV_IMAGEPICKER_FORMAT_PNG, 0, -1, -1, 0, 0, nullptr);
        });
        EXPECT_EQ(outcome, -1);
        EXPECT_EQ(tovImagePickerGetError(), 6);
        EXPECT_EQ(tovImagePickerGetCount(), 0);
        EXPECT_LT(growth, kPickPeakLimit);
        std::printf("pick of %s: peak memory grew %.1f MB\n", c.name,
                    static_cast<double>(growth) / kMegabyte);
    }
}

// Half-way through reading a JPEG: whether the UI thread was asked to run a task then, and ran it
// before the reading went on.
std::atomic<bool> g_askedMidway, g_answeredMidway;
int64_t g_midwayBlocks;
void askTheWindowMidway(const tov::host::jpeg::Work &work) noexcept {
    if (g_askedMidway.load() || work.blocks < g_midwayBlocks)
        return;
    g_askedMidway.store(true);
    tov::host::runloop::post([](void *) { g_answeredMidway.store(true); }, nullptr);
    // Bounded only against a hang: the window answers at once unless the conversion holds it up.
    for (int i = 0; i < 30000 && !g_answeredMidway.load(); ++i)
        std::this_thread::sleep_for(1ms);
}

// A picture at the bound is decoded and encoded while the window goes on answering, and the
// pick holds one row of its pixels at a time, not the picture: a PNG encoded as JPEG, and a JPEG
// encoded as PNG, half-way through whose reading the window is asked to run a task.
TEST_F(DialogToolPicker, APhotoAtTheBoundIsConvertedWhileTheWindowAnswers) {
    const fs::path bin = root_ / "bin";
    constexpr int32_t kSide = 8192;
    const auto halves = tovtest::halves(kSide, {200, 40, 40, 255}, {40, 40, 200, 255});
    const struct {
        const char *name;
        fs::path photo;
        std::string bytes;
        int32_t format;
    } cases[] = {
        {"an 8192 x 8192 PNG, as JPEG", root_ / "large.png",
         tovtest::pngBytes(kSide, kSide, {}, halves), TOV_IMAGEPICKER_FORMAT_JPG},
        {"an 8192 x 8192 JPEG, as PNG", root_ / "large.jpg",
         tovtest::jpegBytes(kSide, kSide, 3, false, halves), TOV_IMAGEPICKER_FORMAT_PNG},
    };
    tov::host::jpeg::setWorkWatchForTest(askTheWindowMidway);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tovtest::writeBytes(c.photo, c.bytes);
        tool(bin, "zenity", "echo '" + c.photo.string() + "'");
        useTools(bin);
        tovImagePickerReset();
        g_askedMidway.store(false);
        g_answeredMidway.store(false);
        g_midwayBlocks = int64_t{kSide / 8} * (kSide / 8) / 2;
        int32_t outcome = 0;
        const int64_t growth = tovtest::residentPeakGrowth(
            [&] { outcome = tovImagePickerToBuffer(c.format, 0, -1, -1, 0, 0, nullptr); });
        EXPECT_EQ(outcome, 1);
        ASSERT_EQ(tovImagePickerGetCount(), 1);
        const tovImagePickerResult *result = tovImagePickerGetIndex(0);
        EXPECT_EQ(result->format, c.format);
        EXPECT_EQ(declaredSize(result), std::make_pair(kSide, kSide));
        EXPECT_LT(growth, kPickPeakLimit + result->size);
        if (c.format == TOV_IMAGEPICKER_FORMAT_PNG) {
            EXPECT_TRUE(g_askedMidway.load());
            EXPECT_TRUE(g_answeredMidway.load()) << "the window stopped answering during the pick";
        }
        std::printf("pick of %s: peak memory grew %.1f MB (the result %.1f MB)\n", c.name,
                    static_cast<double>(growth) / kMegabyte,
                    static_cast<double>(result->size) / kMegabyte);
    }
}

// Where a conversion stood when the quit was asked for, and where it ended.
std::atomic<bool> g_quitAsked;
tov::host::jpeg::Work g_workAtQuit, g_workAtEnd;
int64_t g_quitAfterBlocks;
void quitPartWay(const tov::host::jpeg::Work &work) noexcept {
    g_workAtEnd = work;
    if (g_quitAsked.load() || work.blocks < g_quitAfterBlocks)
        return;
    g_quitAsked.store(true);
    g_workAtQuit = work;
    g_tovDeviceGlobals.terminating.store(1);
}

// A quit asked for while the chosen photo is converted ends the conversion at once, and the pick
// ends as any pick the application quits does: -1, no error, nothing kept, whichever encoding the
// game asked for. The quit comes once the conversion has gone over as many blocks as a pass over
// the picture holds: a JPEG of several scans is then reading its scans, before its first row; a
// JPEG of one scan is reading its rows. After the quit, it goes over no more than a row of the
// picture's units and reads no more than one row.
TEST_F(DialogToolPicker, AQuitEndsTheConversionOfALargePhoto) {
    constexpr int32_t kSide = 8192;
    const fs::path bin = root_ / "bin", photo = root_ / "large.jpg";
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"a progressive JPEG of 8192 x 8192 in 12 scans",
         tovtest::jpegArithmeticDeclaring(kSide, 12)},
        {"a JPEG of 8192 x 8192",
         tovtest::jpegBytes(kSide, kSide, 3, false,
                            tovtest::halves(kSide, {200, 40, 40, 255}, {40, 40, 200, 255}))},
    };
    tool(bin, "zenity", "echo '" + photo.string() + "'");
    useTools(bin);
    tov::host::jpeg::setWorkWatchForTest(quitPartWay);
    for (const auto &c : cases) {
        tovtest::writeBytes(photo, c.bytes);
        for (int32_t format : {TOV_IMAGEPICKER_FORMAT_JPG, TOV_IMAGEPICKER_FORMAT_PNG}) {
            SCOPED_TRACE(std::string(c.name) +
                         (format == TOV_IMAGEPICKER_FORMAT_JPG ? ", as JPEG" : ", as PNG"));
            tovImagePickerReset();
            tovImagePickerGetError();
            g_quitAsked.store(false);
            g_workAtQuit = g_workAtEnd = {};
            g_quitAfterBlocks = int64_t{kSide / 8} * (kSide / 8);
            const int32_t outcome = tovImagePickerToBuffer(format, 0, -1, -1, 0, 0, nullptr);
            g_tovDeviceGlobals.terminating.store(0);
            EXPECT_EQ(outcome, -1);
            EXPECT_EQ(tovImagePickerGetError(), 0);
            EXPECT_EQ(tovImagePickerGetCount(), 0);
            ASSERT_TRUE(g_quitAsked.load()) << "the conversion ended before the quit";
            // A row of units: two rows of blocks of the first component and one of each other.
            EXPECT_LE(g_workAtEnd.blocks - g_workAtQuit.blocks, 4 * (kSide / 8))
                << "the conversion went on after the quit";
            EXPECT_LE(g_workAtEnd.rows - g_workAtQuit.rows, 1);
        }
    }
}

} // namespace
