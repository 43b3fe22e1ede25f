// The command dispatcher fed whole input lines, one input being a short session as an
// interface would send it. Every command is dispatched as the engine's own reader would hand it
// over; the harness only keeps one input fast and the process alive:
// - "go" and "benchmark" lines get a depth and node limit appended (a later limit word wins);
// - numbers above a small cap in "perft" lines (the depth) and in "setoption" lines naming a
//   hash table are lowered, keeping the line's length;
// - a search that would wait for "stop" finds "stop" lines on its standard input (a pipe the
//   harness owns), so that it either stops mid-search or at once after its limit;
// - quit and the fatal errors end the input instead of the process, and lines past the 16th
//   are left out;
// - between inputs the position, the game and every option go back to their start values.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "shell/command_loop.h"
#include "shell/diagnostics.h"
#include "shell/options.h"
#include "shell/timer.h"
#include "smp/threads.h"

namespace {

constexpr int PerftCap = 3;
constexpr int HashCap = 4;  // megabytes
constexpr int StartHash = 1;
// Twice, so that a word left without its value at the end of the line takes only the first.
constexpr const char *GoLimits = " depth 4 nodes 2000 depth 4 nodes 2000";
constexpr int MaxLines = 16;  // lines of one input dispatched; the rest is left out
constexpr const char *BenchmarkLimits = " go depth 2 nodes 300 depth 2 nodes 300";

int stdinWriter = -1;
bool echoLines = false;  // TAVRINN_FUZZ_OUTPUT: the lines dispatched go to standard error
jmp_buf exitJump;
bool jumpArmed = false;

[[noreturn]] void ExitToHarness(int) {
    if (!jumpArmed) std::_Exit(0);
    std::longjmp(exitJump, 1);
}

bool StartsWithWord(const std::string &line, const char *word) {
    const size_t at = line.find_first_not_of(" \t\r\v\f");
    return at != std::string::npos && line.compare(at, std::strlen(word), word) == 0;
}

bool ContainsNoCase(const std::string &line, const char *word) {
    const size_t n = std::strlen(word);
    for (size_t i = 0; i + n <= line.size(); i++)
        if (strncasecmp(line.c_str() + i, word, n) == 0) return true;
    return false;
}

// Replaces each decimal number above cap (the first one only when firstOnly) by the cap,
// padded with leading zeros to the same length.
void CapNumbers(std::string &line, long long cap, bool firstOnly) {
    const std::string capText = std::to_string(cap);
    for (size_t i = 0; i < line.size();) {
        if (line[i] < '0' || line[i] > '9') {
            i++;
            continue;
        }
        size_t end = i;
        while (end < line.size() && line[end] >= '0' && line[end] <= '9') end++;
        const std::string digits = line.substr(i, end - i);
        const size_t significant = digits.find_first_not_of('0');
        const bool above = significant != std::string::npos &&
                           (digits.size() - significant > 18 || std::stoll(digits) > cap);
        if (above) {
            std::string replacement = capText;
            if (replacement.size() < digits.size())
                replacement.insert(0, digits.size() - replacement.size(), '0');
            line.replace(i, end - i, replacement);
            end = i + replacement.size();
        }
        if (firstOnly) return;
        i = end;
    }
}

// Lines the engine's reader would hand over as they are, with the harness's limits.
std::string Limited(std::string line) {
    if (StartsWithWord(line, "benchmark")) line += BenchmarkLimits;
    else if (StartsWithWord(line, "go")) line += GoLimits;
    else if (StartsWithWord(line, "perft")) CapNumbers(line, PerftCap, true);
    else if (StartsWithWord(line, "setoption") && ContainsNoCase(line, "hash"))
        CapNumbers(line, HashCap, false);
    return line;
}

void WriteStops(int count) {
    for (int i = 0; i < count; i++)
        if (write(stdinWriter, "stop\n", 5) != 5) return;
}

// Lines left on the input once the engine is idle again are read now, so that nothing of
// this input reaches the next one.
void DrainInput() {
    while (InputPending()) ReadLine(mainPosition);
}

void Dispatch(const std::string &text) {
    // Static, as quit jumps over this frame: nothing on the heap may belong to it then.
    static std::string line;
    line = Limited(text);
    if (line.size() > size_t(MaxLineLength)) line.resize(MaxLineLength);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A search that holds its bestmove for stop: one stop per search it may run.
    if (line.find("infinite") != std::string::npos || line.find("ponder") != std::string::npos)
        WriteStops(StartsWithWord(line, "benchmark") ? 17 : 2);
    if (echoLines) std::fprintf(stderr, "> %s\n", line.c_str());
    std::memcpy(lineBuffer, line.data(), line.size());
    lineBuffer[line.size()] = lineBuffer[line.size() + 1] = 0;
    DispatchCommand(mainPosition);
    DrainInput();
}

void ResetSession() {
    for (const OptionRow *row = OptionTable; row->type >= 0; row++) {
        int wanted = row->defaultValue;
        if (!std::strcmp(row->name, "Hash")) wanted = StartHash;
        if (!std::strcmp(row->name, "Threads")) wanted = 1;
        char command[160];
        if (row->type == OptionSpin) {
            // The pawn hash keeps no variable; it is only rebuilt after an input that named it.
            if (!row->variable || *static_cast<const int32_t *>(row->variable) == wanted) continue;
            std::snprintf(command, sizeof command, "setoption name %s value %d", row->name, wanted);
        } else if (row->type == OptionCheck) {
            if (*static_cast<const uint8_t *>(row->variable) == wanted) continue;
            std::snprintf(command, sizeof command, "setoption name %s value %s", row->name,
                          wanted ? "true" : "false");
        } else if (row->type == OptionString) {
            static_cast<char *>(row->variable)[0] = 0;
            continue;
        } else {
            continue;
        }
        Dispatch(command);
    }
    Dispatch("ucinewgame");
    Dispatch("position startpos");
}

}  // namespace

// Start-up before the first input, so that its time does not count against the first one.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    InitFuzzEngine();
    echoLines = std::getenv("TAVRINN_FUZZ_OUTPUT") != nullptr;
    // Standard input becomes a pipe that stays open and empty unless the harness writes to it.
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    dup2(fds[0], STDIN_FILENO);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    stdinWriter = fds[1];
    exitHook = ExitToHarness;
    makeUndoRepetitions = 20;
    StartTimerThread();
    threadsOption = StartThreads(1);
    ResetSession();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input = InputText(data, size);
    volatile bool namedPawnsHash = false;
    jumpArmed = true;
    // quit or a fatal error ends the rest of this input, as it would end the process.
    if (setjmp(exitJump) == 0) {
        size_t start = 0;
        for (int lines = 0; start <= input.size() && lines < MaxLines; lines++) {
            size_t end = input.find('\n', start);
            if (end == std::string::npos) end = input.size();
            static std::string line;
            line.assign(input, start, end - start);
            if (ContainsNoCase(line, "PawnsHash")) namedPawnsHash = true;
            Dispatch(line);
            start = end + 1;
        }
    }
    jumpArmed = false;
    DrainInput();
    if (namedPawnsHash) Dispatch("setoption name PawnsHash value 2");
    ResetSession();
    return 0;
}
