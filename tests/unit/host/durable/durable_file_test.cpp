// Durable writes: a write cut short leaves the target as it was and only its temporary file,
// which the next start removes, while every other file stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/durable/durable_file.h"
#include "unit/text_files.h"

namespace {

namespace durable = tov::host::durable;
namespace fs = std::filesystem;

std::vector<std::string> names(const fs::path &directory) {
    std::vector<std::string> out;
    for (const auto &entry : fs::directory_iterator(directory))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(DurableFile, WhatACrashLeavesGoesAtTheNextStartAndNothingElse) {
    tovtest::TempDirectory directory("tovdurable");
    const fs::path &root = directory.path();
    const fs::path target = root / "contacts.vcf";
    tovtest::writeText(target, "old");

    // A save killed in the middle of its write: the file size limit ends the process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_DFL);
        const std::string bytes(1 << 20, 'x');
        durable::writeFile(target.c_str(), bytes.data(), bytes.size(), durable::Placement::Replace);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_EQ(tovtest::readText(target), "old");
    std::vector<std::string> left = names(root);
    ASSERT_EQ(left.size(), 2u);
    const std::string leftover = left[0] == "contacts.vcf" ? left[1] : left[0];
    ASSERT_EQ(leftover.rfind(".contacts.vcf.", 0), 0u) << leftover;
    tovtest::makeOlder(root / leftover, 60);                          // it was an earlier run's
    const std::string stem = leftover.substr(0, leftover.size() - 6); // without its letters

    enum Kind { File, Directory, Link };
    const struct {
        std::string name;
        Kind kind;
        bool old;    // made before this process started
        bool locked; // a write of another process holds it
        bool removed;
    } cases[] = {
        {leftover, File, true, false, true},
        {stem + "a1B2c3", File, true, false, true},
        {".4f1c2d3e-0000-4000-8000-0123456789ab" + stem.substr(13) + "Zz9Yy8", File, true, false,
         true},
        // Another program's temporary files and names near the ones made here.
        {".contacts.vcf.a1B2c3", File, true, false, false},
        {stem.substr(1) + "a1B2c3", File, true, false, false},
        {stem + "a1B2c", File, true, false, false},
        {stem + "a1B2c3~", File, true, false, false},
        {stem + "a1B2-3", File, true, false, false},
        // A write of this process going on, and one of another process.
        {stem + "NewNew", File, false, false, false},
        {stem + "Locked", File, true, true, false},
        // Not files.
        {stem + "Direct", Directory, true, false, false},
        {stem + "Linked", Link, true, false, false},
    };
    std::vector<int> held;
    for (const auto &c : cases) {
        const fs::path path = root / c.name;
        if (c.kind == File && c.name != leftover)
            tovtest::writeText(path, "part of a write");
        else if (c.kind == Directory)
            fs::create_directory(path);
        else if (c.kind == Link)
            fs::create_symlink(target, path);
        if (c.old)
            tovtest::makeOlder(path, 60);
        if (c.locked) {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(flock(fd, LOCK_EX), 0);
            held.push_back(fd);
        }
    }
    durable::removeStaleTemporaries(root.c_str());
    for (const auto &c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(root / c.name)), !c.removed) << c.name;
    EXPECT_EQ(tovtest::readText(target), "old");
    for (int fd : held)
        close(fd);
}

} // namespace
