// The private X server, the loader on it and the test's own X client.
#include "x11_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

namespace x11test {

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;
constexpr Milliseconds kPoll(10);
// How long the server may take to stop when asked before it is killed: a cleanup, no check.
constexpr Milliseconds kServerStop(5000);
// Wide and tall enough for the window of the headless screen's size (375 x 667 points).
constexpr char kScreen[] = "640x800x24";

// Errors of the test's own requests (a window gone by the time it is read) are answered, not
// fatal.
int g_lastError = 0;
int recordError(Display *, XErrorEvent *event) {
    g_lastError = event->error_code;
    return 0;
}

// Looks again and again until done, or until over says that it can no longer come (then one
// last look), or until the hang guard; whether it is done.
template <typename Done, typename Over> bool until(Done done, Over over) {
    const auto limit = Clock::now() + kHangGuard;
    for (;;) {
        if (done())
            return true;
        if (over() || Clock::now() > limit)
            return done();
        std::this_thread::sleep_for(kPoll);
    }
}

bool onPath(const char *program) {
    const char *path = std::getenv("PATH");
    std::stringstream directories(path ? path : "/usr/bin:/bin");
    for (std::string directory; std::getline(directories, directory, ':');)
        if (!directory.empty() && access((directory + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Starts argv with env, its standard output and error into output (or nowhere), ended by
// signal when this process goes. keepFd stays open in the child. As a shell starts a job, the
// child leads a process group of its own when ownGroup is set. It starts with the signals ignored
// ignored, and leaves no core file when a test ends it with a signal that dumps one.
pid_t spawn(const std::vector<std::string> &arguments, const std::vector<std::string> &variables,
            const char *output, int signal, int keepFd = -1, bool ownGroup = false,
            const std::vector<int> &ignored = {}) {
    std::vector<char *> argv, env;
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &v : variables)
        env.push_back(const_cast<char *>(v.c_str()));
    env.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child != 0)
        return child;
    // Only calls that are safe after fork from here on.
    if (ownGroup)
        setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, signal);
    if (getppid() != parent)
        _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(output ? output : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0)
        _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (keepFd >= 0)
        fcntl(keepFd, F_SETFD, 0);
    for (int ignore : ignored)
        ::signal(ignore, SIG_IGN);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    execvpe(argv[0], argv.data(), env.data());
    _exit(127);
}

// Waits for a child to end within timeout; then it is killed, with its process group when it
// leads one (*killed is set). Its exit status, or -1.
int reap(pid_t child, Milliseconds timeout, bool *killed = nullptr) {
    int status = 0;
    const auto limit = Clock::now() + timeout;
    bool ended;
    while (!(ended = waitpid(child, &status, WNOHANG) == child) && Clock::now() < limit)
        std::this_thread::sleep_for(kPoll);
    if (killed)
        *killed = !ended;
    if (!ended) {
        kill(-child, SIGKILL);
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

void X11Run::SetUp() {
    char pattern[] = "/tmp/tov-x11-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char *d : {"rom", "data", "cache", "run", "tmp"})
        fs::create_directory(root_ / d);
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    if (!onPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(startServer()) << "Xvfb did not start; its output is in " << root_ / "xvfb.txt";
    XSetErrorHandler(recordError);
    display_ = XOpenDisplay((":" + std::to_string(displayNumber_)).c_str());
    ASSERT_NE(display_, nullptr);
    int event, error, major, minor;
    ASSERT_TRUE(XTestQueryExtension(display_, &event, &error, &major, &minor));
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
}

void X11Run::TearDown() {
    if (loader_ > 0) {
        kill(-loader_, SIGKILL); // with what it left in its process group
        kill(loader_, SIGKILL);
        waitpid(loader_, nullptr, 0);
        loader_ = -1;
    }
    if (display_)
        XCloseDisplay(display_);
    display_ = nullptr;
    stopServer();
    if (HasFailure())
        std::fprintf(stderr, "loader output:\n%s\n", output().c_str());
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

bool X11Run::startServer() {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    const std::string log = (root_ / "xvfb.txt").string();
    // Only the server's built-in fonts, wherever the tests run, as on a machine without font
    // packages: there SDL can show a message box only through a tool of the desktop.
    server_ = spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", kScreen,
                     "-fp", "built-ins", "-nolisten", "tcp", "-noreset"},
                    {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")},
                    log.c_str(), SIGTERM, pipeFds[1]);
    close(pipeFds[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd waiting{pipeFds[0], POLLIN, 0};
    // It says nothing more and closes the pipe when it fails to start.
    const auto limit = Clock::now() + kHangGuard;
    while (number.find('\n') == std::string::npos && Clock::now() < limit) {
        if (poll(&waiting, 1, 100) <= 0)
            continue;
        char buffer[16];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        number.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    if (number.find('\n') == std::string::npos)
        return false;
    displayNumber_ = std::atoi(number.c_str());
    return true;
}

void X11Run::stopServer() {
    if (server_ <= 0)
        return;
    kill(server_, SIGTERM);
    reap(server_, kServerStop);
    server_ = -1;
}

void X11Run::put(const std::string &path, const std::string &text) {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path) << text;
}

void X11Run::launch(const fs::path &loader, const std::vector<std::string> &more,
                    const std::vector<int> &ignored) {
    std::vector<std::string> variables = {
        "DISPLAY=:" + std::to_string(displayNumber_),
        "TOV_ROM_DIR=" + (root_ / "rom").string(),
        "XDG_DATA_HOME=" + (root_ / "data").string(),
        "XDG_CACHE_HOME=" + (root_ / "cache").string(),
        "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
        "TMPDIR=" + (root_ / "tmp").string(),
        "HOME=" + root_.string(),
        // The machine's sound is left alone; the dummy device still plays in real time.
        "SDL_AUDIODRIVER=dummy",
    };
    // Sanitizer settings pass through; the leak check leaves the system libraries' memory alone.
    std::string leaks = "LSAN_OPTIONS=suppressions=" TOV_X11_LEAK_SUPPRESSIONS;
    for (char **e = environ; *e; ++e) {
        const std::string variable = *e;
        if (variable.rfind("LSAN_OPTIONS=", 0) == 0)
            leaks = variable + ":suppressions=" TOV_X11_LEAK_SUPPRESSIONS;
        else if (variable.find("SAN_OPTIONS=") != std::string::npos)
            variables.push_back(variable);
    }
    variables.push_back(leaks);
    // A variable of the test's own takes the place of the one set here.
    for (const std::string &variable : more) {
        const std::string name = variable.substr(0, variable.find('=') + 1);
        std::erase_if(variables, [&](const std::string &v) { return v.rfind(name, 0) == 0; });
        variables.push_back(variable);
    }
    // A new run has output and windows of its own.
    output_.clear();
    outputRead_ = 0;
    mappedBeforeLaunch_ = topLevelEvents().mapped.size();
    loader_ = spawn({loader.string()}, variables, (root_ / "output.txt").c_str(), SIGKILL, -1, true,
                    ignored);
    ASSERT_GT(loader_, 0);
}

const std::string &X11Run::output() {
    std::ifstream in(root_ / "output.txt");
    if (in) {
        in.seekg(static_cast<std::streamoff>(outputRead_));
        std::stringstream text;
        text << in.rdbuf();
        output_ += text.str();
        outputRead_ = output_.size();
    }
    return output_;
}

bool X11Run::waitForOutput(const std::string &text) {
    const bool said = until(
        [&] {
            const std::string &all = output();
            for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
                const size_t end = at + text.size();
                if ((at == 0 || all[at - 1] == '\n') && (end == all.size() || all[end] == '\n'))
                    return true;
            }
            return false;
        },
        [this] { return !loaderRunning(); });
    EXPECT_TRUE(said) << "the loader did not say \"" << text << "\"";
    return said;
}

void X11Run::signalLoader(int signal, bool toItsGroup) {
    ASSERT_GT(loader_, 0);
    ASSERT_EQ(kill(toItsGroup ? -loader_ : loader_, signal), 0);
}

int X11Run::waitForExit() {
    if (loader_ <= 0)
        return loaderStatus_;
    bool killed = false;
    loaderStatus_ = reap(loader_, kHangGuard, &killed);
    loader_ = -1;
    EXPECT_FALSE(killed) << "the loader hung: it was killed after " << kHangGuard.count()
                         << " minutes";
    return loaderStatus_;
}

bool X11Run::loaderRunning() {
    if (loader_ <= 0)
        return false;
    int status = 0;
    if (waitpid(loader_, &status, WNOHANG) != loader_)
        return true;
    loaderStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    loader_ = -1;
    return false;
}

void X11Run::readEvents() {
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        switch (event.type) {
        case MapNotify:
            if (!event.xmap.override_redirect)
                events_.mapped.push_back(event.xmap.window);
            break;
        case UnmapNotify:
            ++events_.unmapped;
            break;
        case DestroyNotify:
            ++events_.destroyed;
            break;
        default:
            break;
        }
    }
}

const X11Run::TopLevelEvents &X11Run::topLevelEvents() {
    XSync(display_, False);
    readEvents();
    return events_;
}

Window X11Run::waitForWindow() {
    Window found = 0;
    until(
        [&] {
            const TopLevelEvents &events = topLevelEvents();
            if (events.mapped.size() > mappedBeforeLaunch_)
                found = events.mapped[mappedBeforeLaunch_];
            return found != 0;
        },
        [this] { return !loaderRunning(); });
    EXPECT_NE(found, 0u) << "no window was mapped";
    return found;
}

std::vector<uint32_t> X11Run::pixels(Window window, int x, int y, int width, int height) {
    g_lastError = 0;
    XImage *image = XGetImage(display_, window, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    XSync(display_, False);
    std::vector<uint32_t> values;
    if (!image || g_lastError)
        return values;
    values.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            values.push_back(static_cast<uint32_t>(XGetPixel(image, column, row)) & 0xFFFFFFu);
    XDestroyImage(image);
    return values;
}

uint32_t X11Run::pixel(Window window, int x, int y) {
    std::vector<uint32_t> one = pixels(window, x, y, 1, 1);
    return one.empty() ? 0xFFFFFFFFu : one[0];
}

bool X11Run::waitForColours(Window window, const std::vector<Expected> &points) {
    std::string found;
    const bool shown = until(
        [&] {
            found.clear();
            bool all = true;
            for (const Expected &p : points) {
                const uint32_t value = pixel(window, p.x, p.y);
                char text[64];
                std::snprintf(text, sizeof text, " (%d,%d) %06x want %06x", p.x, p.y, value,
                              p.colour);
                found += text;
                all = all && value == p.colour;
            }
            return all;
        },
        [this] { return !loaderRunning(); });
    EXPECT_TRUE(shown) << "the window shows" << found;
    return shown;
}

void X11Run::windowSize(Window window, int *width, int *height) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    *width = attributes.width;
    *height = attributes.height;
}

std::string X11Run::title(Window window) {
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    std::string text;
    if (XGetWindowProperty(display_, window, name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        text.assign(reinterpret_cast<char *>(data), count);
        XFree(data);
    }
    return text;
}

void X11Run::click(Window window, int x, int y) {
    Window child;
    int rootX = 0, rootY = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rootX, &rootY,
                          &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

// Both at once: a release still delayed when the next press comes makes that press look like
// the key's own repeat.
void X11Run::pressKey(unsigned long keysym) {
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
}

void X11Run::closeWindow(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
}

void X11Run::saveScreenshot(Window window, const fs::path &path) {
    int width = 0, height = 0;
    windowSize(window, &width, &height);
    std::vector<uint32_t> values = pixels(window, 0, 0, width, height);
    ASSERT_EQ(values.size(), static_cast<size_t>(width) * static_cast<size_t>(height));
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_BGRA;
    for (uint32_t &value : values)
        value |= 0xFF000000u;
    EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, values.data(), 0, nullptr));
}

} // namespace x11test
