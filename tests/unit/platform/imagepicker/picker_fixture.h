// Shared by the picker and camera tests: the extension runtime with the File module started, a
// temporary drive in a private directory of the test, the headless picker and album reset,
// and helpers that wait for queued callbacks.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "device/device.h"
#include "file/file.h"
#include "host/picker/picker.h"
#include "host/screen/screen.h"
#include "imagepicker/imagepicker.h"
#include "unit/platform/ext_runtime.h"

namespace tovtest {

namespace hp = tov::host::headless_picker;

class PickerRuntime : public ExtRuntime {
  protected:
    void SetUp() override {
        hp::reset();
        for (const char *name : {"XDG_RUNTIME_DIR", "TMPDIR", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
            const char *value = std::getenv(name);
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        ExtRuntime::SetUp();
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", root_.c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        tov::device::setApplicationName("game");
        ASSERT_EQ(tovFileInit(), 0);
        tovDeviceReadConfig();
        temporary_ = tov::device::driveLocations().tmp;
        ASSERT_FALSE(temporary_.empty());
        ASSERT_NE(tovEdkIPhoneGetTempPath(), nullptr);
        ASSERT_STREQ(tovEdkIPhoneGetTempPathPrefix(), "tmp://");
    }
    void TearDown() override {
        ExtRuntime::TearDown();
        tovFileTerminate();
        tov::device::setApplicationName(nullptr);
        tov::host::setScreenProvider(nullptr);
        tov::imagepicker::setSurfacePropertyReader(nullptr);
        tov::imagepicker::setClockForTest(nullptr);
        hp::reset();
        for (auto &[name, value] : saved_)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

    static std::string fixture(const char *name) {
        return std::string(std::getenv("TOV_FIXTURES")) + "/imagepicker/" + name;
    }
    static std::string readFile(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    // The native file behind a temporary-drive path.
    std::string temporaryFile(const std::string &path) const {
        return temporary_ + "/" + path.substr(QaStrlen("tmp://"));
    }

    // Yields (queued callbacks run) until done() holds, for at most five seconds.
    template <typename F> static bool yieldUntil(F done) {
        for (int i = 0; i < 500 && !done(); ++i)
            tovDeviceYield(10);
        return done();
    }

    // Entries that are no file but take the name they are at.
    enum class Entry { Directory, DanglingLink };
    static const char *what(Entry entry) {
        return entry == Entry::Directory ? "a directory" : "a link that leads nowhere";
    }
    // Puts entry at the native path; a link leads to a file that is not there, in a directory
    // that is.
    void putEntry(Entry entry, const std::string &path) const {
        if (entry == Entry::Directory) {
            std::filesystem::create_directory(path);
            return;
        }
        std::filesystem::create_directories(root_ / "nowhere");
        std::filesystem::create_symlink(root_ / "nowhere" / "photo", path);
    }
    // Whether the entry that putEntry put at path is there as it was.
    bool entryAsPut(Entry entry, const std::string &path) const {
        const auto status = std::filesystem::symlink_status(path);
        return entry == Entry::Directory
                   ? std::filesystem::is_directory(status) && std::filesystem::is_empty(path)
                   : std::filesystem::is_symlink(status) &&
                         !std::filesystem::exists(root_ / "nowhere" / "photo");
    }

    std::string temporary_;

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// While it lives, writes past the given size of a file fail as on a full disk.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
        handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved_;
        small.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, handler_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

  private:
    rlimit saved_{};
    sighandler_t handler_;
};

// A tablet screen.
class PadScreen final : public tov::host::ScreenProvider {
  public:
    tov::host::ScreenInfo mainScreen() const noexcept override {
        return {1.0, false, 1.0, tov::host::Idiom::Pad, 1024, 768};
    }
};

} // namespace tovtest
