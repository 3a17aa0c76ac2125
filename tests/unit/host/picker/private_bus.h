// A session bus of the test's own and a fake desktop portal on it. Both are child processes of
// the test, started in a directory it gives and always stopped with it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tovtest {

class PrivateBus {
  public:
    explicit PrivateBus(std::filesystem::path directory) : directory_(std::move(directory)) {}
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;
    ~PrivateBus() { stop(); }

    // The bus daemon, with a configuration that starts no services of its own; its address is
    // what it prints.
    bool start() {
        const std::filesystem::path config = directory_ / "bus.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><auth>EXTERNAL</auth>\n"
               "<listen>unix:path="
            << (directory_ / "bus").string()
            << "</listen>\n"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        daemon_ = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                         "--nopidfile", "--print-address=1"},
                        &address_, directory_ / "bus.log");
        return daemon_ > 0 && !address_.empty();
    }
    const std::string &address() const { return address_; }

    // The fake portal, answering requests in the order of answers; true once it owns its name.
    bool startPortal(const std::vector<std::string> &answers) {
        std::vector<std::string> argv = {TOV_FAKE_PORTAL, address_, log().string()};
        argv.insert(argv.end(), answers.begin(), answers.end());
        std::string line;
        portal_ = spawn(argv, &line, directory_ / "portal.errors");
        return portal_ > 0 && line == "ready";
    }
    std::filesystem::path log() const { return directory_ / "portal.log"; }
    std::string portalLog() const {
        std::ifstream in(log());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Waits (at most ten seconds) until the portal's log holds text.
    bool portalLogged(const std::string &text) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (portalLog().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    void stopPortal() { end(portal_); }
    void stop() {
        end(portal_);
        end(daemon_);
    }

  private:
    // Starts argv[0] from the PATH (or as a path) with its output on a pipe and reads its first
    // line, waiting at most ten seconds for it; its errors go to errors (a file) when named. The
    // child is killed when the test's process ends, however it ends.
    static pid_t spawn(const std::vector<std::string> &arguments, std::string *firstLine,
                       const std::filesystem::path &errors = {}) {
        int output[2];
        if (pipe2(output, O_CLOEXEC) != 0)
            return -1;
        std::vector<char *> argv;
        for (const std::string &a : arguments)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            dup2(output[1], STDOUT_FILENO);
            const int log = errors.empty() ? -1
                                           : open(errors.c_str(),
                                                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (log >= 0)
                dup2(log, STDERR_FILENO);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(output[1]);
        if (pid < 0) {
            close(output[0]);
            return -1;
        }
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (char c = 0; c != '\n';) {
            pollfd ready{output[0], POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0 ||
                read(output[0], &c, 1) != 1)
                break;
            if (c != '\n')
                line += c;
        }
        close(output[0]);
        *firstLine = line;
        return pid;
    }

    static void end(pid_t &pid) {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(pid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        pid = -1;
    }

    std::filesystem::path directory_;
    std::string address_;
    pid_t daemon_ = -1;
    pid_t portal_ = -1;
};

} // namespace tovtest
