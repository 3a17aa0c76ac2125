// Shared by tests of files that must survive a crash: the calls by which the durable module's
// files reach the disk and take their names, recorded in the order they were made.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/durable/durable_file.h"

namespace tovtest {

// While one lives, every sync and every naming that succeeds is recorded with the file it was
// made on (for a naming, the file that the new name shows).
class DurableSteps {
  public:
    DurableSteps() {
        current() = this;
        tov::host::durable::setSystemCallsForTest(&kRecording);
    }
    ~DurableSteps() {
        tov::host::durable::setSystemCallsForTest(nullptr);
        current() = nullptr;
    }
    DurableSteps(const DurableSteps &) = delete;
    DurableSteps &operator=(const DurableSteps &) = delete;

    // The steps made on the file now at path and on its directory, in order: "file synced",
    // "named" and "directory synced".
    std::vector<std::string> of(const std::filesystem::path &path) const {
        struct stat file, directory;
        std::vector<std::string> words;
        if (stat(path.c_str(), &file) != 0 || stat(path.parent_path().c_str(), &directory) != 0) {
            words.push_back("no file at " + path.string());
            return words;
        }
        for (const Step &step : steps_) {
            if (step.named && same(step, file))
                words.push_back("named");
            else if (!step.named && same(step, file))
                words.push_back("file synced");
            else if (!step.named && same(step, directory))
                words.push_back("directory synced");
        }
        return words;
    }

  private:
    struct Step {
        bool named;
        dev_t device;
        ino_t inode;
    };
    std::vector<Step> steps_;

    static DurableSteps *&current() {
        static DurableSteps *steps = nullptr;
        return steps;
    }
    static bool same(const Step &step, const struct stat &file) {
        return step.device == file.st_dev && step.inode == file.st_ino;
    }
    static void record(bool named, const struct stat &file) {
        current()->steps_.push_back({named, file.st_dev, file.st_ino});
    }
    static int recordName(int result, int toDirectory, const char *to) {
        struct stat file {};
        if (result == 0 && fstatat(toDirectory, to, &file, 0) == 0)
            record(true, file);
        return result;
    }

    static int fsync(int fd) {
        struct stat file {};
        if (fstat(fd, &file) == 0)
            record(false, file);
        return ::fsync(fd);
    }
    static int linkat(int fromDirectory, const char *from, int toDirectory, const char *to,
                      int flags) {
        return recordName(::linkat(fromDirectory, from, toDirectory, to, flags), toDirectory, to);
    }
    static int renameat(int fromDirectory, const char *from, int toDirectory, const char *to) {
        return recordName(::renameat(fromDirectory, from, toDirectory, to), toDirectory, to);
    }
    static int renameat2(int fromDirectory, const char *from, int toDirectory, const char *to,
                         unsigned int flags) {
        return recordName(::renameat2(fromDirectory, from, toDirectory, to, flags), toDirectory,
                          to);
    }
    static constexpr tov::host::durable::SystemCalls kRecording = {fsync, linkat, renameat,
                                                                   renameat2};
};

} // namespace tovtest
