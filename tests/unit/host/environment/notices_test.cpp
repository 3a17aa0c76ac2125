// The loader's lines on standard error: each is one line, whatever the names and texts from
// outside in it hold, and ends with its line end, also when it was cut for want of memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/environment/environment.h"

namespace {

namespace environment = tov::host::environment;

// What the lines written while it runs came to.
std::string said(void (*write)()) {
    testing::internal::CaptureStderr();
    write();
    return testing::internal::GetCapturedStderr();
}

class Notices : public ::testing::Test {
  protected:
    void TearDown() override { environment::testing::refuseLineBlocks(false); }
};

// A file named to clear the terminal and colour what follows, a variable that holds a line feed:
// the escape sequences and the line feed are written as escapes, and each notice stays one line.
TEST_F(Notices, NamesAndTextsFromOutsideStayOnTheirLine) {
    const struct {
        const char *name;
        void (*write)();
        std::string line;
    } cases[] = {
        {"a file's name",
         [] {
             environment::say("picker: %s is not a photo that can be read",
                              "/home/p/\x1b[2J\x1b[31m gotcha.png");
         },
         "picker: /home/p/\\x1b[2J\\x1b[31m gotcha.png is not a photo that can be read\n"},
        {"a variable's value",
         [] {
             environment::sayUnusable("XDG_DATA_HOME", "/d\x1b[31m\nforged: line",
                                      "is not a directory: %s",
                                      "\x9b"
                                      "2J");
         },
         "XDG_DATA_HOME=/d\\x1b[31m\\nforged: line is not a directory: \\x9b2J\n"},
        // Text in any script stays readable; what turns the direction of what follows or starts
        // a new line in a viewer that knows Unicode is written as escapes, as a control is.
        {"a player's name with marks that turn or split the line",
         [] {
             environment::say("contacts: %s", "\xe5\xb1\xb1\xe7\x94\xb0 \xc3\xa9\xe2\x80\xae"
                                              "gpj.exe\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\xa8"
                                              "y\xe2\x80\x8f\xd8\x9c");
         },
         "contacts: \xe5\xb1\xb1\xe7\x94\xb0 \xc3\xa9\\xe2\\x80\\xaegpj.exe\\xe2\\x81\\xa6x"
         "\\xe2\\x81\\xa9\\xe2\\x80\\xa8y\\xe2\\x80\\x8f\\xd8\\x9c\n"},
        {"a line made in parts",
         [] {
             environment::OneLine line;
             line.add("back end ");
             line.addOneLine("sdl\r\n\x07");
             environment::say(line);
         },
         "back end sdl\\x0d\\n\\x07\n"},
        // A line longer than any buffer of the loader's own comes out whole.
        {"a long name",
         [] { environment::say("contacts: %s: cannot be read", std::string(20000, 'n').c_str()); },
         "contacts: " + std::string(20000, 'n') + ": cannot be read\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(said(c.write), c.line);
    }
}

// Where memory has run out a long line is cut, between two characters; it still ends, so that
// the next line is a line of its own.
TEST_F(Notices, ALineCutForWantOfMemoryStillEnds) {
    environment::testing::refuseLineBlocks(true);
    const struct {
        const char *name;
        void (*write)();
        std::string begins;
    } cases[] = {
        {"a formatted line",
         [] { environment::say("picker: %s is not a photo", std::string(9000, 'p').c_str()); },
         "picker: ppp"},
        {"a variable named",
         [] {
             environment::sayUnusable("TMPDIR", std::string(3000, 't').c_str(), "is %s",
                                      "not a directory");
         },
         "TMPDIR=ttt"},
        {"a line made in parts, cut inside a character",
         [] {
             environment::OneLine line;
             line.add("dialog: ");
             for (int i = 0; i < 400; ++i)
                 line.addOneLine("\xc3\xa9");
             environment::say(line);
         },
         "dialog: \xc3\xa9\xc3\xa9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        c.write();
        environment::say("next");
        const std::string both = testing::internal::GetCapturedStderr();
        ASSERT_GE(both.size(), 6u);
        EXPECT_EQ(both.rfind(c.begins, 0), 0u) << both.substr(0, 40);
        EXPECT_EQ(both.substr(both.size() - 6), "\nnext\n") << both.substr(both.size() - 40);
        const std::string first = both.substr(0, both.size() - 5);
        EXPECT_EQ(first.find('\n'), first.size() - 1);
        EXPECT_LE(first.size(), environment::OneLine::kInline + 1);
        // Cut between two characters: what is left is UTF-8.
        for (size_t at = 0; at + 1 < first.size(); at += 2) {
            if (static_cast<unsigned char>(first[at]) == 0xc3) {
                EXPECT_EQ(static_cast<unsigned char>(first[at + 1]), 0xa9u);
            }
        }
    }
}

// Standard error replaced by a pipe (of the smallest size the system gives) while it lives.
class StandardErrorPipe {
  public:
    StandardErrorPipe() {
        EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0);
        fcntl(fds_[1], F_SETPIPE_SZ, 4096);
        saved_ = dup(STDERR_FILENO);
        dup2(fds_[1], STDERR_FILENO);
    }
    ~StandardErrorPipe() {
        restore();
        close(fds_[0]);
    }
    int writeEnd() const { return fds_[1]; }
    // Standard error as it was; the pipe's reader then sees its end.
    void restore() {
        if (saved_ < 0)
            return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(fds_[1]);
        saved_ = -1;
    }
    // All that comes until the pipe's end.
    std::string readAll() {
        std::string all;
        char chunk[4096];
        for (ssize_t n; (n = read(fds_[0], chunk, sizeof chunk)) != 0;)
            if (n > 0)
                all.append(chunk, static_cast<size_t>(n));
        return all;
    }

  private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
};

// Whether the thread waits in a system call for a descriptor to be ready (poll or ppoll).
bool waitsForADescriptor(pid_t thread) {
    std::ifstream call("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    call >> number;
    return number == SYS_poll || number == SYS_ppoll;
}

// Standard error that takes nothing for now (a full pipe that another program left
// non-blocking): the lines wait for room, and come whole with their line ends once it reads.
TEST_F(Notices, ALineWaitsForAStandardErrorThatTakesNothingForNow) {
    StandardErrorPipe pipe;
    ASSERT_EQ(fcntl(pipe.writeEnd(), F_SETFL, O_NONBLOCK), 0);
    std::string all;
    char block[512] = {};
    for (ssize_t n; (n = write(pipe.writeEnd(), block, sizeof block)) > 0;)
        all.append(block, static_cast<size_t>(n));
    std::atomic<pid_t> thread{0};
    std::atomic<bool> done{false};
    std::thread sayer([&] {
        thread = static_cast<pid_t>(syscall(SYS_gettid));
        environment::say("picker: %s is not a photo", std::string(6000, 'p').c_str());
        environment::say("next");
        done = true;
        pipe.restore();
    });
    // Read once the lines wait for room, or have given up.
    while (!done && !(thread && waitsForADescriptor(thread)))
        std::this_thread::yield();
    const std::string read = pipe.readAll();
    sayer.join();
    const std::string lines = "picker: " + std::string(6000, 'p') + " is not a photo\nnext\n";
    EXPECT_EQ(read.size(), all.size() + lines.size());
    EXPECT_TRUE(read.compare(0, all.size(), all) == 0 && read.substr(all.size()) == lines);
}

// Threads that say long lines at once, on a pipe that takes each only in parts: no line of one
// gets into a line of another.
TEST_F(Notices, LinesSaidAtOnceDoNotMix) {
    constexpr int kLines = 16;
    constexpr size_t kLength = 20000;
    StandardErrorPipe pipe;
    std::thread reader;
    std::string read;
    {
        std::vector<std::thread> sayers;
        for (char letter : {'a', 'b', 'c'})
            sayers.emplace_back([letter] {
                const std::string text(kLength, letter);
                for (int i = 0; i < kLines; ++i)
                    environment::say("%s", text.c_str());
            });
        reader = std::thread([&] { read = pipe.readAll(); });
        for (auto &sayer : sayers)
            sayer.join();
    }
    pipe.restore();
    reader.join();
    size_t lines = 0;
    for (size_t at = 0; at < read.size(); ++lines) {
        const size_t end = read.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = read.substr(at, end - at);
        ASSERT_TRUE(line.size() == kLength && line.find_first_not_of(line[0]) == std::string::npos)
            << "line " << lines << " is mixed";
        at = end + 1;
    }
    EXPECT_EQ(lines, 3u * kLines);
}

} // namespace
