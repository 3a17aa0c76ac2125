// Runs real loader executables, each with a test image embedded, in a private directory tree,
// and checks what they print and how they exit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "unit/host/picker/private_bus.h"
#include "unit/text_files.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status; // exit status, or -1 when the process did not exit by itself
    std::string output;

    bool says(const std::string &text) const { return output.find(text) != std::string::npos; }
    int count(const std::string &text) const {
        int n = 0;
        for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
            ++n;
        return n;
    }
};

const char kNoConfig[] = "could not find tov.icf, either embedded or as an external file";
const char kBoth[] = "app.icf and game.icf both found on device.";

// A directory tree of its own for every run: installed files, data, caches and temporary files.
class EndToEnd : public ::testing::Test {
  protected:
    fs::path root;
    // The size in bytes past which the loader's writes to a file fail (ulimit -f); 0: none.
    rlim_t fileSizeLimit = 0;
    // The loader starts with standard input, output and error closed (its output is lost).
    bool standardClosed = false;

    void SetUp() override {
        char pattern[] = "/tmp/tov-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        for (const char *d : {"rom", "data", "cache", "run", "tmp"})
            fs::create_directory(root / d);
        fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override { fs::remove_all(root); }

    void put(const std::string &path, const std::string &text) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << text;
    }

    Outcome launch(const char *loader, std::chrono::seconds limit = std::chrono::seconds(30),
                   const std::vector<std::string> &changes = {}, rlim_t addressSpaceKb = 0) {
        return finish(start(loader, changes, addressSpaceKb), loader, limit);
    }

    // Runs the loaders at once, each with an output file of its own: what each said and its exit
    // status, in the same order.
    std::vector<Outcome> launchTogether(const std::vector<const char *> &loaders) {
        std::vector<pid_t> runs;
        for (size_t i = 0; i < loaders.size(); ++i)
            runs.push_back(start(loaders[i], {}, 0, "output" + std::to_string(i) + ".txt"));
        std::vector<Outcome> outcomes;
        for (size_t i = 0; i < loaders.size(); ++i)
            outcomes.push_back(finish(runs[i], loaders[i], std::chrono::seconds(30),
                                      "output" + std::to_string(i) + ".txt"));
        return outcomes;
    }

    // Starts a loader in the tree; its output goes to a file. Each change is "NAME=value" (set or
    // replaced) or "NAME" (removed). A limit in kilobytes bounds the loader's address space.
    pid_t start(const char *loader, const std::vector<std::string> &changes = {},
                rlim_t addressSpaceKb = 0, const std::string &output = "output.txt") {
        std::vector<std::string> variables = {
            "TOV_ROM_DIR=" + (root / "rom").string(),
            "XDG_DATA_HOME=" + (root / "data").string(),
            "XDG_CACHE_HOME=" + (root / "cache").string(),
            "XDG_RUNTIME_DIR=" + (root / "run").string(),
            "TMPDIR=" + (root / "tmp").string(),
            "HOME=" + root.string(),
            "TOV_HOST_BACKEND=headless",
        };
        // Sanitizer settings pass through.
        for (char **e = environ; *e; ++e)
            if (std::string(*e).find("SAN_OPTIONS=") != std::string::npos)
                variables.push_back(*e);
        for (const std::string &change : changes) {
            const std::string name = change.substr(0, change.find('='));
            std::erase_if(variables,
                          [&](const std::string &v) { return v.rfind(name + "=", 0) == 0; });
            if (change.size() > name.size())
                variables.push_back(change);
        }
        std::vector<char *> env;
        for (std::string &v : variables)
            env.push_back(v.data());
        env.push_back(nullptr);

        // Everything the child needs is ready before the fork: it only opens, duplicates, sets
        // its limit and runs the loader.
        const std::string log = (root / output).string();
        char *argv[] = {const_cast<char *>(loader), nullptr};
        const rlimit limit{addressSpaceKb * 1024, addressSpaceKb * 1024};
        const rlimit fileSize{fileSizeLimit, fileSizeLimit};
        pid_t pid = fork();
        if (pid == 0) {
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int in = open("/dev/null", O_RDONLY);
            if (out < 0 || in < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || dup2(in, 0) < 0)
                _exit(126);
            if (standardClosed)
                for (int fd : {0, 1, 2, out, in})
                    close(fd);
            if (addressSpaceKb != 0 && setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(126);
            if (fileSizeLimit != 0 && setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
                _exit(126);
            execve(loader, argv, env.data());
            _exit(127);
        }
        EXPECT_GT(pid, 0) << loader;
        return pid;
    }

    // Waits until the running loader has said text; false after limit.
    bool waitForOutput(const std::string &text, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(root / "output.txt");
            std::stringstream said;
            said << in.rdbuf();
            if (said.str().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Waits for the loader to end, killing it after limit; what it said and its exit status.
    Outcome finish(pid_t pid, const char *loader, std::chrono::seconds limit,
                   const std::string &output = "output.txt") {
        if (pid <= 0)
            return {-1, ""};
        Outcome result{-1, ""};
        auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        for (;;) {
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid)
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << loader << " did not end within the time limit";
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (status != -1 && WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        std::ifstream in(root / output);
        std::stringstream text;
        text << in.rdbuf();
        result.output = text.str();
        return result;
    }
};

// Settings of a source that says who it is, leaves a mark of its own and has errors shown
// (they are ignored without configuration).
std::string probeSettings(const std::string &who, const std::string &more = "") {
    return "[TOV]\nSysErrorDontStop = 0\n[PROBE]\nWho = " + who + "\nSeen" + who + " = 1\n" + more;
}

TEST_F(EndToEnd, EmbeddedConfigurationWinsOverFiles) {
    for (const char *file : {"rom/tov.icf", "rom/app.icf", "rom/game.icf"})
        put(file, probeSettings(fs::path(file).stem(), "ExitCode = 9\n"));
    Outcome r = launch(TOV_E2E_LOADER_EMBEDDED);
    EXPECT_EQ(r.status, 5) << r.output;
    EXPECT_TRUE(r.says("probe: who=embedded")) << r.output;
    EXPECT_TRUE(r.says("probe: seen embedded\n")) << r.output;
    EXPECT_FALSE(r.says(kNoConfig)) << r.output;
    EXPECT_FALSE(r.says(kBoth)) << r.output;
}

TEST_F(EndToEnd, ConfigurationFilesAndTheirMessages) {
    struct Case {
        const char *name;
        std::vector<const char *> files;
        std::vector<const char *> shown, notShown;
        const char *who, *seen;
    };
    const Case cases[] = {
        {"none", {}, {kNoConfig}, {kBoth}, "(none)", ""},
        {"tov.icf only", {"rom/tov.icf"}, {}, {kNoConfig, kBoth}, "tov", " tov"},
        {"tov.icf and game.icf",
         {"rom/tov.icf", "rom/game.icf"},
         {},
         {kNoConfig, kBoth},
         "game",
         " tov game"},
        {"all three",
         {"rom/tov.icf", "rom/app.icf", "rom/game.icf"},
         {kBoth},
         {kNoConfig},
         "app",
         " tov app"},
        {"game.icf without tov.icf", {"rom/game.icf"}, {kNoConfig}, {kBoth}, "game", " game"},
        {"app.icf in the data directory",
         {"rom/tov.icf", "data/tov/app.icf"},
         {},
         {kNoConfig},
         "app",
         " tov app"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "rom");
        fs::remove_all(root / "data");
        fs::create_directories(root / "rom");
        for (const char *file : c.files)
            put(file, probeSettings(fs::path(file).stem(), "ExitCode = 3\n"));
        Outcome r = launch(TOV_E2E_LOADER_PROBE);
        // Start-up goes on whatever was found.
        EXPECT_EQ(r.status, c.files.empty() ? 0 : 3) << r.output;
        for (const char *text : c.shown)
            EXPECT_EQ(r.count(text), 1) << text << "\n" << r.output;
        for (const char *text : c.notShown)
            EXPECT_FALSE(r.says(text)) << text << "\n" << r.output;
        EXPECT_TRUE(r.says(std::string("probe: who=") + c.who + "\n")) << r.output;
        EXPECT_TRUE(r.says(std::string("probe: seen") + c.seen + "\n")) << r.output;
    }
}

TEST_F(EndToEnd, TheGameRunsOnceAndCannotQueueAnotherExecutable) {
    put("rom/tov.icf", probeSettings("tov", "ExitCode = 2\n"));
    Outcome r = launch(TOV_E2E_LOADER_PROBE);
    EXPECT_TRUE(r.says("probe: push next 1\n")) << r.output;
    EXPECT_EQ(r.count("probe: who="), 1) << r.output;
    EXPECT_EQ(r.status, 2) << r.output;
}

// The data directory is made where the environment says, missing directories on the way
// included, private to this user, and a relative data home is passed over for the home
// directory; a data directory that cannot be had is named and ends the start.
TEST_F(EndToEnd, TheDataDirectoryIsMadeWhereTheEnvironmentSaysOrTheStartEnds) {
    put("rom/tov.icf", probeSettings("tov", "ExitCode = 3\n"));
    put("blocker", "a file where the data home should be");
    // A directory this user cannot write in; the superuser writes anywhere but in /proc.
    fs::path unwritable = root / "locked";
    fs::create_directory(unwritable);
    fs::permissions(unwritable, fs::perms::owner_read | fs::perms::owner_exec);
    if (geteuid() == 0)
        unwritable = "/proc";
    const std::string noHome = "No directory for the application's data: neither XDG_DATA_HOME "
                               "nor HOME names an absolute directory";
    const struct {
        const char *name;
        std::vector<std::string> changes;
        fs::path made;    // where the data directory is; empty when the start ends
        std::string says; // why the start ends
    } cases[] = {
        {"a missing data home",
         {"XDG_DATA_HOME=" + (root / "new" / "data").string()},
         root / "new" / "data" / "tov",
         ""},
        {"a missing home",
         {"XDG_DATA_HOME", "HOME=" + (root / "newhome").string()},
         root / "newhome" / ".local" / "share" / "tov",
         ""},
        {"a relative data home",
         {"XDG_DATA_HOME=data", "HOME=" + (root / "home").string()},
         root / "home" / ".local" / "share" / "tov",
         ""},
        {"the data home is a file",
         {"XDG_DATA_HOME=" + (root / "blocker").string()},
         "",
         "Cannot make the application data directory " + (root / "blocker" / "tov").string() +
             ": Not a directory"},
        {"a data home where nothing can be made",
         {"XDG_DATA_HOME=" + unwritable.string()},
         "",
         "Cannot make the application data directory " + (unwritable / "tov").string() + ": "},
        {"no home at all", {"XDG_DATA_HOME", "HOME"}, "", noHome},
        {"a relative data home and a relative home",
         {"XDG_DATA_HOME=data", "HOME=home"},
         "",
         noHome},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = launch(TOV_E2E_LOADER_PROBE, std::chrono::seconds(30), c.changes);
        if (c.made.empty()) {
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_TRUE(r.says(c.says)) << r.output;
            EXPECT_FALSE(r.says("probe: who=")) << r.output;
            continue;
        }
        EXPECT_EQ(r.status, 3) << r.output;
        EXPECT_TRUE(fs::is_directory(c.made)) << r.output;
        EXPECT_EQ(fs::status(c.made).permissions() & fs::perms::all, fs::perms::owner_all);
    }
}

TEST_F(EndToEnd, PlaceholderImageHasNoGame) {
    put("rom/tov.icf", "[TOV]\nSysErrorDontStop = 0\n");
    Outcome r = launch(TOV_E2E_LOADER_PLACEHOLDER);
    EXPECT_TRUE(r.says("this loader has no game embedded!")) << r.output;
    // Nothing ran: that is not a success.
    EXPECT_EQ(r.status, 1) << r.output;
}

// The system refuses the game's stack (an address space of 1.5 GB against a stack of almost
// 2 GB) while errors are shown: both messages, then the run ends with 1 instead of hanging.
TEST_F(EndToEnd, AGameStackTheSystemRefusesEndsTheRunWithErrorsShown) {
    put("rom/tov.icf", probeSettings("tov", "ExitCode = 3\n[TOV]\nSysStackSize = 2147483647\n"));
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer reserves more address space than any such limit: its allocator refuses
    // the block instead.
    const char *options = std::getenv("ASAN_OPTIONS");
    const pid_t loader =
        start(TOV_E2E_LOADER_PROBE, {"ASAN_OPTIONS=" + std::string(options ? options : "") +
                                     ":allocator_may_return_null=1:max_allocation_size_mb=1464"});
#else
    const pid_t loader = start(TOV_E2E_LOADER_PROBE, {}, 1500000);
#endif
    Outcome r = finish(loader, TOV_E2E_LOADER_PROBE, std::chrono::seconds(15));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(r.says("Out of memory creating fibre with stack size 2147479552")) << r.output;
    EXPECT_FALSE(r.says("probe: who=")) << r.output;
}

const char kNoDataSection[] = "tovGetDataLoadAddress: Error reading tov_data section";
const char kNoCodeSection[] = "tovCalculateLoadDisp: Error reading __symbolstub1 section";

// A loader whose own section table does not hold for a part of its image, and the message that
// names the part.
struct BrokenSection {
    const char *name;
    const char *loader;
    const char *message;
};

// The intact loaders, then every broken one, all run at once.
std::vector<const char *> loadersOf(const std::vector<BrokenSection> &cases) {
    std::vector<const char *> loaders = {TOV_E2E_LOADER_PROBE, TOV_E2E_LOADER_SIGNED};
    for (const BrokenSection &c : cases)
        loaders.push_back(c.loader);
    return loaders;
}

// The intact loaders, with a key and without, ran their game; each broken one refused its image
// with the reader's messages before the game ran, without a crash.
void expectBrokenRefused(const std::vector<BrokenSection> &cases,
                         const std::vector<Outcome> &runs) {
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(runs[i].says("probe: main returns 3\n")) << runs[i].output;
        EXPECT_EQ(runs[i].status, 3) << runs[i].output;
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Outcome &r = runs[i + 2];
        EXPECT_TRUE(r.says(cases[i].message)) << r.output;
        EXPECT_TRUE(r.says("QaTOVLoadCode: Error calculating the run-time data address"))
            << r.output;
        EXPECT_FALSE(r.says("probe: who=")) << r.output;
        EXPECT_EQ(r.status, 1) << r.output;
    }
}

// A loader whose own section table gives a part of its image a size the part does not have
// refuses the image before it reads a byte past the part, with a key installed or without.
TEST_F(EndToEnd, AnImagePartWhoseSectionSizeDoesNotHoldIsRefused) {
    const std::vector<BrokenSection> cases = {
        {"data part past its end", TOV_E2E_LOADER_PROBE_LONG_DATA, kNoDataSection},
        {"data part past its end, key installed", TOV_E2E_LOADER_SIGNED_LONG_DATA, kNoDataSection},
        {"code part into the data part", TOV_E2E_LOADER_PROBE_LONG_CODE, kNoCodeSection},
        {"code part into the data part, key installed", TOV_E2E_LOADER_SIGNED_LONG_CODE,
         kNoCodeSection},
    };
    put("rom/tov.icf", probeSettings("tov", "ExitCode = 3\n"));
    expectBrokenRefused(cases, launchTogether(loadersOf(cases)));
}

// A loader whose own section table puts a part of its image where the part is not refuses the
// image before it reads a byte there, with a key installed or without: the displacement and the
// data part's address are derived from those addresses.
TEST_F(EndToEnd, AnImagePartWhoseSectionAddressIsMovedIsRefused) {
    const std::vector<BrokenSection> cases = {
        {"code part 1 MiB down", TOV_E2E_LOADER_PROBE_CODE_DOWN, kNoCodeSection},
        {"code part 1 MiB down, key installed", TOV_E2E_LOADER_SIGNED_CODE_DOWN, kNoCodeSection},
        {"code part 1 MiB up", TOV_E2E_LOADER_PROBE_CODE_UP, kNoCodeSection},
        {"code part 1 MiB up, key installed", TOV_E2E_LOADER_SIGNED_CODE_UP, kNoCodeSection},
        {"code part onto .data", TOV_E2E_LOADER_PROBE_CODE_ON_DATA, kNoCodeSection},
        {"code part onto .data, key installed", TOV_E2E_LOADER_SIGNED_CODE_ON_DATA, kNoCodeSection},
        {"data part 1 MiB down", TOV_E2E_LOADER_PROBE_DATA_DOWN, kNoDataSection},
        {"data part 1 MiB down, key installed", TOV_E2E_LOADER_SIGNED_DATA_DOWN, kNoDataSection},
        {"data part 1 MiB up", TOV_E2E_LOADER_PROBE_DATA_UP, kNoDataSection},
        {"data part 1 MiB up, key installed", TOV_E2E_LOADER_SIGNED_DATA_UP, kNoDataSection},
        {"data part onto .data", TOV_E2E_LOADER_PROBE_DATA_ON_DATA, kNoDataSection},
        {"data part onto .data, key installed", TOV_E2E_LOADER_SIGNED_DATA_ON_DATA, kNoDataSection},
    };
    put("rom/tov.icf", probeSettings("tov", "ExitCode = 3\n"));
    expectBrokenRefused(cases, launchTogether(loadersOf(cases)));
}

TEST_F(EndToEnd, MismatchesWarnAndTheGameStillRuns) {
    struct Case {
        const char *name;
        const char *loader;
        const char *warning;
    } cases[] = {
        // The warning's line breaks are written as escapes: its dialog line stays one line.
        {"newer minor version", TOV_E2E_LOADER_NEWER,
         "Game TOV version 4.40.0 is incompatible with loader TOV version 4.39.0\\n(Game minor "
         "version number is greater)\\nThere may be unexpected behaviour\\n"},
        {"other architecture", TOV_E2E_LOADER_ARM,
         "Architecture ARM4T used by this application is not compatible with this device's "
         "architecture(AMD64). This application is likely to crash."},
    };
    put("rom/tov.icf", probeSettings("tov", "ExitCode = 4\n"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = launch(c.loader);
        EXPECT_TRUE(r.says(c.warning)) << r.output;
        EXPECT_TRUE(r.says("probe: main returns 4")) << r.output;
        EXPECT_EQ(r.status, 4) << r.output;
    }
    // The setting that permits newer images silences the version warning only.
    put("rom/tov.icf", probeSettings("tov", "ExitCode = 4\n[TOV]\nSysAppVersionPermitNewer = 1\n"));
    Outcome r = launch(TOV_E2E_LOADER_NEWER);
    EXPECT_FALSE(r.says("Game minor version number is greater")) << r.output;
    EXPECT_EQ(r.status, 4) << r.output;
}

// A display number that no X server serves.
std::string freeDisplay() {
    for (int n = 4000;; ++n) {
        const std::string number = std::to_string(n);
        if (!fs::exists("/tmp/.X11-unix/X" + number) && !fs::exists("/tmp/.X" + number + "-lock"))
            return ":" + number;
    }
}

TEST_F(EndToEnd, EnvironmentTheLoaderCannotUseIsNamedInOneLine) {
    struct Case {
        const char *name;
        std::vector<std::string> changes;
        std::string line;
        bool settingsFound; // the game ran with the settings of the run's installed files
    } cases[] = {
        {"unknown back end",
         {"TOV_HOST_BACKEND=windowed"},
         "TOV_HOST_BACKEND=windowed is neither sdl nor headless: the display decides\n",
         true},
        {"sdl without a usable display",
         {"TOV_HOST_BACKEND=sdl", "DISPLAY=" + freeDisplay(), "SDL_VIDEODRIVER=x11"},
         "no usable display (",
         true},
        {"relative installed files",
         {"TOV_ROM_DIR=rom"},
         "TOV_ROM_DIR=rom is not an absolute path: the installed files are beside the loader\n",
         false},
    };
    put("rom/tov.icf", probeSettings("tov", "ExitCode = 3\n"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = launch(TOV_E2E_LOADER_PROBE, std::chrono::seconds(30), c.changes);
        EXPECT_EQ(r.count(c.line), 1) << r.output;
        // What a library leaves at exit may change the status under the leak checker.
        EXPECT_EQ(r.says("probe: main returns 3\n"), c.settingsFound) << r.output;
    }
}

// The installed files are found in any directory the system accepts, however long, named by
// TOV_ROM_DIR or beside the loader; one the system refuses is named once with the reason, and
// the start ends there.
TEST_F(EndToEnd, InstalledFilesAreReadFromAnyDirectoryTheSystemAccepts) {
    const fs::path deep =
        root / std::string(100, 'a') / std::string(100, 'b') / std::string(100, 'c');
    fs::create_directories(deep);
    ASSERT_GE(deep.string().size(), 300u);
    put((deep / "tov.icf").lexically_relative(root).string(),
        probeSettings("deep", "ExitCode = 3\n"));
    // The loader itself in that directory, its installed files beside it.
    const fs::path copied = deep / "loader";
    fs::copy_file(TOV_E2E_LOADER_PROBE, copied);
    fs::permissions(copied, fs::perms::owner_all);
    std::string tooLong = root.string();
    while (tooLong.size() <= PATH_MAX)
        tooLong += "/" + std::string(200, 'd');
    const struct {
        const char *name;
        const std::string loader;
        std::vector<std::string> changes;
        std::string reason; // empty: the game runs with the deep directory's settings
    } cases[] = {
        {"named by TOV_ROM_DIR", TOV_E2E_LOADER_PROBE, {"TOV_ROM_DIR=" + deep.string()}, ""},
        {"beside the loader", copied.string(), {"TOV_ROM_DIR"}, ""},
        {"a deep data directory",
         TOV_E2E_LOADER_PROBE,
         {"TOV_ROM_DIR=" + deep.string(), "XDG_DATA_HOME=" + deep.string()},
         ""},
        {"missing",
         TOV_E2E_LOADER_PROBE,
         {"TOV_ROM_DIR=" + (deep / "missing").string()},
         "No such file or directory"},
        {"a file",
         TOV_E2E_LOADER_PROBE,
         {"TOV_ROM_DIR=" + (deep / "loader").string()},
         "Not a directory"},
        {"longer than the system takes",
         TOV_E2E_LOADER_PROBE,
         {"TOV_ROM_DIR=" + tooLong},
         "File name too long"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = launch(c.loader.c_str(), std::chrono::seconds(30), c.changes);
        if (c.reason.empty()) {
            EXPECT_TRUE(r.says("probe: who=deep\n")) << r.output;
            EXPECT_EQ(r.status, 3) << r.output;
            continue;
        }
        EXPECT_EQ(r.count("The installed files' directory cannot be used (" + c.reason + "): "), 1)
            << r.output;
        EXPECT_FALSE(r.says("probe: who=")) << r.output;
        EXPECT_EQ(r.status, 1) << r.output;
    }
}

// The loader's message at a failed start reaches its dialog line whole and on one line, whatever
// the directory it names holds: a path of 4,000 characters keeps its end, and an escape sequence
// and a line feed in it are written as escapes.
TEST_F(EndToEnd, ADialogLineHoldsTheWholeMessageOnOneLine) {
    std::string missing = root.string();
    while (missing.size() < 4000)
        missing += "/" + std::string(200, 'd');
    missing += "/\x1b[31mred\nend";
    Outcome r = launch(TOV_E2E_LOADER_PROBE, std::chrono::seconds(30), {"TOV_ROM_DIR=" + missing});
    std::string shown = missing;
    shown.replace(shown.find('\x1b'), 1, "\\x1b");
    shown.replace(shown.find('\n'), 1, "\\n");
    EXPECT_EQ(r.count("dialog: Error (Quincefig 7.4.2p3 [414375]): The installed files' directory "
                      "cannot be used (No such file or directory): " +
                      shown + " [Continue] -> 0\n"),
              1)
        << r.output;
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
    EXPECT_EQ(r.status, 1) << r.output;
}

// Lines of the output that match pattern from start to end.
int linesMatching(const Outcome &r, const std::string &pattern) {
    const std::regex expression(pattern);
    std::istringstream lines(r.output);
    int n = 0;
    for (std::string line; std::getline(lines, line);)
        n += std::regex_match(line, expression);
    return n;
}

// Text as a regular expression that matches just it.
std::string literally(const std::string &text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// A display SDL cannot open leaves SDL on its offscreen driver, which shows no window: the line
// names the display and why, and the game runs headless (its dialog answered by the headless
// back end) to its own exit code. The values named are whole and escaped, as in every notice.
TEST_F(EndToEnd, ADisplayThatCannotBeOpenedIsNamedAndTheGameRunsHeadless) {
    const std::string display = freeDisplay();
    const std::string tail(1004 - display.size() - 6, 'x'); // a DISPLAY of 1,004 characters
    struct Case {
        const char *name;
        std::vector<std::string> changes;
        std::string displayNamed;
    } cases[] = {
        {"an X display with an escape sequence, a line feed and 1,004 characters",
         {"TOV_HOST_BACKEND", "DISPLAY=" + display + "\x1b[31m\n" + tail},
         "DISPLAY=" + display + "\\x1b[31m\\n" + tail},
        {"an SDL_VIDEODRIVER with an escape sequence and a line feed",
         {"TOV_HOST_BACKEND", "DISPLAY=" + display, "SDL_VIDEODRIVER=x11\x1b[31m\nnone"},
         "DISPLAY=" + display},
        {"an X display without a server",
         {"TOV_HOST_BACKEND", "DISPLAY=" + display},
         "DISPLAY=" + display},
        {"sdl asked for without any display",
         {"TOV_HOST_BACKEND=sdl"},
         "a display (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
        {"a Wayland display that does not exist",
         {"TOV_HOST_BACKEND", "WAYLAND_DISPLAY=tov-no-such-wayland-0"},
         "WAYLAND_DISPLAY=tov-no-such-wayland-0"},
    };
    put("rom/tov.icf", probeSettings("tov", "ExitCode = 3\nMode = dialog\n"));
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The leak check leaves alone what the system libraries SDL started keep to the end.
        c.changes.push_back("LSAN_OPTIONS=suppressions=" TOV_E2E_LEAK_SUPPRESSIONS);
        Outcome r = launch(TOV_E2E_LOADER_PROBE, std::chrono::seconds(30), c.changes);
        // SDL falls back to its offscreen driver (or, on a system without it, fails to start).
        EXPECT_EQ(
            linesMatching(r, literally("no usable display (SDL could not open " + c.displayNamed) +
                                 "( and fell back to its offscreen video driver, which "
                                 "shows no window|: .*)\\): running headless"),
            1)
            << r.output;
        EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
        EXPECT_EQ(r.count("dialog: Probe: Go on? [Yes] -> 0\n"), 1) << r.output;
        EXPECT_TRUE(r.says("probe: button 0\n")) << r.output;
        EXPECT_EQ(r.status, 3) << r.output;
    }
}

// Without a runtime directory the loader makes a temporary directory of its own; it goes, with
// what the game left in it, however the run ends. The runtime directory, which the loader did
// not make, stays with its files.
TEST_F(EndToEnd, TheTemporaryDirectoryTheLoaderMadeGoesHoweverTheRunEnds) {
    struct Case {
        const char *name;
        std::string settings;
        int status;
        bool terminate; // the terminate notice ends the run
        bool filesLeft; // the game ran and left its files
        const char *loader = TOV_E2E_LOADER_PROBE;
    } cases[] = {
        {"the game returns", "ExitCode = 3\n", 3, false, true},
        {"the game leaves from deep inside a call", "Mode = deep\nDepth = 30\nExitCode = 4\n", 4,
         false, true},
        {"the terminate notice", "Mode = wait\n", 0, true, true},
        {"a start that fails", "", 1, false, false, TOV_E2E_LOADER_PLACEHOLDER},
        {"an error that ends the process", "[TOV]\nSysQuitAfterTime = 60000\n", 1, false, false,
         TOV_E2E_LOADER_PLACEHOLDER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put("rom/tov.icf", probeSettings("tov", "TemporaryFiles = 1\n" + c.settings));
        const pid_t pid = start(c.loader, {"XDG_RUNTIME_DIR"});
        if (c.terminate) {
            EXPECT_TRUE(
                waitForOutput("probe: waiting to be asked to quit", std::chrono::seconds(30)));
            kill(pid, SIGTERM);
        }
        Outcome r = finish(pid, c.loader, std::chrono::seconds(30));
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_EQ(r.says("probe: left files in tmp:// 1\n"), c.filesLeft) << r.output;
        EXPECT_TRUE(fs::is_empty(root / "tmp")) << r.output;
    }
    // The runtime directory's own directory for the loader stays, with the game's files.
    put("rom/tov.icf", probeSettings("tov", "TemporaryFiles = 1\n"));
    Outcome r = launch(TOV_E2E_LOADER_PROBE);
    EXPECT_TRUE(r.says("probe: left files in tmp:// 1\n")) << r.output;
    EXPECT_TRUE(fs::exists(root / "run" / "tov" / "kept" / "deeper.txt")) << r.output;
    EXPECT_TRUE(fs::is_empty(root / "tmp")) << r.output;
}

// A game that goes on after the terminate notice is not waited for longer than the termination's
// wait: the run ends with 1 and one line that says why, and its temporary directory goes.
TEST_F(EndToEnd, AGameThatDoesNotEndWhenAskedToQuitEndsTheRunWithALineSayingSo) {
    put("rom/tov.icf", probeSettings("tov", "TemporaryFiles = 1\nMode = ignore\n"));
    const pid_t pid = start(TOV_E2E_LOADER_PROBE, {"XDG_RUNTIME_DIR"});
    ASSERT_TRUE(waitForOutput("probe: waiting to be asked to quit, to go on all the same",
                              std::chrono::seconds(30)));
    kill(pid, SIGTERM);
    const Outcome r = finish(pid, TOV_E2E_LOADER_PROBE, std::chrono::seconds(30));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(r.says("probe: asked to quit, going on\n")) << r.output;
    EXPECT_EQ(r.count("the game did not end within 2000 ms of being asked to quit: the loader "
                      "exits with 1\n"),
              1)
        << r.output;
    EXPECT_FALSE(r.says("done main")) << r.output;
    EXPECT_TRUE(fs::is_empty(root / "tmp")) << r.output;
}

// The sample game's run lasts as long as its settings say, the title card within it: a run
// shorter than the card ends when the run is over rather than going on with a scene that never
// ends.
TEST_F(EndToEnd, TheSampleEndsWhenItsRunIsOverAlsoWhenTheRunIsShorterThanItsTitleCard) {
    for (const char *titleMs : {"2", "2147483647"}) {
        SCOPED_TRACE(std::string("a title card of ") + titleMs + " ms");
        put("rom/tov.icf",
            std::string("[SAMPLE]\nRunMs = 1\nTitleMs = ") + titleMs + "\nFrameMs = 1\n");
        const Outcome r = launch(TOV_E2E_LOADER_SAMPLE, std::chrono::seconds(120));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(r.says("sample: drawing with the Surface module and the debug font for 1 ms\n"))
            << r.output;
        EXPECT_TRUE(r.says("GL frames drawn, time is up; exit code 0\n")) << r.output;
    }
}

// A run killed or crashed while its game runs leaves its temporary directory, with the game's
// files in it; the next start removes it, whatever tmp:// that run takes, and leaves a live run's.
TEST_F(EndToEnd, WhatAKilledOrCrashedRunLeftGoesAtTheNextStart) {
    for (const int signal : {SIGKILL, SIGSEGV}) {
        SCOPED_TRACE(strsignal(signal));
        put("rom/tov.icf", probeSettings("tov", "TemporaryFiles = 1\nMode = wait\n"));
        fs::remove(root / "output.txt"); // what is waited for is said by this run
        const pid_t ended = start(TOV_E2E_LOADER_PROBE, {"XDG_RUNTIME_DIR"});
        ASSERT_TRUE(waitForOutput("probe: waiting to be asked to quit", std::chrono::seconds(30)));
        kill(ended, signal);
        finish(ended, TOV_E2E_LOADER_PROBE, std::chrono::seconds(30));
        std::vector<fs::path> left;
        for (const auto &entry : fs::directory_iterator(root / "tmp"))
            left.push_back(entry.path());
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(fs::exists(left[0] / "tmp" / "kept" / "deeper.txt"));

        // A run that goes on meanwhile keeps its own.
        fs::remove(root / "output.txt");
        const pid_t live = start(TOV_E2E_LOADER_PROBE, {"XDG_RUNTIME_DIR"});
        ASSERT_TRUE(waitForOutput("probe: waiting to be asked to quit", std::chrono::seconds(30)));
        fs::rename(root / "output.txt", root / "live.txt");
        put("rom/tov.icf", probeSettings("tov", "ExitCode = 3\n"));
        Outcome r = launch(TOV_E2E_LOADER_PROBE);
        EXPECT_EQ(r.status, 3) << r.output;
        EXPECT_FALSE(fs::exists(left[0])) << r.output;
        size_t kept = 0;
        for (const auto &entry : fs::directory_iterator(root / "tmp"))
            kept += fs::exists(entry.path() / "tmp" / "kept" / "deeper.txt") ? 1 : 0;
        EXPECT_EQ(kept, 1u) << "the live run's directory";
        kill(live, SIGTERM);
        EXPECT_EQ(finish(live, TOV_E2E_LOADER_PROBE, std::chrono::seconds(30)).status, 0);
        EXPECT_TRUE(fs::is_empty(root / "tmp"));
    }
}

// TMPDIR may be a directory the player keeps things in, and may be a symbolic link to it: the
// next start removes the directory a killed run left there and leaves the player's own
// directories, however much their names look like a run's. The game sees nothing of the
// loader's in tmp://, and a game that empties tmp:// and leaves a file of any name there does
// not keep its run's directory from going.
TEST_F(EndToEnd, TheStartRemovesWhatAKilledRunLeftAndNothingOfThePlayers) {
    fs::create_directory(root / "home");
    fs::create_directory_symlink(root / "home", root / "linked");
    const std::vector<std::string> players = {"tov-photos", "tov-backup", "tov-Ab12Cd"};
    for (const std::string &name : players) {
        fs::create_directory(root / "home" / name);
        fs::permissions(root / "home" / name, fs::perms::owner_all, fs::perm_options::replace);
        put("home/" + name + "/keep.txt", "the player's " + name);
    }
    const auto changesFor = [this](const char *tmpdir) {
        return std::vector<std::string>{"XDG_RUNTIME_DIR", "TMPDIR=" + (root / tmpdir).string()};
    };
    // The directory that a run killed while TMPDIR names tmpdir leaves in home.
    const auto killedRun = [&](const char *tmpdir) {
        put("rom/tov.icf",
            probeSettings("tov", "ClearTemporary = 1\nTemporaryFiles = 1\nMode = wait\n"));
        fs::remove(root / "output.txt");
        const pid_t killed = start(TOV_E2E_LOADER_PROBE, changesFor(tmpdir));
        EXPECT_TRUE(waitForOutput("probe: waiting to be asked to quit", std::chrono::seconds(30)));
        kill(killed, SIGKILL);
        const Outcome k = finish(killed, TOV_E2E_LOADER_PROBE, std::chrono::seconds(30));
        EXPECT_TRUE(k.says("probe: tmp:// held 0 entries\n")) << k.output;
        std::vector<fs::path> left;
        for (const auto &entry : fs::directory_iterator(root / "home"))
            if (std::find(players.begin(), players.end(), entry.path().filename()) == players.end())
                left.push_back(entry.path());
        EXPECT_EQ(left.size(), 1u);
        return left.empty() ? fs::path() : left[0];
    };
    const auto nextStart = [&](const char *tmpdir) {
        put("rom/tov.icf", probeSettings("tov", "ExitCode = 3\n"));
        Outcome r = launch(TOV_E2E_LOADER_PROBE, std::chrono::seconds(30), changesFor(tmpdir));
        EXPECT_EQ(r.status, 3) << r.output;
        return r;
    };
    for (const char *tmpdir : {"home", "linked"}) {
        SCOPED_TRACE(tmpdir);
        const fs::path left = killedRun(tmpdir);
        ASSERT_FALSE(left.empty());
        EXPECT_TRUE(fs::exists(left / "tmp" / "kept" / "deeper.txt"));
        EXPECT_EQ(tovtest::readText(left / "tmp" / ".tov-run"), "the game's");

        const Outcome r = nextStart(tmpdir);
        EXPECT_FALSE(fs::exists(fs::symlink_status(left))) << r.output;
        for (const std::string &name : players)
            EXPECT_EQ(tovtest::readText(root / "home" / name / "keep.txt"), "the player's " + name)
                << name;
        EXPECT_EQ(std::distance(fs::directory_iterator(root / "home"), {}),
                  static_cast<std::ptrdiff_t>(players.size()));
    }

    // One that the player moved to another directory on the same file system, and filled, stays
    // with what they put in it when that directory is the next run's TMPDIR.
    fs::create_directory(root / "kept");
    const fs::path left = killedRun("home");
    ASSERT_FALSE(left.empty());
    const fs::path moved = root / "kept" / left.filename();
    fs::rename(left, moved);
    put("kept/" + left.filename().string() + "/thesis.txt", "the player's thesis");
    put("kept/" + left.filename().string() + "/photos/a.jpg", "the player's photo");
    const Outcome r = nextStart("kept");
    EXPECT_EQ(tovtest::readText(moved / "thesis.txt"), "the player's thesis") << r.output;
    EXPECT_EQ(tovtest::readText(moved / "photos" / "a.jpg"), "the player's photo");
    EXPECT_TRUE(fs::exists(moved / "tmp" / "kept" / "deeper.txt"));
}

// Each setting the loader cannot use is named in one line with what it does instead, and the run
// goes on that way: a dialog answer that is no button answers with the first button, directories
// fall back to the next place, a client port that is no port leaves the port to the system.
TEST_F(EndToEnd, SettingsTheLoaderCannotUseAreNamedWithWhatItDoesInstead) {
    put("blocker", "a file where a directory should be");
    const std::string r0 = root.string();
    const std::string anyTmp = "/tmp/tov-[A-Za-z0-9]{6}/tmp";
    const std::string ourTmp = literally(r0 + "/tmp/tov-") + "[A-Za-z0-9]{6}/tmp";
    const std::string dialogLine =
        " is not a button \\(0 to 2\\): dialogs answer with their first button";
    const std::string portLine = " is not a port \\(0 to 65535\\): a socket bound to port 0 "
                                 "takes a port the system chooses";
    struct Case {
        std::vector<std::string> changes;
        std::string line; // a regular expression of the whole line
        const char *more; // PROBE settings
        const char *says; // what the game then says
    } cases[] = {
        {{"TOV_DIALOG_ANSWER=5"},
         "TOV_DIALOG_ANSWER=5" + dialogLine,
         "Mode = dialog\nButtons = 2\n",
         "probe: button 0\n"},
        {{"TOV_DIALOG_ANSWER=-1"},
         "TOV_DIALOG_ANSWER=-1" + dialogLine,
         "Mode = dialog\nButtons = 3\n",
         "probe: button 0\n"},
        {{"TOV_DIALOG_ANSWER=abc"},
         "TOV_DIALOG_ANSWER=abc" + dialogLine,
         "Mode = dialog\n",
         "probe: button 0\n"},
        {{"TOV_DIALOG_ANSWER=1x"},
         "TOV_DIALOG_ANSWER=1x" + dialogLine,
         "Mode = dialog\nButtons = 2\n",
         "probe: button 0\n"},
        {{"TOV_DIALOG_ANSWER=1\n2\x1b"},
         literally("TOV_DIALOG_ANSWER=1\\n2\\x1b") + dialogLine,
         "Mode = dialog\nButtons = 2\n",
         "probe: button 0\n"},
        {{"XDG_CACHE_HOME=" + r0 + "/blocker"},
         literally("XDG_CACHE_HOME=" + r0 +
                   "/blocker cannot hold a directory of the loader (Not "
                   "a directory): cache:// is " +
                   r0 + "/.cache/tov"),
         "",
         "probe: main returns 0\n"},
        {{"XDG_CACHE_HOME=cache"},
         literally("XDG_CACHE_HOME=cache is not an absolute path: cache:// is " + r0 +
                   "/.cache/tov"),
         "",
         "probe: main returns 0\n"},
        {{"XDG_RUNTIME_DIR=" + r0 + "/missing"},
         literally("XDG_RUNTIME_DIR=" + r0 + "/missing is not a directory: tmp:// is ") + ourTmp,
         "TemporaryFiles = 1\n",
         "probe: left files in tmp:// 1\n"},
        {{"XDG_RUNTIME_DIR=/sys"},
         "XDG_RUNTIME_DIR=/sys cannot hold a directory of the loader \\(.+\\): tmp:// is " + ourTmp,
         "TemporaryFiles = 1\n",
         "probe: left files in tmp:// 1\n"},
        {{"XDG_RUNTIME_DIR", "TMPDIR=" + r0 + "/blocker"},
         literally("TMPDIR=" + r0 + "/blocker is not a directory: tmp:// is ") + anyTmp,
         "TemporaryFiles = 1\n",
         "probe: left files in tmp:// 1\n"},
        {{"XDG_RUNTIME_DIR", "TMPDIR=/sys"},
         "TMPDIR=/sys cannot hold a directory of the loader \\(.+\\): tmp:// is " + anyTmp,
         "TemporaryFiles = 1\n",
         "probe: left files in tmp:// 1\n"},
        {{"XDG_DATA_HOME=data"},
         literally("XDG_DATA_HOME=data is not an absolute path: ram:// is " + r0 +
                   "/.local/share/tov"),
         "",
         "probe: main returns 0\n"},
        {{"AP_CLIENT_PORT=abc"}, "AP_CLIENT_PORT=abc" + portLine, "", "probe: main returns 0\n"},
        {{"AP_CLIENT_PORT=70000"},
         "AP_CLIENT_PORT=70000" + portLine,
         "",
         "probe: main returns 0\n"},
        {{"AP_CLIENT_PORT=-1"}, "AP_CLIENT_PORT=-1" + portLine, "", "probe: main returns 0\n"},
        {{"AP_CLIENT_PORT=5555x"},
         "AP_CLIENT_PORT=5555x" + portLine,
         "",
         "probe: main returns 0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.changes.back());
        put("rom/tov.icf", probeSettings("tov", c.more));
        Outcome r = launch(TOV_E2E_LOADER_PROBE, std::chrono::seconds(30), c.changes);
        EXPECT_EQ(linesMatching(r, c.line), 1) << c.line << "\n" << r.output;
        EXPECT_TRUE(r.says(c.says)) << r.output;
        EXPECT_EQ(r.status, 0) << r.output;
    }
    // A dialog answer that some boxes have answers them; a box without it gets its first button.
    const struct {
        const char *answer;
        const char *buttons;
        const char *says;
    } answers[] = {{"1", "2", "probe: button 1\n"}, {"2", "1", "probe: button 0\n"}};
    for (const auto &a : answers) {
        SCOPED_TRACE(std::string("TOV_DIALOG_ANSWER=") + a.answer);
        put("rom/tov.icf",
            probeSettings("tov", std::string("Mode = dialog\nButtons = ") + a.buttons + "\n"));
        Outcome r = launch(TOV_E2E_LOADER_PROBE, std::chrono::seconds(30),
                           {std::string("TOV_DIALOG_ANSWER=") + a.answer});
        EXPECT_FALSE(r.says("TOV_DIALOG_ANSWER=")) << r.output;
        EXPECT_TRUE(r.says(a.says)) << r.output;
    }
}

// A size setting that gives no size is named in one line with the size used instead, and the
// game runs with it: a number negative or beyond 32 bits, one with more text after it, or a text
// without a number.
TEST_F(EndToEnd, SizeSettingsThatGiveNoSizeAreNamedAndTheGameRunsWithWhatIsUsed) {
    const std::string range = " is not a size (0 to 2147483647): ";
    const std::string stackRange = " is not a size (1 to 2147483647): ";
    struct Case {
        const char *settings;
        std::string line;
    } cases[] = {
        // A stack takes 1 byte at least.
        {"SysStackSize = -1\n", "SysStackSize=-1" + stackRange + "32768 is used\n"},
        {"SysStackSize = -100000\n", "SysStackSize=-100000" + stackRange + "32768 is used\n"},
        {"SysStackSize = 0\n", "SysStackSize=0" + stackRange + "32768 is used\n"},
        {"SysStackSize = abc\n", "SysStackSize=abc" + stackRange + "32768 is used\n"},
        {"SysStackSize =\n", "SysStackSize=" + stackRange + "32768 is used\n"},
        {"SysStackSize = 1e3\n", "SysStackSize=1e3" + stackRange + "1 is used\n"},
        {"SysStackSize = 65536k\n", "SysStackSize=65536k" + stackRange + "65536 is used\n"},
        {"MemSize = lots\n", "MemSize=lots" + range + "3145728 is used\n"},
        {"MemSize0 = x\nMemSize = 4000000\n", "MemSize0=x" + range + "4000000 is used\n"},
        {"MemRequiredToRunApp = 64M\n", "MemRequiredToRunApp=64M" + range + "64 is used\n"},
        {"MemSize = -1\n", "MemSize=-1" + range + "3145728 is used\n"},
        {"MemSize3 = -5\n", "MemSize3=-5" + range + "0 is used\n"},
        {"MemRequiredToRunApp = -4096\n", "MemRequiredToRunApp=-4096" + range + "65536 is used\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        put("rom/tov.icf", probeSettings("tov", std::string("ExitCode = 3\n[TOV]\n") + c.settings));
        Outcome r = launch(TOV_E2E_LOADER_PROBE);
        EXPECT_EQ(r.count(c.line), 1) << r.output;
        EXPECT_TRUE(r.says("probe: main returns 3\n")) << r.output;
        EXPECT_EQ(r.status, 3) << r.output;
    }
}

// A start that fails for lack of memory names what could not be had, how much and the setting
// that asked for it, also when errors are not shown.
TEST_F(EndToEnd, AStartWithoutMemoryNamesWhatCouldNotBeHad) {
    struct Case {
        const char *settings;
        const char *line;
        const char *notice = nullptr; // a line said before it
    };
    std::vector<Case> cases = {
        {"MemSize = 1500000000\n", "the game cannot start: no memory for game heap 0 of "
                                   "1500000000 bytes (setting MemSize = 1500000000)\n"},
        {"MemSize3 = 1500000000\n", "the game cannot start: no memory for game heap 3 of "
                                    "1500000000 bytes (setting MemSize3 = 1500000000)\n"},
        // Too large for 32 bits: the largest heap is asked for, and the setting quoted as written.
        {"MemSize = 99999999999\n",
         "the game cannot start: no memory for game heap 0 of "
         "2147483644 bytes (setting MemSize = 99999999999)\n",
         "MemSize=99999999999 is not a size (0 to 2147483647): 2147483647 is used\n"},
    };
    std::vector<std::string> refuse;
    rlim_t addressSpaceKb = 0;
#if defined(__SANITIZE_ADDRESS__)
    // The address space of a sanitized process can't be limited (its shadow alone is far
    // larger); its allocator refuses the large blocks instead. The game's stack is mapped past
    // the allocator, so its case runs only without the sanitizer.
    std::string options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    refuse.push_back("ASAN_OPTIONS=" + options +
                     ":allocator_may_return_null=1:max_allocation_size_mb=1000");
#else
    addressSpaceKb = 1000000; // ulimit -v 1000000
    cases.push_back({"SysStackSize = 1500000000\n",
                     "the game cannot start: no memory for its stack of 1500000256 bytes "
                     "(setting SysStackSize = 1500000000)\n"});
    cases.push_back({"SysStackSize = 99999999999\n",
                     "the game cannot start: no memory for its stack of 2147479552 bytes "
                     "(setting SysStackSize = 99999999999)\n",
                     "SysStackSize=99999999999 is not a size (1 to 2147483647): 2147483647 is "
                     "used\n"});
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        // No error display: the line is said all the same.
        put("rom/tov.icf", std::string("[TOV]\n") + c.settings);
        Outcome r = launch(TOV_E2E_LOADER_PROBE, std::chrono::seconds(30), refuse, addressSpaceKb);
        EXPECT_EQ(r.count(c.line), 1) << r.output;
        if (c.notice) {
            EXPECT_EQ(r.count(c.notice), 1) << r.output;
        }
        EXPECT_FALSE(r.says("probe: who=")) << r.output;
        EXPECT_TRUE(r.says("done main\n")) << r.output;
        EXPECT_EQ(r.status, 1) << r.output;
    }
}

TEST_F(EndToEnd, ExitFromDeepInsideACallReturnsToTheLoader) {
    struct Case {
        const char *name;
        const char *settings;
        int status;
        const char *before;
    } cases[] = {
        {"deep in the game's own calls", "Mode = deep\nDepth = 300\nExitCode = 42\n", 42,
         "probe: leaving with 42"},
        {"inside a timer callback", "Mode = callback\nExitCode = 43\n", 43,
         "probe: in the timer callback"},
        {"an exit code above 127", "Mode = deep\nDepth = 3\nExitCode = 200\n", 200,
         "probe: leaving with 200"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put("rom/tov.icf", probeSettings("tov", c.settings));
        Outcome r = launch(TOV_E2E_LOADER_PROBE);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_TRUE(r.says(c.before)) << r.output;
        EXPECT_FALSE(r.says("probe: tovDeviceExit returned")) << r.output;
        EXPECT_FALSE(r.says("probe: main returns")) << r.output;
    }
}

TEST_F(EndToEnd, ApplicationThreadsStillRunningAtExitAreCancelled) {
    struct Case {
        const char *name;
        const char *settings;
    } cases[] = {
        {"main returns", "Mode = threads\nThreads = 3\nExitCode = 6\n"},
        {"main leaves through the device", "Mode = threads\nThreads = 3\nExitCode = 6\n"
                                           "ExitThroughDevice = 1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put("rom/tov.icf", probeSettings("tov", c.settings));
        Outcome r = launch(TOV_E2E_LOADER_PROBE);
        EXPECT_EQ(r.status, 6) << r.output;
        EXPECT_EQ(r.count("probe: thread running"), 3) << r.output;
        EXPECT_EQ(r.count("probe: thread cleanup"), 3) << r.output;
    }
}

// Game threads that leave through tovDeviceExit all at once, each just after a call into the
// loader: the first exit cancels the others inside their calls, and each one's clean-up runs as a
// call from the loader. The run ends with the game's exit code and no error, with either kind of
// global lock, the fast paths on or off, errors shown or not. Ten runs of each, at once: the
// fault shows in some runs only.
TEST_F(EndToEnd, GameThreadsLeavingTogetherEndTheRunWithoutAnError) {
    const std::vector<const char *> runs(10, TOV_E2E_LOADER_PROBE);
    for (const char *fastLockDisable : {"1", "0"}) {
        for (const char *fastPathDisable : {"0", "1"}) {
            for (const char *dontStop : {"0", "1"}) {
                SCOPED_TRACE(testing::Message() << "SysFastLockDisable " << fastLockDisable
                                                << ", SysStackSwitchFastDisable " << fastPathDisable
                                                << ", SysErrorDontStop " << dontStop);
                put("rom/tov.icf", std::string("[TOV]\nSysFastLockDisable = ") + fastLockDisable +
                                       "\nSysStackSwitchFastDisable = " + fastPathDisable +
                                       "\nSysErrorDontStop = " + dontStop +
                                       "\n[PROBE]\nMode = together\nThreads = 4\nExitCode = 21\n");
                for (const Outcome &r : launchTogether(runs)) {
                    EXPECT_EQ(r.status, 21) << r.output;
                    EXPECT_FALSE(r.says("stack switch error")) << r.output;
                    EXPECT_EQ(r.count("probe: thread cleanup"), 4) << r.output;
                }
            }
        }
    }
}

// A game leaves while its threads wait for good: on a lock its main holds, on a semaphore nobody
// posts or in joins of each other in a ring, while main waits on that semaphore too, joins a
// waiting thread, yields, or returns holding the lock. Each wait is where its thread ends: no wait
// returns to the game, every thread's clean-up runs, and the run ends with the game's code,
// whatever the thread stacks, with either kind of global lock.
TEST_F(EndToEnd, AGameLeavingWhileItsThreadsWaitForGoodEndsWithItsCode) {
    struct Case {
        const char *probe; // PROBE settings besides the mode and the code
        const char *tov;   // TOV settings besides the lock's kind
        int threads;
    } cases[] = {
        {"WaitOn = lock\nMain = yield\n", "SysStackSize = 1\n", 16},
        {"WaitOn = lock\nMain = join\n", "SysStackSize = 256\n", 16},
        {"WaitOn = lock\nMain = wait\nThreadStack = 256\n", "", 16},
        {"WaitOn = semaphore\nMain = wait\n", "SysStackSize = 4096\n", 16},
        {"WaitOn = semaphore\nMain = join\nThreadStack = 300\n", "SysStackSize = 65536\n", 16},
        {"WaitOn = lock\nMain = return\nLeavers = 0\n", "", 8},
        {"WaitOn = semaphore\nMain = return\nLeavers = 0\n", "SysStackSize = 1\n", 8},
        {"WaitOn = join\nWaiters = 2\nLeavers = 1\nMain = wait\n", "", 3},
        {"WaitOn = join\nWaiters = 3\nLeavers = 1\nMain = yield\n", "", 4},
        {"WaitOn = join\nWaiters = 3\nLeavers = 0\nMain = return\n", "", 3},
    };
    for (const char *fastLockDisable : {"1", "0"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.probe << c.tov << "SysFastLockDisable " << fastLockDisable);
            put("rom/tov.icf", std::string("[TOV]\nSysFastLockDisable = ") + fastLockDisable +
                                   "\n" + c.tov + "[PROBE]\nMode = waiting\nExitCode = 42\n" +
                                   c.probe);
            Outcome r = launch(TOV_E2E_LOADER_PROBE, std::chrono::seconds(20));
            EXPECT_EQ(r.status, 42) << r.output;
            EXPECT_EQ(r.count("probe: thread cleanup"), c.threads) << r.output;
            EXPECT_FALSE(r.says("wait for good ended")) << r.output;
        }
    }
}

// A thread on a stack whose size the game chose runs its calls into the loader to its end, however
// small the size: a size is raised to whole pages, as the default is. A stack of the game's own
// memory can't be raised: one below a page is refused with Thread error 1, and in one of a page
// the loader's frames leave the memory around it untouched.
TEST_F(EndToEnd, AThreadOnAStackOfTheGamesSizeRunsItsCallsIntoTheLoader) {
    struct Case {
        int size;
        int given;
        const char *says;
    } cases[] = {
        {256, 0, "probe: a stack of 256 bytes runs the thread to 7\n"},
        {300, 0, "probe: a stack of 300 bytes runs the thread to 7\n"},
        {512, 0, "probe: a stack of 512 bytes runs the thread to 7\n"},
        {1000, 0, "probe: a stack of 1000 bytes runs the thread to 7\n"},
        {256, 1, "probe: a stack of 256 bytes is refused with error 1\n"},
        {4095, 1, "probe: a stack of 4095 bytes is refused with error 1\n"},
        {4096, 1,
         "probe: a stack of 4096 bytes runs the thread to 7\n"
         "probe: the memory around the given stack is untouched\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.given ? " given" : ""));
        put("rom/tov.icf",
            "[PROBE]\nMode = stack\nExitCode = 5\nThreadStack = " + std::to_string(c.size) +
                "\nGivenStack = " + std::to_string(c.given) + "\n");
        Outcome r = launch(TOV_E2E_LOADER_PROBE, std::chrono::seconds(20));
        EXPECT_EQ(r.status, 5) << r.output;
        EXPECT_TRUE(r.says(c.says)) << r.output;
    }
}

// A file of the game's own file system left open when the game ends is closed at teardown: its
// close function runs as game code, without an error, and the run ends with the game's exit
// code, errors shown or not. Repeated: a fault here shows in some runs only.
TEST_F(EndToEnd, AFileLeftOpenOnTheGamesOwnFileSystemIsClosedAtTeardown) {
    struct Case {
        const char *name;
        const char *settings;
        const char *end; // the game's last words
    } cases[] = {
        {"main returns", "Mode = ownfile\nExitCode = 12\n", "probe: main returns 12\n"},
        {"main leaves from deep inside a call",
         "Mode = ownfile\nExitCode = 12\nExitThroughDevice = 1\nDepth = 30\n",
         "probe: leaving with 12\n"},
    };
    constexpr int kRuns = 5;
    for (const Case &c : cases) {
        for (const char *dontStop : {"0", "1"}) {
            put("rom/tov.icf",
                std::string("[TOV]\nSysErrorDontStop = ") + dontStop + "\n[PROBE]\n" + c.settings);
            for (int run = 0; run < kRuns; ++run) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", SysErrorDontStop " << dontStop << ", run " << run);
                Outcome r = launch(TOV_E2E_LOADER_PROBE, std::chrono::seconds(15));
                EXPECT_EQ(r.status, 12) << r.output;
                EXPECT_TRUE(r.says("probe: own file open 1 reads 7\n")) << r.output;
                const size_t end = r.output.find(c.end);
                ASSERT_NE(end, std::string::npos) << r.output;
                const Outcome teardown{r.status, r.output.substr(end)};
                EXPECT_EQ(teardown.count("probe: own file closed"), 1) << r.output;
                EXPECT_FALSE(r.says("stack switch error")) << r.output;
            }
        }
    }
}

// The second game: one loader module called through the image's imports and the call veneers,
// chosen by PROBE Mode.
class ModuleCalls : public EndToEnd {
  protected:
    void configure(const std::string &mode) {
        put("rom/tov.icf", "[TOV]\nSysErrorDontStop = 0\n[PROBE]\nMode = " + mode + "\n");
    }
    Outcome run(const std::string &mode, const std::vector<std::string> &more = {}) {
        configure(mode);
        Outcome r = launch(TOV_E2E_LOADER_MODULES, std::chrono::seconds(30), more);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(r.says("modules: done\n")) << r.output;
        return r;
    }
    // The numbers that follow text on its line.
    static std::vector<long> numbersAfter(const Outcome &r, const std::string &text) {
        std::vector<long> numbers;
        size_t at = r.output.find(text);
        if (at == std::string::npos)
            return numbers;
        std::istringstream line(
            r.output.substr(at + text.size(), r.output.find('\n', at) - at - text.size()));
        for (long n; line >> n;)
            numbers.push_back(n);
        return numbers;
    }
};

TEST_F(ModuleCalls, ClearedColourIsReadBackThroughTheGLVeneers) {
    Outcome r = run("gl");
    if (r.says("gl: unavailable"))
        GTEST_SKIP() << "EGL cannot be initialised on this machine (no surfaceless display)";
    // Four float arguments in, seven arguments (one on the stack) for the read-back.
    std::vector<long> pixel = numbersAfter(r, "gl: pixel ");
    ASSERT_EQ(pixel.size(), 4u) << r.output;
    const long expected[4] = {51, 102, 153, 255};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(pixel[i], expected[i], 1) << "channel " << i << "\n" << r.output;
    EXPECT_TRUE(r.says("gl: error 0\n")) << r.output;
    EXPECT_TRUE(r.says("gl: swap 1\n")) << r.output;
    EXPECT_TRUE(r.says("gl: terminate 1\n")) << r.output;
}

// Without a window GL draws in a view of the device surface's size, as it does in a window.
TEST_F(ModuleCalls, TheHeadlessGLViewHasTheDeviceSurfacesSize) {
    Outcome r = run("gl");
    if (r.says("gl: unavailable"))
        GTEST_SKIP() << "EGL cannot be initialised on this machine (no surfaceless display)";
    EXPECT_TRUE(r.says("gl: surface 375 x 667\n")) << r.output;
    EXPECT_TRUE(r.says("gl: view 375 x 667\n")) << r.output;
}

TEST_F(ModuleCalls, DoubleResultOfAnExtensionEntryReachesTheGameIntact) {
    Outcome r = run("float");
    ASSERT_FALSE(r.says("float: no extension")) << r.output;
    // 25.0, bit for bit, in xmm0 after the call's bookkeeping.
    EXPECT_TRUE(r.says("float: frame rate bits 4039000000000000\n")) << r.output;
    EXPECT_TRUE(r.says("float: frame rate x1000 25000\n")) << r.output;
}

TEST_F(ModuleCalls, ZlibBlockDecompressesInOneCallAndAsAStreamFedByTheGame) {
    Outcome r = run("compression");
    std::string text;
    for (int i = 0; i < 3; ++i)
        text += "through the veneers and back: zlib inside the game image. ";
    EXPECT_TRUE(r.says("compression: one call 0 length 174\n")) << r.output;
    EXPECT_TRUE(r.says("compression: text [" + text + "]\n")) << r.output;
    // The stream reads the source through the game's own callback, in pieces of 7 bytes.
    EXPECT_TRUE(r.says("compression: stream handle valid 1 length 174 reads ")) << r.output;
    // No read delivers more than the 7 bytes asked for.
    std::vector<long> reads = numbersAfter(r, "length 174 reads ");
    ASSERT_FALSE(reads.empty()) << r.output;
    EXPECT_GE(reads[0], 25) << r.output;
    EXPECT_TRUE(r.says(" callbacks 1\n")) << r.output;
    EXPECT_TRUE(r.says("compression: stream text [" + text + "]\n")) << r.output;
    EXPECT_TRUE(r.says("compression: final 0\n")) << r.output;
    // A callback that ends its own stream ends the read in progress; the handle is gone.
    EXPECT_TRUE(r.says("compression: ended from its callback 0\n")) << r.output;
    EXPECT_TRUE(r.says("compression: read of an ended stream 1 length 0 error 1 callbacks 2\n"))
        << r.output;
    EXPECT_TRUE(r.says("compression: final after 1\n")) << r.output;
}

TEST_F(ModuleCalls, AGameFileSystemRemovingItselfFromItsCallbacksEndsTheCallThatRanIt) {
    Outcome r = run("userfs");
    // Every file its open gave out is closed, once, also after the removal.
    for (const char *line :
         {"userfs: removed in open 1 result 0 error 9 calls after 0 left open 0\n",
          "userfs: removed in read 1 result 0 error 9 calls after 0 left open 0\n",
          "userfs: removed in seek 1 result 1 error 6 calls after 0 left open 0\n",
          "userfs: removed in close 1 result 1 error 9 calls after 0 left open 0\n"})
        EXPECT_TRUE(r.says(line)) << r.output;
    // What the game mounts from a close its removal runs stays mounted.
    EXPECT_TRUE(r.says("userfs: removal whose close mounts it again 0 mounted after 1\n"))
        << r.output;
    // A file the game opens from its file system's callback while the loader opens a file
    // there is the game's own.
    EXPECT_TRUE(r.says("userfs: pack opened while the loader opens there 1 play 1 read 3 [pak]\n"))
        << r.output;
}

TEST_F(ModuleCalls, SoftwareSurfacePixelReachesTheDeviceSurface) {
    Outcome r = run("surface");
    EXPECT_TRUE(r.says("surface: setup 0\n")) << r.output;
    EXPECT_TRUE(r.says("surface: type 0000000000000422 pitch at least a row 1\n")) << r.output;
    EXPECT_TRUE(r.says("surface: magenta 000000000000f81f\n")) << r.output;
    // Two frames in a row reached the device, the surface still 5:6:5 after any change of size.
    EXPECT_TRUE(r.says("surface: shown 2 type 0000000000000422\n")) << r.output;
    // The first frame's 5:6:5 pixel, widened by shifting to the device's 32-bit 8:8:8 pixel with
    // the top byte set, as the game's copy-up callback sees it before the second copy.
    EXPECT_TRUE(r.says("surface: device pixel 00000000fff800f8 bytes 4\n")) << r.output;
}

TEST_F(ModuleCalls, SoundChannelPlaysToItsEndOnTheNullDevice) {
    Outcome r = run("sound");
    EXPECT_TRUE(r.says("sound: channel valid 1\n")) << r.output;
    EXPECT_TRUE(r.says("sound: register 0\n")) << r.output;
    EXPECT_TRUE(r.says("sound: play 0\n")) << r.output;
    EXPECT_TRUE(r.says("sound: in use 1\n")) << r.output;
    EXPECT_TRUE(r.says("sound: stopped 1 on its channel 1\n")) << r.output;
    EXPECT_TRUE(r.says("sound: in use 0\n")) << r.output;
}

TEST_F(ModuleCalls, DatagramComesBackOverTheLoopback) {
    Outcome r = run("socket");
    EXPECT_TRUE(r.says("socket: created 1\n")) << r.output;
    EXPECT_TRUE(r.says("socket: aton 0\n")) << r.output;
    EXPECT_TRUE(r.says("socket: bind 0\n")) << r.output;
    EXPECT_TRUE(r.says("socket: local name 0\n")) << r.output;
    EXPECT_TRUE(r.says("socket: local 127.0.0.1")) << r.output;
    EXPECT_TRUE(r.says("socket: sent 17\n")) << r.output;
    EXPECT_TRUE(r.says("socket: received 17 [over the loopback]\n")) << r.output;
    EXPECT_TRUE(r.says("socket: from itself 1\n")) << r.output;
    EXPECT_TRUE(r.says("socket: close 0\n")) << r.output;
}

// The device services a player meets, with the default loader as it runs headless: each one
// answers or is unavailable, and the game ends within its time.
TEST_F(ModuleCalls, DeviceServicesAnswerOrAreUnavailableAndTheGameEnds) {
    Outcome r = run("services");
    // No chooser without a session bus: the library and the camera's pictures are unavailable
    // rather than never answering.
    EXPECT_TRUE(r.says("picker: unavailable\n")) << r.output;
    EXPECT_TRUE(r.says("capture: unavailable\n")) << r.output;
    // A machine with a video device streams it; one without has no camera.
    EXPECT_TRUE(r.says("camera: unavailable\n") || r.says("camera: start 0 frames 1\n"))
        << r.output;
    EXPECT_TRUE(r.says("compass: ")) << r.output;
    EXPECT_TRUE(r.says("text: ")) << r.output;
}

// Under a file size limit (ulimit -f) a write past it fails as on a full disk, and is reported
// as such: the game's own file is cut short with the File module's error, a save of the address
// book fails with the contacts' error and a line naming the book, which stays as it was. The run
// goes on to its end.
TEST_F(ModuleCalls, AWritePastTheFileSizeLimitFailsAsOnAFullDisk) {
    const fs::path book = root / "data" / "tov" / "contacts.vcf";
    std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Kept;;;\r\nNOTE:";
    for (int i = 0; i < 2000; ++i)
        card += i ? "\r\n " + std::string(70, 'n') : std::string(70, 'n');
    card += "\r\nEND:VCARD\r\n";
    put("data/tov/contacts.vcf", card);
    // The book and what the run says fit; the book with one card more, or the game's file, do not.
    fileSizeLimit = card.size() + 16;
    Outcome r = run("filesize");
    EXPECT_TRUE(r.says("file: wrote all 0 error 12\n")) << r.output; // a short write
    EXPECT_TRUE(r.says("contacts: created 0 error 6\n")) << r.output;
    EXPECT_TRUE(r.says("contacts: " + book.string() +
                       ": cannot be written (File too large); the change is not kept\n"))
        << r.output;
    EXPECT_EQ(tovtest::readText(book), card);
}

// Started with standard input, output and error closed, the loader's lines go nowhere: none of
// them gets into a file of the game's that the loader has open while it says them.
TEST_F(ModuleCalls, WithoutStandardErrorNoLineGetsIntoAFile) {
    configure("filesize");
    standardClosed = true;
    Outcome r = launch(TOV_E2E_LOADER_MODULES);
    EXPECT_EQ(r.status, 0);
    const std::string game = tovtest::readText(root / "data" / "tov" / "large.bin");
    EXPECT_EQ(game.size(), 64u * 4096);
    const size_t other = game.find_first_not_of('\0');
    EXPECT_EQ(other, std::string::npos) << game.substr(other == std::string::npos ? 0 : other, 80);
}

// A session bus with the desktop portal: the player chooses the photos in its file chooser.
TEST_F(ModuleCalls, ThePortalsFileChooserGivesThePlayersPhotos) {
    tovtest::PrivateBus bus(root);
    ASSERT_TRUE(bus.start());
    const std::string photos = std::string(TOV_E2E_FIXTURES) + "/imagepicker/";
    ASSERT_TRUE(bus.startPortal(
        {"pick:file://" + photos + "photo.png", "pick:file://" + photos + "photo.jpg"}));
    Outcome r = run("services", {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    EXPECT_TRUE(r.says("picker: outcome 1 count 1 format 2 png 1\n")) << r.output;
    EXPECT_TRUE(r.says("capture: format 1 jpeg 1\n")) << r.output;
    EXPECT_EQ(bus.portalLog().find("OpenFile title=Choose a photo filters=Photos:"), 0u)
        << bus.portalLog();
}

// A player who never answers the chooser: terminating the application ends the pick, closes
// the chooser and lets the game end.
TEST_F(ModuleCalls, TerminationEndsAPickThePlayerNeverAnswers) {
    tovtest::PrivateBus bus(root);
    ASSERT_TRUE(bus.start());
    ASSERT_TRUE(bus.startPortal({"never"}));
    configure("services");
    const pid_t loader =
        start(TOV_E2E_LOADER_MODULES, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    ASSERT_TRUE(bus.portalLogged("OpenFile"));
    kill(loader, SIGTERM);
    Outcome r = finish(loader, TOV_E2E_LOADER_MODULES, std::chrono::seconds(30));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.says("picker: outcome -1 count 0")) << r.output;
    // The capture that may follow is ended at once as well.
    EXPECT_TRUE(r.says("services: quit\n") || r.says("capture: none, error 0\n")) << r.output;
    EXPECT_TRUE(r.says("modules: done\n")) << r.output;
    EXPECT_TRUE(bus.portalLogged("Close /org/freedesktop/portal/desktop/request/"))
        << bus.portalLog();
}

} // namespace
