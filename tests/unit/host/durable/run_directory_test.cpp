// Run directories: what a run that ended without removing its directory left goes at the next
// start, and nothing else: not a live run's, not another program's, nothing through a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/durable/run_directory.h"
#include "unit/text_files.h"

namespace {

namespace durable = tov::host::durable;
namespace fs = std::filesystem;

// Where a run's own files go inside its directory.
fs::path filesOf(const fs::path &run) {
    return run / durable::kRunFilesName;
}

// Copies from into the directory into, keeping everything a copy can keep (cp -a).
bool copyKeepingAll(const fs::path &from, const fs::path &into) {
    const std::string command = "cp -a '" + from.string() + "' '" + into.string() + "'";
    return std::system(command.c_str()) == 0;
}

// A run directory of a process that made it, filled it and was killed. The run's files, one of
// them named like the loader's mark, are in its files' directory.
fs::path leftOfAKilledRun(const fs::path &base) {
    int pipeEnds[2];
    EXPECT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    if (child == 0) {
        char made[PATH_MAX];
        int holder = -1;
        if (!durable::makeRunDirectory(base.c_str(), "tov", made, sizeof made, &holder))
            _exit(1);
        const fs::path files = filesOf(made);
        fs::create_directories(files / "kept" / "deeper");
        tovtest::writeText(files / "kept" / "deeper" / "file.txt", "game's");
        tovtest::writeText(files / "left.txt", "game's");
        tovtest::writeText(files / ".tov-run", "game's");
        [[maybe_unused]] ssize_t written = write(pipeEnds[1], made, std::strlen(made) + 1);
        pause();
        _exit(0);
    }
    close(pipeEnds[1]);
    char made[PATH_MAX] = "";
    EXPECT_GT(read(pipeEnds[0], made, sizeof made), 0);
    close(pipeEnds[0]);
    kill(child, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return made;
}

TEST(RunDirectory, WhatAnEndedRunLeftGoesAndNothingElse) {
    tovtest::TempDirectory directory("tovrundir");
    const fs::path &base = directory.path();
    const fs::path outside = base / "outside";
    fs::create_directories(outside / "inner");
    tovtest::writeText(outside / "inner" / "keep.txt", "not the run's");

    // Ended runs, one with links inside to what is not its own.
    const fs::path ended = leftOfAKilledRun(base);
    ASSERT_TRUE(fs::exists(filesOf(ended) / "kept" / "deeper" / "file.txt"));
    fs::create_symlink(outside, filesOf(ended) / "kept" / "to-outside");
    fs::create_symlink(outside / "inner" / "keep.txt", ended / "to-file");
    const fs::path endedToo = leftOfAKilledRun(base);

    // A live run, this process's: its files' directory is private and holds nothing of the
    // loader's.
    char live[PATH_MAX];
    int holder = -1;
    ASSERT_TRUE(durable::makeRunDirectory(base.c_str(), "tov", live, sizeof live, &holder));
    struct stat files;
    ASSERT_EQ(lstat(filesOf(live).c_str(), &files), 0);
    EXPECT_TRUE(S_ISDIR(files.st_mode));
    EXPECT_EQ(files.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_empty(filesOf(live)));
    tovtest::writeText(filesOf(live) / "in-use.txt", "live");

    // Names near a run's, and run names that are not a run's directory.
    struct Kept {
        const char *name;
        enum { Directory, File, Link } kind;
        mode_t mode;
    } kept[] = {
        {"tov-Ab12C", Kept::Directory, 0700},
        {"tov-Ab12Cd3", Kept::Directory, 0700},
        {"tovx-Ab12Cd", Kept::Directory, 0700},
        {"tov_Ab12Cd", Kept::Directory, 0700},
        {"game-Ab12Cd", Kept::Directory, 0700},
        {"tov-Ab-2Cd", Kept::Directory, 0700},
        {"tov-Shared", Kept::Directory, 0755},
        {"tov-AFile1", Kept::File, 0600},
        {"tov-ALink1", Kept::Link, 0},
        // Private directories named like a run's that no run made: the player's own, and an
        // earlier build's run, which held no lock while it ran.
        {"tov-photos", Kept::Directory, 0700},
        {"tov-Ab12Cd", Kept::Directory, 0700},
    };
    for (const Kept &k : kept) {
        const fs::path path = base / k.name;
        if (k.kind == Kept::Directory) {
            fs::create_directory(path);
            chmod(path.c_str(), k.mode);
            tovtest::writeText(path / "x", "other");
        } else if (k.kind == Kept::File) {
            tovtest::writeText(path, "other");
        } else {
            fs::create_symlink(outside, path);
        }
    }
    // What an ended run left, copied or renamed to another run's name by the player: not the
    // directory that run made.
    const fs::path copied = base / "tov-Copy01", renamed = base / "tov-Renam1";
    fs::copy(leftOfAKilledRun(base), copied, fs::copy_options::recursive);
    chmod(copied.c_str(), 0700);
    fs::rename(leftOfAKilledRun(base), renamed);
    // Another user's, where this test may make one.
    const fs::path othersRun = base / "tov-Other1";
    const bool asRoot = geteuid() == 0;
    if (asRoot) {
        fs::create_directory(othersRun);
        chmod(othersRun.c_str(), 0700);
        ASSERT_EQ(chown(othersRun.c_str(), 65534, 65534), 0);
    }

    durable::removeEndedRunDirectories(base.c_str(), "tov");

    EXPECT_FALSE(fs::exists(fs::symlink_status(ended)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(endedToo)));
    EXPECT_EQ(tovtest::readText(filesOf(live) / "in-use.txt"), "live");
    for (const Kept &k : kept) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(base / k.name))) << k.name;
        if (k.kind == Kept::Directory) {
            EXPECT_EQ(tovtest::readText(base / k.name / "x"), "other") << k.name;
        }
    }
    for (const fs::path &path : {copied, renamed})
        EXPECT_EQ(tovtest::readText(filesOf(path) / "kept" / "deeper" / "file.txt"), "game's")
            << path;
    if (asRoot) {
        EXPECT_TRUE(fs::exists(othersRun));
    }
    EXPECT_EQ(tovtest::readText(outside / "inner" / "keep.txt"), "not the run's");

    // The live run's end removes it; a name that no longer is its directory is left alone.
    durable::removeRunDirectory(live, holder);
    EXPECT_FALSE(fs::exists(live));
    ASSERT_TRUE(durable::makeRunDirectory(base.c_str(), "tov", live, sizeof live, &holder));
    const fs::path moved = base / "moved";
    fs::rename(live, moved);
    fs::create_symlink(outside, live);
    durable::removeRunDirectory(live, holder);
    EXPECT_TRUE(fs::is_symlink(live));
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_EQ(tovtest::readText(outside / "inner" / "keep.txt"), "not the run's");
}

// A killed run's directory that the player moved to another directory on the same file system
// keeps its name and inode, and stays there with what they put in it; so does one an earlier
// build made, whose mark named only its name and inode. Moved back where its run made it, it is
// that run's again.
TEST(RunDirectory, ARunsDirectoryMovedElsewhereOrOfAnEarlierBuildStays) {
    tovtest::TempDirectory directory("tovrunmoved");
    const fs::path runs = directory.path() / "runs", home = directory.path() / "home";
    fs::create_directories(runs);
    fs::create_directories(home);
    const fs::path ended = leftOfAKilledRun(runs);
    const fs::path moved = home / ended.filename();
    fs::rename(ended, moved);
    tovtest::writeText(moved / "thesis.txt", "the player's");
    fs::create_directory(moved / "photos");
    tovtest::writeText(moved / "photos" / "a.jpg", "the player's");

    const fs::path earlier = home / "tov-Early1";
    fs::create_directory(earlier);
    chmod(earlier.c_str(), 0700);
    struct stat info;
    ASSERT_EQ(stat(earlier.c_str(), &info), 0);
    tovtest::writeText(earlier / ".tov-run",
                       "tov run directory tov-Early1 " + std::to_string(info.st_ino) + "\n");
    tovtest::writeText(earlier / "left.txt", "an earlier run's");

    durable::removeEndedRunDirectories(home.c_str(), "tov");
    durable::removeEndedRunDirectories(runs.c_str(), "tov");
    EXPECT_EQ(tovtest::readText(moved / "thesis.txt"), "the player's");
    EXPECT_EQ(tovtest::readText(moved / "photos" / "a.jpg"), "the player's");
    EXPECT_EQ(tovtest::readText(filesOf(moved) / "kept" / "deeper" / "file.txt"), "game's");
    EXPECT_EQ(tovtest::readText(earlier / "left.txt"), "an earlier run's");

    fs::rename(moved, ended);
    durable::removeEndedRunDirectories(runs.c_str(), "tov");
    EXPECT_FALSE(fs::exists(ended));
}

// A copy that keeps everything a copy can keep (cp -a) onto another file system of the same kind
// that numbers its inodes alike, in the base directory of the same inode number, differs from
// the run's directory in its file system alone: it stays with what it holds. The two file
// systems are mounted in a mount namespace of a child of their own; where mounting is not
// permitted the test says so and is skipped.
TEST(RunDirectory, ACopyOnAnotherFileSystemStaysThoughItsInodeIsTheRunsOwn) {
    tovtest::TempDirectory directory("tovruncopy");
    const fs::path first = directory.path() / "first", second = directory.path() / "second";
    fs::create_directories(first);
    fs::create_directories(second);

    constexpr int kNotPermitted = 2, kOtherInode = 3;
    const pid_t child = fork();
    if (child == 0) {
        const auto tmpfs = [](const fs::path &at) {
            return mount("tovrun", at.c_str(), "tmpfs", 0, "mode=0700") == 0;
        };
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !tmpfs(first) ||
            !tmpfs(second))
            _exit(errno == EPERM ? kNotPermitted : 1);
        const fs::path ended = leftOfAKilledRun(first);
        const fs::path copy = second / ended.filename();
        if (!copyKeepingAll(ended, second))
            _exit(4);
        struct stat a, b, baseA, baseB;
        if (stat(ended.c_str(), &a) != 0 || stat(copy.c_str(), &b) != 0 ||
            stat(first.c_str(), &baseA) != 0 || stat(second.c_str(), &baseB) != 0)
            _exit(5);
        if (a.st_ino != b.st_ino || baseA.st_ino != baseB.st_ino)
            _exit(kOtherInode);
        tovtest::writeText(copy / "thesis.txt", "the player's");
        durable::removeEndedRunDirectories(second.c_str(), "tov");
        if (tovtest::readText(copy / "thesis.txt") != "the player's" ||
            tovtest::readText(filesOf(copy) / "kept" / "deeper" / "file.txt") != "game's")
            _exit(6);
        // The run's own directory still goes.
        durable::removeEndedRunDirectories(first.c_str(), "tov");
        _exit(fs::exists(ended) ? 7 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNotPermitted)
        GTEST_SKIP() << "mount(2) is not permitted here (EPERM): no tmpfs can be mounted";
    if (WEXITSTATUS(status) == kOtherInode)
        GTEST_SKIP() << "the copy got another inode number than the run's directory here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A copy (cp -a) that the player kept of a killed run's directory, put back where the run made it
// once the next start had removed that directory, stays with what they add: a file system that
// gives a new directory the inode number freed last (as ext4 does) gives the copy the run's
// own. Where the file system never gave the copy that number the test says so and is skipped.
TEST(RunDirectory, ACopyPutBackWhereTheRunMadeItStaysThoughItTookTheRunsInode) {
    tovtest::TempDirectory directory("tovrunback");
    const fs::path runs = directory.path() / "runs", kept = directory.path() / "kept";
    fs::create_directories(runs);
    fs::create_directories(kept);
    // The number freed may be taken by another program meanwhile: a few runs are tried.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const fs::path ended = leftOfAKilledRun(runs);
        struct stat made, back;
        ASSERT_EQ(stat(ended.c_str(), &made), 0);
        ASSERT_TRUE(copyKeepingAll(ended, kept));
        durable::removeEndedRunDirectories(runs.c_str(), "tov");
        ASSERT_FALSE(fs::exists(ended));
        ASSERT_TRUE(copyKeepingAll(kept / ended.filename(), runs));
        ASSERT_EQ(stat(ended.c_str(), &back), 0);
        if (back.st_ino != made.st_ino)
            continue;
        tovtest::writeText(ended / "thesis.txt", "the player's");
        durable::removeEndedRunDirectories(runs.c_str(), "tov");
        EXPECT_EQ(tovtest::readText(ended / "thesis.txt"), "the player's");
        EXPECT_EQ(tovtest::readText(filesOf(ended) / "kept" / "deeper" / "file.txt"), "game's");
        return;
    }
    GTEST_SKIP() << "no copy got the inode number of the run's directory here";
}

// The second of the last change of the file at path, as its file system keeps it; -1 when it
// cannot be told.
time_t changedSecond(const fs::path &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_ctim.tv_sec : -1;
}

// On a file system that keeps no birth times (ext4 made with 128-byte inodes, which also keeps
// times in whole seconds), a killed run's directory still goes at the next start, and a copy
// (cp -a) that the player made of it in a later second and put back where the run made it, once
// that directory was gone, stays with what they add though it took the run's inode number. The
// file system is mounted in a mount namespace of a child of its own; where mkfs.ext4 is missing
// or a loop mount is not permitted the test says so and is skipped.
TEST(RunDirectory, WithoutBirthTimesTheRunsOwnGoesAndACopyPutBackInItsInodeStays) {
    tovtest::TempDirectory directory("tovrunext4");
    const fs::path image = directory.path() / "ext4.img", mounted = directory.path() / "mounted";
    fs::create_directories(mounted);
    const std::string make = "truncate -s 8M '" + image.string() + "' && mkfs.ext4 -q -F -I 128 '" +
                             image.string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP() << "no ext4 file system with 128-byte inodes can be made here (mkfs.ext4)";

    constexpr int kNotMounted = 2, kBirthTimes = 3, kOtherInode = 4;
    const pid_t child = fork();
    if (child == 0) {
        const std::string mount =
            "mount -o loop '" + image.string() + "' '" + mounted.string() + "' >/dev/null 2>&1";
        if (unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            std::system(mount.c_str()) != 0)
            _exit(kNotMounted);
        const fs::path runs = mounted / "runs", kept = mounted / "kept";
        fs::create_directories(runs);
        fs::create_directories(kept);
        struct statx born {};
        if (statx(AT_FDCWD, runs.c_str(), 0, STATX_BTIME, &born) != 0 ||
            (born.stx_mask & STATX_BTIME))
            _exit(kBirthTimes);
        // The number freed may be taken by another directory meanwhile: a few runs are tried.
        for (int attempt = 0; attempt < 8; ++attempt) {
            const fs::path ended = leftOfAKilledRun(runs);
            struct stat made, back;
            if (stat(ended.c_str(), &made) != 0)
                _exit(5);
            // The copy is made in a later second than the run's mark, as any the player makes
            // after a kill is; the guard only catches a clock that never moves.
            const fs::path tick = mounted / "tick";
            const time_t marked = changedSecond(ended / ".tov-run");
            for (int look = 0; look < 100000; ++look) {
                tovtest::writeText(tick, std::to_string(look));
                if (marked < 0 || changedSecond(tick) > marked)
                    break;
                usleep(1000);
            }
            if (!copyKeepingAll(ended, kept))
                _exit(6);
            // The run's own directory goes.
            durable::removeEndedRunDirectories(runs.c_str(), "tov");
            if (fs::exists(ended))
                _exit(7);
            if (!copyKeepingAll(kept / ended.filename(), runs) || stat(ended.c_str(), &back) != 0)
                _exit(8);
            if (back.st_ino != made.st_ino) {
                fs::remove_all(ended);
                continue;
            }
            tovtest::writeText(ended / "thesis.txt", "the player's");
            durable::removeEndedRunDirectories(runs.c_str(), "tov");
            _exit(tovtest::readText(ended / "thesis.txt") == "the player's" &&
                          tovtest::readText(filesOf(ended) / "kept" / "deeper" / "file.txt") ==
                              "game's"
                      ? 0
                      : 9);
        }
        _exit(kOtherInode);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNotMounted)
        GTEST_SKIP() << "a loop mount is not permitted here: no ext4 file system can be mounted";
    if (WEXITSTATUS(status) == kBirthTimes)
        GTEST_SKIP() << "this ext4 keeps birth times even with 128-byte inodes";
    if (WEXITSTATUS(status) == kOtherInode)
        GTEST_SKIP() << "no copy got the inode number of the run's directory here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "7: the run's own directory stayed; 9: the copy went";
}

// A mount inside an ended run's directory is never crossed: the mount point and what lies under
// it stay, the rest of the directory goes. The mounts are made in a mount namespace of a child
// of their own, so that they end with it whatever the test does; where mounting is not
// permitted the test says so and is skipped.
TEST(RunDirectory, AMountInsideAnEndedRunsDirectoryKeepsWhatLiesUnderIt) {
    tovtest::TempDirectory directory("tovrunmount");
    const fs::path &base = directory.path();
    const fs::path source = base / "source", sourceFile = base / "source.txt";
    fs::create_directories(source / "inner");
    tovtest::writeText(source / "inner" / "keep.txt", "mounted");
    tovtest::writeText(sourceFile, "mounted file");
    const fs::path ended = leftOfAKilledRun(base);
    const fs::path mountedDirectory = filesOf(ended) / "kept" / "mounted",
                   mountedFile = ended / "file";
    fs::create_directory(mountedDirectory);
    tovtest::writeText(mountedFile, "");

    constexpr int kNotPermitted = 2;
    const pid_t child = fork();
    if (child == 0) {
        const auto bind = [](const fs::path &from, const fs::path &to) {
            return mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
        };
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !bind(source, mountedDirectory) || !bind(sourceFile, mountedFile))
            _exit(errno == EPERM ? kNotPermitted : 1);
        durable::removeEndedRunDirectories(base.c_str(), "tov");
        // Still mounted where it was.
        _exit(tovtest::readText(mountedDirectory / "inner" / "keep.txt") == "mounted" ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNotPermitted)
        GTEST_SKIP() << "mount(2) is not permitted here (EPERM): a bind mount cannot be made";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(tovtest::readText(source / "inner" / "keep.txt"), "mounted");
    EXPECT_EQ(tovtest::readText(sourceFile), "mounted file");
    EXPECT_TRUE(fs::is_directory(mountedDirectory));
    EXPECT_FALSE(fs::exists(filesOf(ended) / "left.txt"));
    EXPECT_FALSE(fs::exists(filesOf(ended) / "kept" / "deeper"));

    // Once nothing is mounted there any more, a later start removes the rest.
    durable::removeEndedRunDirectories(base.c_str(), "tov");
    EXPECT_FALSE(fs::exists(ended));
}

} // namespace
