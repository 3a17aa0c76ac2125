// The entry of every fuzz program: libFuzzer's driver, with each input's work bounded by the CPU
// time the process spends on it rather than by the time on the clock, so that a busy machine
// does not turn a slow input into a reported hang while a loop that never ends is still caught.
//
// -cpu_timeout=N (seconds, 10 unless given; 0 turns the bound off) is ours and is taken out of
// the arguments; everything else goes to libFuzzer as it stands. The processes libFuzzer starts
// itself (-fork, -merge, -jobs, -minimize_crash) get only its own arguments: the bound reaches
// them through the environment (TOV_FUZZ_CPU_TIMEOUT), which a flag given to them overrides. The
// whole process's CPU time is counted, since a target may hand its work to a thread of its own and
// wait for it. An input that runs past the bound is reported and aborted, so that libFuzzer writes
// it as an artifact as it does for any crash. An input that waits without using CPU is left to
// libFuzzer's own -timeout on the clock.
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerRunDriver(int *argc, char ***argv,
                                   int (*callback)(const uint8_t *data, size_t size));

namespace {

constexpr char kFlag[] = "-cpu_timeout=";
constexpr char kInherited[] = "TOV_FUZZ_CPU_TIMEOUT";
constexpr long kDefaultSeconds = 10;

long g_limitSeconds = kDefaultSeconds;
timer_t g_timer;
std::atomic<int64_t> g_inputStart{-1}; // the process's CPU time (ns) when the running input began
char g_report[160];
size_t g_reportLength;

int64_t processCpuTime() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * int64_t{1000000000} + now.tv_nsec;
}

void onCpuLimit(int) {
    // The timer may have fired just as its input ended and a later one began: count again.
    const int64_t start = g_inputStart.load();
    if (start < 0 || processCpuTime() - start < g_limitSeconds * int64_t{1000000000})
        return;
    ssize_t written = write(STDERR_FILENO, g_report, g_reportLength);
    (void)written;
    std::abort();
}

void arm(long seconds) {
    itimerspec when{};
    when.it_value.tv_sec = seconds;
    timer_settime(g_timer, 0, &when, nullptr);
}

int runOne(const uint8_t *data, size_t size) {
    g_inputStart.store(processCpuTime());
    arm(g_limitSeconds);
    const int result = LLVMFuzzerTestOneInput(data, size);
    arm(0);
    g_inputStart.store(-1);
    return result;
}

// Reads a count of seconds into g_limitSeconds; false when value is none.
bool readSeconds(const char *value) {
    char *end;
    g_limitSeconds = std::strtol(value, &end, 10);
    return end != value && *end == '\0' && g_limitSeconds >= 0;
}

// The bound the process that started this one passed on, else 10 s; then -cpu_timeout=N,
// taken out of argv; false when a value is not a count of seconds.
bool takeLimit(int &argc, char **argv) {
    const char *inherited = std::getenv(kInherited);
    if (inherited && !readSeconds(inherited))
        return false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) != 0)
            argv[kept++] = argv[i];
        else if (!readSeconds(argv[i] + sizeof kFlag - 1))
            return false;
    }
    argc = kept;
    argv[argc] = nullptr;
    return true;
}

// Passes the bound on to the processes libFuzzer starts.
bool passLimitOn() {
    char seconds[24];
    std::snprintf(seconds, sizeof seconds, "%ld", g_limitSeconds);
    return setenv(kInherited, seconds, 1) == 0;
}

bool startTimer() {
    struct sigaction action {};
    action.sa_handler = onCpuLimit;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGXCPU, &action, nullptr) != 0)
        return false;
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGXCPU;
    return timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &g_timer) == 0;
}

} // namespace

int main(int argc, char **argv) {
    if (!takeLimit(argc, argv)) {
        std::fprintf(stderr, "%s: %s (or %s) wants a count of seconds\n", argv[0], kFlag,
                     kInherited);
        return 1;
    }
    if (!passLimitOn()) {
        std::perror(kInherited);
        return 1;
    }
    if (g_limitSeconds == 0)
        return LLVMFuzzerRunDriver(&argc, &argv, LLVMFuzzerTestOneInput);
    if (!startTimer()) {
        std::perror("cpu time limit");
        return 1;
    }
    const int length =
        std::snprintf(g_report, sizeof g_report,
                      "==%d== ERROR: an input ran for more than %ld s of CPU time (%s%ld)\n",
                      static_cast<int>(getpid()), g_limitSeconds, kFlag, g_limitSeconds);
    g_reportLength = static_cast<size_t>(length) < sizeof g_report ? length : sizeof g_report - 1;
    return LLVMFuzzerRunDriver(&argc, &argv, runOne);
}
