#include "shell/command_loop.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "board/movegen.h"
#include "board/tables.h"
#include "egdb/index.h"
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

char *lineBuffer = nullptr;
Position mainPosition;

namespace {

bool StartsWith(const char *line, const char *prefix) {
    return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

// Text at a fixed offset of the line, or an empty text when the line is shorter.
const char *ArgumentAt(const char *line, size_t offset) {
    return std::strlen(line) >= offset ? line + offset : "";
}

void StopHandler() {
    if (Is(engineIdle)) return;
    HaltSearch(0);
    // The launcher reads input itself while it holds bestmove back: it sees the stop.
    if (Is(readingAfterSearch)) return;
    Set(waitingForIdle, true);
    while (!Is(engineIdle)) SleepMicroseconds(HandshakeMicroseconds);
    Set(waitingForIdle, false);
    Set(inputBlocked, false);
}

void NewGameHandler(Position &pos) {
    if (Is(engineIdle)) {
        NewGame(pos);
        return;
    }
    Set(newGamePending, true);
    StopHandler();
}

}  // namespace

void InitEngine() {
    static bool done = false;
    if (done) return;
    done = true;
    std::memset(&mainPosition, 0, sizeof mainPosition);
    AllocateStateStack(mainPosition);
    mainPosition.stopFlag = 0;
    AllocatePawnHash(2);
    AllocTransTable(32);
    AllocPvHash(1);
    InitSearchThreads();
    ResetHistory();
    InitCaptureOrder();
    InitAttackTables();
    InitDatabaseIndex();
    InitTotalBases();
    InitEvaluationNoise();
    BuildShelterTable();
    SetMaterialDefaults();
    BuildMaterialTable();
    BuildPieceSquare();
    BuildKpkTable();
    InitTripleBases();
    InitPositionCommand();
    NewGame(mainPosition);
    Set(engineIdle, true);
    Set(readingAfterSearch, false);
    Set(inputBlocked, false);
    lineBuffer = static_cast<char *>(std::calloc(LineBufferSize, 1));
    if (!lineBuffer) std::abort();
    Set(waitingForIdle, false);
    searchesSinceNewGame = 0;
}

void EngineMain() {
    PrintFlush("%s %s\n", "Tavrinn", "9.58b w32");
    PrintFlush("UTILITIES Enabled\n");
    PrintFlush("OrrelBases Enabled\n");
    PrintFlush("Multicore Enabled\n");
    PrintFlush("Built for Linux by the Tavrinn developers\n");
    InitEngine();
    StartTimerThread();
    // As many search threads as the machine has processors, at most eight.
    threadsOption = StartThreads(std::min(ProcessorCount(), 8));
    for (;;) ReadLine(mainPosition);
}

void ReadLine(Position &pos) {
    if (Is(inputBlocked)) return;
    int length = 0;
    bool tooLong = false;
    for (;;) {
        const int c = ReadInputByte();
        if (c < 0) {
            // End of input ends the engine like quit, after any last unterminated line.
            if (length == 0 || tooLong) ExitProcess(0);
            break;
        }
        if (c == '\n') break;
        if (length < MaxLineLength) lineBuffer[length++] = char(c);
        else tooLong = true;
    }
    if (tooLong) {
        PrintFlush("info string line longer than %d characters ignored\n", MaxLineLength);
        return;
    }
    if (length > 0 && lineBuffer[length - 1] == '\r') length--;
    lineBuffer[length] = lineBuffer[length + 1] = 0;
    DispatchCommand(pos);
}

void DispatchCommand(Position &pos) {
    Set(newGamePending, false);
    const char *line = lineBuffer;
    if (!std::strcmp(line, "quit")) ExitProcess(0);
    if (!std::strcmp(line, "stop")) return StopHandler();
    if (!std::strcmp(line, "isready")) return PrintFlush("readyok\n");
    if (!std::strcmp(line, "ponderhit")) return PonderhitHandler();
    if (!std::strcmp(line, "ucinewgame")) return NewGameHandler(pos);
    if (Is(searchActive)) return;

    if (!std::strcmp(line, "benchmark")) BenchmarkCommand(pos, "go movetime 1000");
    else if (StartsWith(line, "benchmark")) BenchmarkCommand(pos, ArgumentAt(line, 10));

    if (!std::strcmp(line, "makeundo")) MakeUndoCommand(pos);
    if (StartsWith(line, "triple-lookup")) TripleLookupCommand(pos);
    if (StartsWith(line, "total-lookup")) TotalLookupCommand(pos);
    if (StartsWith(line, "perft-check"))
        PerftCheckCommand(pos, std::atoi(ArgumentAt(line, 12)),
                          std::strtoll(ArgumentAt(line, 14), nullptr, 10));
    if (StartsWith(line, "drawboard")) DrawBoard(pos);
    if (!std::strcmp(line, "eval")) EvalCommand(pos);
    if (StartsWith(line, "perft ")) PerftCommand(pos, std::atoi(line + 6));
    if (StartsWith(line, "verify-triple")) VerifyTripleCommand(pos, ArgumentAt(line, 14));
    if (StartsWith(line, "go")) {
        ParseGo(pos, line);
        // A refused position gets an answer at once instead of a search.
        if (positionValid) LaunchSearch(pos);
        else PrintFlush("bestmove NULL\n");
    }
    if (StartsWith(line, "position")) PositionCommand(pos, ArgumentAt(line, 9));
    if (StartsWith(line, "setoption name")) SetOptionCommand(ArgumentAt(line, 15));
    if (!std::strcmp(line, "uci")) UciCommand();
    std::fflush(stdout);
    Set(inputBlocked, false);
}
