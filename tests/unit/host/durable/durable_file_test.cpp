// Durable writes: a write cut short leaves the target as it was and only its temporary file,
// which the next start removes, while every other file stays.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "host/durable/durable_file.h"
#include "unit/durable_steps.h"
#include "unit/refused_calls.h"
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

// A new file written bit by bit takes its path's name only once, whole, and never in place of a
// file another program made there meanwhile. Where the file system makes files without a name,
// nothing of it is seen before; elsewhere it is a temporary file beside the path, which a crash
// may leave and the next new file made there removes.
TEST(DurableFile, ANewFileTakesItsNameWholeAndNeverAnothersPlace) {
    tovtest::TempDirectory directory("tovdurablenew");
    const fs::path &root = directory.path();
    const fs::path target = root / "save.txt";
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "no name" : "a temporary name");
        durable::setUnnamedFilesForTest(unnamed);
        durable::NewFile file;
        ASSERT_TRUE(durable::openNewFile(target.c_str(), &file));
        ASSERT_EQ(write(file.fd, "new", 3), 3);
        const std::vector<std::string> seen = names(root);
        if (unnamed) {
            EXPECT_EQ(seen, std::vector<std::string>{});
        } else {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].rfind(".new.tov-tmp-", 0), 0u) << seen[0];
        }
        tovtest::writeText(target, "other");
        errno = 0;
        EXPECT_FALSE(durable::nameNewFile(&file, target.c_str()));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(tovtest::readText(target), "other");
        fs::remove(target);
        EXPECT_TRUE(durable::nameNewFile(&file, target.c_str()));
        durable::closeNewFile(&file);
        EXPECT_EQ(tovtest::readText(target), "new");
        // One closed without its name leaves nothing.
        ASSERT_TRUE(durable::openNewFile((root / "other.txt").c_str(), &file));
        durable::closeNewFile(&file);
        EXPECT_EQ(names(root), std::vector<std::string>{"save.txt"});
        fs::remove(target);
    }

    // A run killed while it writes a new file beside its path.
    const fs::path crashed = root / "crashed";
    fs::create_directory(crashed);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        durable::NewFile file;
        _exit(durable::openNewFile((crashed / "save.txt").c_str(), &file) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::vector<std::string> left = names(crashed);
    ASSERT_EQ(left.size(), 1u);
    tovtest::makeOlder(crashed / left[0], 60); // it was an earlier run's
    durable::NewFile file;
    ASSERT_TRUE(durable::openNewFile((crashed / "save.txt").c_str(), &file));
    EXPECT_FALSE(fs::exists(crashed / left[0]));
    EXPECT_EQ(names(crashed).size(), 1u); // its own
    durable::closeNewFile(&file);
    EXPECT_EQ(names(crashed), std::vector<std::string>{});
    durable::setUnnamedFilesForTest(true);
}

// On file systems without a rename that refuses an existing name, without links, or without
// either, and with no file without a name: a new file still takes its path's name whole, and
// leaves no temporary name; a rename still moves a file to a free name; and neither takes the
// place of a file that is there.
TEST(DurableFile, ANewFileAndARenameKeepTheirWayWhereTheFileSystemLacksOne) {
    using Calls = std::vector<std::pair<uint32_t, uint32_t>>;
    const Calls noExclusiveRename = {{SYS_renameat2, EINVAL}};
    const Calls noLinks = {{SYS_link, EPERM}, {SYS_linkat, EPERM}};
    Calls neither = noExclusiveRename;
    neither.insert(neither.end(), noLinks.begin(), noLinks.end());
    const std::pair<const char *, Calls> cases[] = {
        {"every operation", {}},
        {"no rename that refuses a name", noExclusiveRename},
        {"no links", noLinks},
        {"neither", neither},
    };
    for (const auto &[name, refused] : cases) {
        SCOPED_TRACE(name);
        tovtest::TempDirectory directory("tovdurablelacks");
        const fs::path &root = directory.path();
        tovtest::writeText(root / "other.txt", "other");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each failed check ends the child with its own number.
            durable::setUnnamedFilesForTest(false);
            tovtest::refuseCalls(refused);
            durable::NewFile file;
            if (!durable::openNewFile((root / "save.txt").c_str(), &file) ||
                write(file.fd, "new", 3) != 3)
                _exit(1);
            if (durable::nameNewFile(&file, (root / "other.txt").c_str()) || errno != EEXIST)
                _exit(2);
            if (!durable::nameNewFile(&file, (root / "save.txt").c_str()))
                _exit(3);
            durable::closeNewFile(&file);
            if (durable::renameExclusive(AT_FDCWD, (root / "save.txt").c_str(),
                                         (root / "other.txt").c_str()) ||
                errno != EEXIST)
                _exit(4);
            if (!durable::renameExclusive(AT_FDCWD, (root / "save.txt").c_str(),
                                          (root / "moved.txt").c_str()))
                _exit(5);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "check that failed";
        EXPECT_EQ(names(root), (std::vector<std::string>{"moved.txt", "other.txt"}));
        EXPECT_EQ(tovtest::readText(root / "moved.txt"), "new");
        EXPECT_EQ(tovtest::readText(root / "other.txt"), "other");
    }
}

// A file's bytes reach the disk before it takes its name, and the name reaches it after: a crash
// never leaves the name on a file that lacks some of its bytes, nor loses a name once given. So
// for a new file written bit by bit, however it is named (a file without a name linked in, or a
// temporary one renamed, linked, or renamed after a look where the file system lacks the others),
// and for a whole write that replaces a file or adds one.
TEST(DurableFile, AFileIsOnTheDiskBeforeItTakesItsNameAndItsNameAfter) {
    using Calls = std::vector<std::pair<uint32_t, uint32_t>>;
    const Calls noExclusiveRename = {{SYS_renameat2, EINVAL}};
    Calls neither = noExclusiveRename;
    neither.insert(neither.end(), {{SYS_link, EPERM}, {SYS_linkat, EPERM}});
    enum class Made { NewFile, Replaced, Added };
    struct Case {
        const char *name;
        Made made;
        bool unnamed;
        Calls refused;
    };
    const Case cases[] = {
        {"a new file without a name", Made::NewFile, true, {}},
        {"a new file with a temporary name", Made::NewFile, false, {}},
        {"a temporary name, no rename that refuses a name", Made::NewFile, false,
         noExclusiveRename},
        {"a temporary name, neither that rename nor links", Made::NewFile, false, neither},
        {"a write that replaces a file", Made::Replaced, false, {}},
        {"a write that adds a file", Made::Added, false, {}},
    };
    const std::vector<std::string> expected = {"file synced", "named", "directory synced"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tovtest::TempDirectory directory("tovdurableorder");
        const fs::path target = directory.path() / "save.txt";
        if (c.made == Made::Replaced)
            tovtest::writeText(target, "old");
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The steps go back as one line each; a failed step ends the child with its number.
            close(report[0]);
            durable::setUnnamedFilesForTest(c.unnamed);
            tovtest::refuseCalls(c.refused);
            tovtest::DurableSteps steps;
            if (c.made == Made::NewFile) {
                durable::NewFile file;
                if (!durable::openNewFile(target.c_str(), &file) || write(file.fd, "new", 3) != 3)
                    _exit(1);
                if (!durable::nameNewFile(&file, target.c_str()))
                    _exit(2);
                durable::closeNewFile(&file);
            } else if (!durable::writeFile(target.c_str(), "new", 3,
                                           c.made == Made::Replaced
                                               ? durable::Placement::Replace
                                               : durable::Placement::AddOnly)) {
                _exit(3);
            }
            std::string lines;
            for (const std::string &step : steps.of(target))
                lines += step + "\n";
            _exit(write(report[1], lines.data(), lines.size()) == static_cast<ssize_t>(lines.size())
                      ? 0
                      : 4);
        }
        close(report[1]);
        std::string lines;
        char chunk[256];
        for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;)
            lines.append(chunk, static_cast<size_t>(n));
        close(report[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "step that failed";
        std::vector<std::string> seen;
        for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
            seen.push_back(lines.substr(at, end - at));
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(tovtest::readText(target), "new");
    }
}

// A group this process may give its files other than its own; -1 when it has none.
gid_t otherGroup() {
    if (geteuid() == 0)
        return 65534;
    gid_t groups[256];
    const int count = getgroups(256, groups);
    for (int i = 0; i < count; ++i)
        if (groups[i] != getegid())
            return groups[i];
    return static_cast<gid_t>(-1);
}

// Writes "new" over file in a child that runs as user and group 65534, which may not give it
// root's group (this process runs as root); whether the write worked.
bool replaceAsNobody(const fs::path &file) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        _exit(durable::writeFile(file.c_str(), "new", 3, durable::Placement::Replace) ? 0 : 3);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file that a write replaces keeps the access it gave: its permission bits (no set-id bit)
// and its group. A new file is this user's alone, and so is one that a process that may not set
// the replaced file's group writes, as far as its own group goes.
TEST(DurableFile, AReplacedFileKeepsItsAccessAndANewOneIsPrivate) {
    tovtest::TempDirectory directory("tovdurablemode");
    const fs::path &root = directory.path();
    const gid_t other = otherGroup();
    using durable::Placement;
    const struct {
        const char *what;
        mode_t before; // 0: no file there
        bool ofOtherGroup;
        bool throughLink; // the path is a link to the file
        Placement placement;
        mode_t after;
    } cases[] = {
        {"a book the group may change", 0664, false, false, Placement::Replace, 0664},
        {"a book of another group", 0640, true, false, Placement::Replace, 0640},
        {"a book a link leads to", 0604, false, true, Placement::Replace, 0604},
        {"a book with set-id bits", 06754, false, false, Placement::Replace, 0754},
        {"no book there", 0, false, false, Placement::Replace, 0600},
        {"an added file", 0, false, false, Placement::AddOnly, 0600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.ofOtherGroup && other == static_cast<gid_t>(-1)) {
            std::cout << "no group other than its own may be given here: \"" << c.what
                      << "\" is left out\n";
            continue;
        }
        const fs::path dir = root / c.what;
        fs::create_directory(dir);
        const fs::path file = dir / (c.throughLink ? "real.vcf" : "contacts.vcf");
        if (c.before) {
            tovtest::writeText(file, "old");
            if (c.ofOtherGroup) {
                ASSERT_EQ(chown(file.c_str(), static_cast<uid_t>(-1), other), 0);
            }
            ASSERT_EQ(chmod(file.c_str(), c.before), 0);
        }
        if (c.throughLink)
            fs::create_symlink("real.vcf", dir / "contacts.vcf");
        ASSERT_TRUE(durable::writeFile((dir / "contacts.vcf").c_str(), "new", 3, c.placement));
        EXPECT_EQ(tovtest::readText(file), "new");
        EXPECT_EQ(fs::is_symlink(dir / "contacts.vcf"), c.throughLink);
        struct stat after;
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.after);
        EXPECT_EQ(after.st_gid, c.ofOtherGroup ? other : getegid());
    }

    // A process that may not give the file its group: the group the file gets has no more
    // access than others had. Run as another user where this test may switch to one.
    if (geteuid() != 0)
        return;
    const fs::path shared = root / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(chmod(root.c_str(), 0711), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    const struct { mode_t before, after; } others[] = {{0640, 0600}, {0664, 0644}, {0606, 0606}};
    for (const auto &o : others) {
        SCOPED_TRACE(o.before);
        const fs::path file = shared / "contacts.vcf";
        tovtest::writeText(file, "old");
        ASSERT_EQ(chmod(file.c_str(), o.before), 0);
        ASSERT_TRUE(replaceAsNobody(file));
        struct stat after;
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_gid, 65534u);
        EXPECT_EQ(after.st_mode & 07777, o.after);
        fs::remove(file);
    }
}

// An access list as the system stores it: a version, then tag, permissions and id of each entry.
enum AclTag : uint16_t { kUserObj = 1, kUser = 2, kGroupObj = 4, kMask = 0x10, kOther = 0x20 };
struct AclEntry {
    uint16_t tag, permissions;
    uint32_t id = UINT32_MAX;
};
std::string aclText(std::initializer_list<AclEntry> entries) {
    std::string text(4, '\0');
    text[0] = 2;
    for (const AclEntry &e : entries) {
        char bytes[8];
        std::memcpy(bytes, &e.tag, 2);
        std::memcpy(bytes + 2, &e.permissions, 2);
        std::memcpy(bytes + 4, &e.id, 4);
        text.append(bytes, sizeof bytes);
    }
    return text;
}
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";
// The access list of the file; empty when it has none.
std::string aclOf(const fs::path &file) {
    char text[1024];
    const ssize_t n = lgetxattr(file.c_str(), kAccessAcl, text, sizeof text);
    EXPECT_TRUE(n >= 0 || errno == ENODATA) << std::strerror(errno);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

// Where a file gives access through an access list, its group bits are the list's mask: a file
// that a write replaces keeps the list itself, so that the users it names keep their access and
// its group gains none. One that had no list gets none from its directory's default list. A
// process that may not give the file its group gives the group's entry no more than others'.
TEST(DurableFile, AReplacedFileKeepsItsAccessListAndGainsNoneFromItsDirectory) {
    tovtest::TempDirectory directory("tovdurableacl");
    const fs::path &root = directory.path();
    const std::string shared =
        aclText({{kUserObj, 6}, {kUser, 6, 65534}, {kGroupObj, 4}, {kMask, 6}, {kOther, 0}});
    const fs::path probe = root / "probe";
    tovtest::writeText(probe, "");
    if (lsetxattr(probe.c_str(), kAccessAcl, shared.data(), shared.size(), 0) != 0)
        GTEST_SKIP() << "no access lists on this file system: " << std::strerror(errno);
    fs::remove(probe);
    using durable::Placement;

    const fs::path listed = root / "listed", plain = root / "plain";
    fs::create_directory(listed);
    fs::create_directory(plain);
    tovtest::writeText(listed / "contacts.vcf", "old");
    ASSERT_EQ(chmod((listed / "contacts.vcf").c_str(), 0640), 0);
    ASSERT_EQ(
        lsetxattr((listed / "contacts.vcf").c_str(), kAccessAcl, shared.data(), shared.size(), 0),
        0);
    tovtest::writeText(plain / "contacts.vcf", "old");
    ASSERT_EQ(chmod((plain / "contacts.vcf").c_str(), 0640), 0);
    ASSERT_EQ(lsetxattr(plain.c_str(), kDefaultAcl, shared.data(), shared.size(), 0), 0);

    const struct {
        const char *what;
        fs::path file;
        std::string acl; // empty: none
        mode_t mode;
    } cases[] = {
        {"a book shared with one more user", listed / "contacts.vcf", shared, 0660},
        {"a book in a directory that shares new files", plain / "contacts.vcf", "", 0640},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(durable::writeFile(c.file.c_str(), "new", 3, Placement::Replace));
        EXPECT_EQ(tovtest::readText(c.file), "new");
        EXPECT_EQ(aclOf(c.file), c.acl);
        struct stat after;
        ASSERT_EQ(stat(c.file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
    }

    if (geteuid() != 0)
        return;
    ASSERT_EQ(chmod(root.c_str(), 0711), 0);
    ASSERT_EQ(chmod(listed.c_str(), 0777), 0);
    const fs::path file = listed / "contacts.vcf";
    const std::string groupShared =
        aclText({{kUserObj, 6}, {kUser, 4, 1234}, {kGroupObj, 6}, {kMask, 6}, {kOther, 4}});
    ASSERT_EQ(lsetxattr(file.c_str(), kAccessAcl, groupShared.data(), groupShared.size(), 0), 0);
    ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
    ASSERT_TRUE(replaceAsNobody(file));
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_gid, 65534u);
    EXPECT_EQ(aclOf(file),
              aclText({{kUserObj, 6}, {kUser, 4, 1234}, {kGroupObj, 4}, {kMask, 6}, {kOther, 4}}));
}

} // namespace
