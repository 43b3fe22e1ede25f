/*
 * Starts the engine and turns each input line into a command. EngineMain builds the shared state
 * through InitEngine, which must come first because it allocates lineBuffer and installs
 * lineHandler, then loops on ReadLine, which hands complete lines to DispatchCommand. The
 * dispatcher splits lineBuffer in place, handles the commands that must work during a search
 * first, and runs the others only while no search is active. A go runs the whole search cycle
 * inside the dispatcher, so StopHandler and the launcher coordinate through engineIdle,
 * readingAfterSearch and waitingForIdle.
 */
#include "shell/command_loop.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <cerrno>

#include "board/movegen.h"
#include "board/perft.h"
#include "board/tables.h"
#include "egdb/index.h"
#include "egdb/startup.h"
#include "egdb/total.h"
#include "egdb/triple.h"
#include "eval/evaluate.h"
#include "eval/explain.h"
#include "eval/kpk.h"
#include "eval/noise.h"
#include "eval/pawns.h"
#include "eval/shelter.h"
#include "eval/material_table.h"
#include "eval/psq.h"
#include "platform/platform.h"
#include "search/history.h"
#include "shell/control.h"
#include "shell/benchmark.h"
#include "shell/database_commands.h"
#include "shell/diagnostics.h"
#include "shell/go.h"
#include "shell/time_control.h"
#include "shell/total_commands.h"
#include "shell/timer.h"
#include "search/tt.h"
#include "smp/threads.h"
#include "shell/options.h"
#include "shell/output.h"
#include "shell/position_cmd.h"
#include "shell/reports.h"
#include "shell/version.h"

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A line split into its command word and the arguments after it, without surrounding blanks.
struct CommandLine {
    const char *word;
    size_t wordLength;
    const char *arguments;

    // The length test keeps a prefix from matching: for the line "going" wordLength is 5, so "go"
    // fails.
    bool Is(const char *name) const {
        return std::strlen(name) == wordLength && !std::strncmp(word, name, wordLength);
    }
    // A command that takes no arguments, written alone.
    bool IsBare(const char *name) const { return Is(name) && !*arguments; }
};

// Cuts trailing blanks in the buffer itself but leaves the word unterminated, so word still reads
// to the end of the line. "  go depth 5 " gives word "go depth 5", wordLength 2 and arguments
// "depth 5"; a blank line gives wordLength 0 and empty arguments.
CommandLine SplitLine(char *line) {
    while (IsSpace(*line)) line++;
    size_t length = std::strlen(line);
    while (length && IsSpace(line[length - 1])) line[--length] = 0;
    const char *end = line;
    while (*end && !IsSpace(*end)) end++;
    const char *arguments = end;
    while (IsSpace(*arguments)) arguments++;
    return {line, size_t(end - line), arguments};
}

// A bare command followed by arguments counts as unknown: "quit now" matches neither list and is
// reported.
bool KnownCommand(const CommandLine &c) {
    static const char *const bare[] = {"quit", "stop",     "isready", "ponderhit", "ucinewgame",
                                       "uci",  "makeundo", "eval", "triple-lookup", "total-lookup"};
    static const char *const withArguments[] = {"benchmark", "perft", "perft-check", "drawboard",
                                                "go",        "position", "setoption", "verify-triple"};
    for (const char *name : bare)
        if (c.IsBare(name)) return true;
    for (const char *name : withArguments)
        if (c.Is(name)) return true;
    return false;
}

// A whole decimal number (with an optional sign) that fits 64 bits.
bool ReadNumber(const char *text, long long &value) {
    if (!*text) return false;
    char *end = nullptr;
    // strtoll signals overflow through errno and does not clear it on success, so an old error
    // would refuse a good number.
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && !*end;
}

// The next blank-separated word of the arguments, copied into word.
const char *NextWord(const char *p, char *word, size_t size) {
    while (IsSpace(*p)) p++;
    size_t n = 0;
    // A word too long for the buffer is cut but still skipped whole, so the returned pointer does
    // not land inside it.
    for (; *p && !IsSpace(*p); p++)
        if (n + 1 < size) word[n++] = *p;
    word[n] = 0;
    return p;
}

void PerftLine(Position &pos, const CommandLine &c) {
    char depthText[32], countText[32], extra[8];
    const char *p = NextWord(c.arguments, depthText, sizeof depthText);
    const bool check = c.Is("perft-check");
    if (check) p = NextWord(p, countText, sizeof countText);
    NextWord(p, extra, sizeof extra);
    long long depth = 0, count = 0;
    if (!ReadNumber(depthText, depth) || (check && !ReadNumber(countText, count)) || extra[0]) {
        PrintFlush(check ? "info string perft-check needs a depth and a count: %s\n"
                         : "info string perft needs a depth: %s\n",
                   c.word);
        return;
    }
    // The clamp comes before the narrowing to int: 4294967297 would otherwise become depth 1
    // instead of MaxPerftDepth.
    depth = std::clamp<long long>(depth, 1, MaxPerftDepth);
    if (check) PerftCheckCommand(pos, int(depth), count);
    else PerftCommand(pos, int(depth));
}

void StopHandler() {
    if (Is(engineIdle)) return;
    HaltSearch(0);
    // The launcher reads input itself while it holds bestmove back: it sees the stop.
    if (Is(readingAfterSearch)) return;
    // Raised before the wait because LaunchSearch, once it has set engineIdle, stays in its last
    // loop until this flag is lowered. That holds the launcher back until this handler has seen
    // the idle state. Input is unblocked at the end, since HaltSearch blocked it.
    Set(waitingForIdle, true);
    while (!Is(engineIdle)) SleepMicroseconds(HandshakeMicroseconds);
    Set(waitingForIdle, false);
    Set(inputBlocked, false);
}

void NewGameHandler(Position &pos) {
    if (Is(engineIdle)) {
        StartNewGame(pos);
        return;
    }
    // Must be set before the stop: the launcher tests it once, just after becoming idle, and does
    // the reset itself. Calling StartNewGame here would change the position under a running
    // search.
    Set(newGamePending, true);
    StopHandler();
}

}  // namespace

void InitEngine() {
    static bool done = false;
    if (done) return;
    done = true;
    InstallSearchReports();
    lineHandler = DispatchCommand;
    // Zeroing must precede AllocateStateStack; done afterwards, it would wipe the pointer to the
    // new stack.
    std::memset(&mainPosition, 0, sizeof mainPosition);
    AllocateStateStack(mainPosition);
    mainPosition.stopFlag = 0;
    AllocTransTable(32);
    AllocPvHash(1);
    InitSearchThreads();
    ResetHistory();
    // The pawn hash, the board's and the evaluation's tables and the empty database readers: the
    // start-up the table generator shares.
    InitDatabaseReaders();
    InitPositionCommand();
    StartNewGame(mainPosition);
    Set(engineIdle, true);
    Set(readingAfterSearch, false);
    Set(inputBlocked, false);
    lineBuffer = static_cast<char *>(std::calloc(LineBufferSize, 1));
    if (!lineBuffer) std::abort();
    Set(waitingForIdle, false);
    searchesSinceNewGame = 0;
}

void EngineMain() {
    PrintFlush("%s %s\n", EngineName, EngineVersion);
    PrintFlush("UTILITIES Enabled\n");
    PrintFlush("OrrelBases Enabled\n");
    PrintFlush("Multicore Enabled\n");
    PrintFlush("Built for Linux by the Tavrinn developers\n");
    InitEngine();
    StartTimerThread();
    // As many search threads as the processors this process may use, at most eight.
    threadsOption = StartThreads(std::min(ProcessorCount(), 8));
    for (;;) ReadLine(mainPosition);
}

void DispatchCommand(Position &pos) {
    Set(newGamePending, false);
    const CommandLine c = SplitLine(lineBuffer);
    if (c.IsBare("quit")) ExitProcess(0);
    if (c.IsBare("stop")) return StopHandler();
    if (c.IsBare("isready")) return PrintFlush("readyok\n");
    if (c.IsBare("ponderhit")) return PonderhitHandler();
    if (c.IsBare("ucinewgame")) return NewGameHandler(pos);
    if (!c.wordLength) {
        // During a search the block may have been raised by HaltSearch, so an empty or unknown
        // line must not lift it.
        if (!Is(searchActive)) Set(inputBlocked, false);
        return;
    }
    if (!KnownCommand(c)) {
        PrintFlush("info string Unknown command: %s\n", c.word);
        if (!Is(searchActive)) Set(inputBlocked, false);
        return;
    }
    // Known commands that reach this point during a search are dropped without a reply, so a
    // position or setoption line cannot change what the search is using.
    if (Is(searchActive)) return;
    // A finished infinite or ponder search waiting for stop still owns the position: a go or a
    // new position now would run a search inside it and report a move of another board.
    const bool holding = Is(readingAfterSearch);

    // The argument must start with "go" as a whole word: "go depth 8" is accepted, "gold" is
    // refused.
    if (c.Is("benchmark") && !holding) {
        if (!*c.arguments) BenchmarkCommand(pos, "go movetime 1000");
        else if (!std::strncmp(c.arguments, "go", 2) && (!c.arguments[2] || IsSpace(c.arguments[2])))
            BenchmarkCommand(pos, c.arguments);
        else PrintFlush("info string benchmark takes a go command: %s\n", c.arguments);
    }
    if (c.IsBare("makeundo")) MakeUndoCommand(pos);
    if (c.IsBare("triple-lookup")) TripleLookupCommand(pos);
    if (c.IsBare("total-lookup")) TotalLookupCommand(pos);
    if (c.Is("verify-triple")) VerifyTripleCommand(pos, c.arguments);
    if (c.Is("perft") || c.Is("perft-check")) PerftLine(pos, c);
    if (c.Is("drawboard")) DrawBoard(pos);
    if (c.IsBare("eval")) EvalCommand(pos);
    if (c.Is("go") && !holding) {
        // The full line is passed, not the arguments, because ParseGo discards the first word as
        // the command.
        ParseGo(pos, c.word);
        // A refused position gets an answer at once instead of a search.
        if (positionValid) LaunchSearch(pos);
        else PrintFlush("bestmove NULL\n");
    }
    if (c.Is("position") && !holding) PositionCommand(pos, c.arguments);
    if (c.Is("setoption")) {
        char name[8];
        const char *rest = NextWord(c.arguments, name, sizeof name);
        while (IsSpace(*rest)) rest++;
        // "setoption name Hash value 64" passes on "Hash value 64".
        if (!std::strcmp(name, "name") && *rest) SetOptionCommand(rest);
        else PrintFlush("info string setoption needs a name: %s\n", c.word);
    }
    if (c.IsBare("uci")) UciCommand();
    // Pushes out what handlers wrote with plain printf, which could otherwise sit in the buffer
    // when stdout is a pipe.
    std::fflush(stdout);
    Set(inputBlocked, false);
}
