// A desktop dialog tool's file chooser, with fake tools (shell scripts) in directories of the
// test's own, driven through the image picker extension as a game drives it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "unit/platform/imagepicker/picker_fixture.h"

namespace {

namespace fs = std::filesystem;
using tov::host::ImagePickerService;

class DialogToolPicker : public tovtest::PickerRuntime {
  protected:
    void TearDown() override {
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
        {a.string(), false},       // not executable
        {b.string(), false},       // a directory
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
}

TEST_F(DialogToolPicker, QuittingEndsThePickAndTheTool) {
    const fs::path bin = root_ / "bin", pidFile = root_ / "pid";
    tool(bin, "zenity",
         "echo $$ > " + pidFile.string() + ".new; mv " + pidFile.string() + ".new " +
             pidFile.string() + "; exec sleep 1000");
    useTools(bin);
    std::thread quit([&] {
        for (int i = 0; i < 2000 && !fs::exists(pidFile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        g_tovDeviceGlobals.terminating.store(1);
    });
    EXPECT_EQ(tovImagePickerToBuffer(TOV_IMAGEPICKER_FORMAT_PNG, 0, -1, -1, 0, 0, nullptr), -1);
    quit.join();
    const std::vector<std::string> pid = lines(pidFile);
    ASSERT_EQ(pid.size(), 1u);
    // Ended and reaped: no such process any more.
    EXPECT_EQ(kill(std::stoi(pid[0]), 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

} // namespace
