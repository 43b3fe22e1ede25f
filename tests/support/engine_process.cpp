/*
 * Runs a child program over two pipes and gives the tests line-based, time-limited access to it.
 * Output is read in chunks into a buffer in EngineProcess, from which the receive functions cut
 * lines, so text that arrives early is kept for the next call. Each wait turns its timeout into
 * one fixed deadline, which nested calls and retries share. A child is reaped once, either by
 * WaitForExit or by KillProcess, and its status is then kept. The referee functions at the end are
 * built on the same calls.
 */
#include "engine_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineAfter(int timeoutMs) {
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Never negative, because poll takes a negative timeout as "wait for ever". At 0 it still picks up
// data that is already there.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Resetting the descriptor to -1 makes a second call harmless and keeps a reused number from being
// closed by mistake.
void CloseFd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool Executable(const std::string &path) { return access(path.c_str(), X_OK) == 0; }

// Reads whatever the pipe holds into pending, waiting until the deadline for the first byte;
// false when nothing arrived in time or the output has ended.
bool FillPending(EngineProcess &p, Clock::time_point deadline) {
    if (p.outputEnded || p.output < 0) return false;
    for (;;) {
        pollfd fd{p.output, POLLIN, 0};
        const int ready = poll(&fd, 1, MillisecondsLeft(deadline));
        // A signal only interrupts the wait. The next round computes the remaining time anew, so
        // retries do not extend the deadline.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char chunk[65536];
        const ssize_t n = read(p.output, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 bytes means that every write end is closed. The flag is kept, so later calls
        // return at once.
        if (n <= 0) {
            p.outputEnded = true;
            return false;
        }
        p.pending.append(chunk, size_t(n));
        return true;
    }
}

// A death by signal becomes 128 plus its number, as in shells: SIGKILL gives 128 + 9 = 137.
int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

EngineProcess::~EngineProcess() { KillProcess(*this); }

std::string TavrinnPath() { return TAVRINN_BINARY; }

std::string RefereePath() {
    const std::string debianPath = "/usr/games/stockfish";
    if (Executable(debianPath)) return debianPath;
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    // Empty entries are skipped. For "/bin:/opt" start goes 0, 5, 10; the last entry sets end to
    // the length 9, so start passes it and the loop ends.
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && Executable(dir + "/stockfish")) return dir + "/stockfish";
        start = end + 1;
    }
    return "";
}

bool StartProcess(EngineProcess &p, const std::string &path) {
    // A child that dies while we write must show up as a failed write, not end the tests.
    std::signal(SIGPIPE, SIG_IGN);
    int toChild[2], fromChild[2];
    // Close-on-exec keeps these ends out of children started later. If another child held the
    // write end, CloseInput would not give this one its end of input.
    if (pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec; dup2 clears close-on-exec.
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        char *const argv[] = {const_cast<char *>(path.c_str()), nullptr};
        execv(path.c_str(), argv);
        // Reached only when execv fails. _exit leaves out the exit handlers and stream buffers
        // copied from the parent. The caller still gets true and sees the failure as ended output
        // and status 127.
        _exit(127);
    }
    // The parent must give up the child's ends: with its own copy of the output's write end open,
    // reading would never reach the end.
    close(toChild[0]);
    close(fromChild[1]);
    p.pid = pid;
    p.input = toChild[1];
    p.output = fromChild[0];
    p.pending.clear();
    p.outputEnded = false;
    p.exitStatus = -1;
    return true;
}

bool SendBytes(EngineProcess &p, const std::string &bytes) {
    size_t done = 0;
    // A pipe may take only part of the bytes, so writing goes on from where it stopped.
    while (done < bytes.size()) {
        if (p.input < 0) return false;
        const ssize_t n = write(p.input, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool SendLine(EngineProcess &p, const std::string &line) { return SendBytes(p, line + "\n"); }

void CloseInput(EngineProcess &p) { CloseFd(p.input); }

bool ReceiveLine(EngineProcess &p, std::string &line, int timeoutMs) {
    const Clock::time_point deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        // The buffer is searched before any waiting, so complete lines are delivered even at
        // timeout 0 or after the output has ended. A last piece without a line feed stays in
        // pending for ReceiveRest.
        const size_t end = p.pending.find('\n');
        if (end != std::string::npos) {
            line = p.pending.substr(0, end);
            p.pending.erase(0, end + 1);
            return true;
        }
        if (!FillPending(p, deadline)) return false;
    }
}

bool ReceiveUntil(EngineProcess &p, const std::string &prefix, std::vector<std::string> &lines,
                  int timeoutMs) {
    // One deadline covers all lines together, so steady output cannot prolong the wait. Lines are
    // appended to what the caller passed in, and they stay there on failure.
    const Clock::time_point deadline = DeadlineAfter(timeoutMs);
    std::string line;
    while (ReceiveLine(p, line, MillisecondsLeft(deadline))) {
        lines.push_back(line);
        if (line.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

std::string ReceiveRest(EngineProcess &p, int timeoutMs) {
    const Clock::time_point deadline = DeadlineAfter(timeoutMs);
    // Ends when the output ends or the time is up; the result is whatever was collected by then.
    while (FillPending(p, deadline)) {
    }
    std::string rest;
    rest.swap(p.pending);
    return rest;
}

int WaitForExit(EngineProcess &p, int timeoutMs) {
    // Already reaped: the stored status is returned, since a second waitpid could not find the
    // child.
    if (p.pid < 0) return p.exitStatus;
    const Clock::time_point deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(p.pid, &status, WNOHANG);
        if (done == p.pid) {
            p.pid = -1;
            p.exitStatus = DecodeStatus(status);
            return p.exitStatus;
        }
        if (done < 0 && errno != EINTR) return -1;
        // On a timeout pid is left in place, so the child can be waited for again or killed.
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void KillProcess(EngineProcess &p) {
    // Descriptors and pid are reset as they are released, so calling this again, or from the
    // destructor after WaitForExit, does nothing more.
    CloseFd(p.input);
    if (p.pid > 0) {
        kill(p.pid, SIGKILL);
        int status = 0;
        // Waiting after SIGKILL removes the zombie and gets the status.
        while (waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
        }
        p.exitStatus = DecodeStatus(status);
        p.pid = -1;
    }
    CloseFd(p.output);
}

bool RefereeDivide(EngineProcess &referee, const std::string &positionCommand, int depth,
                   std::map<std::string, uint64_t> &counts, int timeoutMs) {
    counts.clear();
    if (!SendLine(referee, positionCommand) ||
        !SendLine(referee, "go perft " + std::to_string(depth)))
        return false;
    std::vector<std::string> lines;
    if (!ReceiveUntil(referee, "Nodes searched", lines, timeoutMs)) return false;
    // Move lines read "e2e4: 600"; blank lines and the start-up line fall through.
    for (const std::string &line : lines) {
        const size_t colon = line.find(": ");
        // The colon stands at 4 after a plain move and at 5 after a promotion such as "a7a8q".
        // "Nodes searched: 20" has it at 14, and a line without one gives npos; both are skipped.
        if (colon < 4 || colon > 5) continue;
        counts[line.substr(0, colon)] = std::strtoull(line.c_str() + colon + 2, nullptr, 10);
    }
    return true;
}

bool RefereeFen(EngineProcess &referee, const std::string &positionCommand, std::string &fen,
                int timeoutMs) {
    fen.clear();
    if (!SendLine(referee, positionCommand) || !SendLine(referee, "d")) return false;
    std::vector<std::string> lines;
    // The "Checkers:" line comes after the "Fen: " line in the referee's answer, so the FEN is
    // among the lines by then.
    if (!ReceiveUntil(referee, "Checkers:", lines, timeoutMs)) return false;
    for (const std::string &line : lines)
        if (line.compare(0, 5, "Fen: ") == 0) fen = line.substr(5);
    return !fen.empty();
}
