// An empty main for the start-up benchmark to compare the loader with: all it does is write the
// monotonic time at which it began, in nanoseconds, to standard output.
#include <time.h>
#include <unistd.h>

#include <cstdio>

int main() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[32];
    int length = std::snprintf(line, sizeof line, "%lld\n",
                               static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec);
    return write(1, line, static_cast<size_t>(length)) == length ? 0 : 1;
}
