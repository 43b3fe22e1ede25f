/*
 * Implements the platform calls on POSIX, plus Linux processor affinity. Input passes through one
 * static buffer: ReadInputByte refills it with a blocking read when it runs dry, while
 * InputPending only looks at it and polls the descriptor. That state has no lock, so input must be
 * read from one thread at a time.
 */
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

namespace {

// Standard input is read in blocks; the line reader takes bytes from this buffer.
unsigned char inputBuffer[4096];
int inputStart = 0, inputEnd = 0;
bool inputEnded = false;

uint64_t ClockMs(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

}  // namespace

int ReadInputByte() {
    while (inputStart == inputEnd) {
        if (inputEnded) return -1;
        ssize_t n = read(STDIN_FILENO, inputBuffer, sizeof inputBuffer);
        if (n > 0) {
            inputStart = 0;
            inputEnd = int(n);
        } else if (n < 0 && errno == EINTR) {
            // A signal interrupted the read before any data came, which is not the end of input.
            continue;
        } else {
            // End of file and read errors both end up here and are remembered, so later calls
            // return -1 without reading again.
            inputEnded = true;
        }
    }
    return inputBuffer[inputStart++];
}

bool InputPending() {
    if (inputStart != inputEnd || inputEnded) return true;
    pollfd fd = {STDIN_FILENO, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
}

uint64_t TickCountMs() { return ClockMs(CLOCK_MONOTONIC); }

uint64_t TickCountMicroseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
}

uint64_t ProcessCpuMs() { return ClockMs(CLOCK_PROCESS_CPUTIME_ID); }

void SleepMs(int milliseconds) {
    timespec ts = {milliseconds / 1000, long(milliseconds % 1000) * 1000000L};
    // nanosleep writes the unslept time back into ts, so after a signal only the remainder is
    // slept.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void SleepMicroseconds(int microseconds) {
    timespec ts = {microseconds / 1000000, long(microseconds % 1000000) * 1000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int ProcessorCount() {
    // The processors this process may run on (its affinity mask, as taskset or a container
    // sets it), not all the machine has.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int n = CPU_COUNT(&allowed);
        if (n > 0) return n;
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

void (*exitHook)(int code) = nullptr;

void ExitProcess(int code) {
    // _Exit does not flush stdio buffers, so pending output would be lost without this.
    std::fflush(stdout);
    if (exitHook) exitHook(code);
    std::_Exit(code);
}
