#include "shell/go.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/movegen.h"
#include "egdb/triple.h"
#include "platform/platform.h"
#include "search/root_database.h"
#include "search/search.h"
#include "search/search_common.h"
#include "search/tt.h"
#include "shell/control.h"
#include "shell/input.h"
#include "shell/options.h"
#include "shell/output.h"
#include "shell/reports.h"
#include "shell/time_control.h"
#include "shell/timer.h"
#include "smp/threads.h"

namespace {

int64_t periodReserve[2] = {0, 0};
int storedMovesToGo = 0;

Move CoordinateMoveText(const Position &pos, const char *word) {
    const size_t length = std::strlen(word);
    if (length < 4) return 0;
    const Square from = (word[0] - 'a') + 8 * (word[1] - '1');
    const Square to = (word[2] - 'a') + 8 * (word[3] - '1');
    if (from < 0 || from > 63 || to < 0 || to > 63) return 0;
    Move move = MakeMoveWord(from, to);
    const uint8_t piece = pos.board[from];
    if ((piece & 7) == King && std::abs(FileOf(from) - FileOf(to)) == 2) move |= FlagCastle << 12;
    else if ((piece & 7) == Pawn && pos.state->epSquare && to == pos.state->epSquare) move |= FlagEnPassant << 12;
    if (length == 5) {
        const char *promotion = std::strchr("nbrq", word[4]);
        if (word[4] && promotion) move |= Move(FlagPromoKnight + (promotion - "nbrq")) << 12;
    }
    return move;
}

bool IsGoWord(const char *w) {
    static const char *const words[] = {"depth", "movetime", "wtime", "btime", "winc", "binc",
                                        "movestogo", "infinite", "ponder", "searchmoves",
                                        "nodes", "mate"};
    for (const char *word : words)
        if (!std::strcmp(w, word)) return true;
    return false;
}

}  // namespace

void ParseGo(Position &pos, const char *line) {
    int64_t wtime = InfiniteTime, btime = InfiniteTime, winc = 0, binc = 0;
    int movesToGo = 0;
    bool depthGiven = false, timeGiven = false;
    limits = TimeLimits{};
    Set(stopRequested, false);
    Set(infinite, false);
    Set(pondering, false);
    newPonderhit = false;
    increasedDepth = false;
    searchMovesGiven = false;
    lastInfoTime = 0;
    int searchMoveCount = 0;

    char copy[LineBufferSize];
    std::snprintf(copy, sizeof copy, "%s", line);
    char *save = nullptr;
    char *word = strtok_r(copy, " \t\r\n", &save);  // "go"
    // A go word found where a limit's number should be is read again as a word.
    char *again = nullptr;
    auto nextWord = [&]() -> char * {
        char *w = again ? again : strtok_r(nullptr, " \t\r\n", &save);
        again = nullptr;
        return w;
    };
    // The number after a limit word, clamped to a sane range; absurd values are named.
    auto number = [&](int64_t lo, int64_t hi, int64_t below, int64_t &value) {
        char *w = nextWord();
        const bool read = ReadGoNumber(word, w, lo, hi, below, value);
        if (!read && w && IsGoWord(w)) again = w;
        return read;
    };
    int64_t n = 0, movetime = InfiniteTime;
    while ((word = nextWord())) {
        if (!std::strcmp(word, "depth")) {
            if ((depthGiven = number(1, 255, 1, n))) limits.depthLimit = int(n);
        } else if (!std::strcmp(word, "movetime")) {
            if ((timeGiven = number(1, MaxClockMs, 1, n)))
                movetime = limits.absoluteLimit = MoveTimeLimit(n);
        } else if (!std::strcmp(word, "wtime")) {
            if (number(0, MaxClockMs, 0, n)) wtime = n * 1000;
        } else if (!std::strcmp(word, "btime")) {
            if (number(0, MaxClockMs, 0, n)) btime = n * 1000;
        } else if (!std::strcmp(word, "winc")) {
            if (number(0, MaxClockMs, 0, n)) winc = n * 1000;
        } else if (!std::strcmp(word, "binc")) {
            if (number(0, MaxClockMs, 0, n)) binc = n * 1000;
        } else if (!std::strcmp(word, "movestogo")) {
            // 0 stands for no moves to go, as when the word is missing.
            if (number(1, 10000, 0, n)) movesToGo = int(n);
        } else if (!std::strcmp(word, "infinite")) {
            Set(infinite, true);
        } else if (!std::strcmp(word, "ponder")) {
            Set(pondering, true);
        } else if (!std::strcmp(word, "searchmoves")) {
            searchMovesGiven = true;
        } else if (!std::strcmp(word, "nodes")) {
            if (number(1, int64_t(1) << 62, 1, n)) limits.nodeLimit = uint64_t(n);
        } else if (!std::strcmp(word, "mate")) {
            if (number(1, 1000, 1, n)) limits.mateLimit = int(n);
        } else if (searchMovesGiven) {
            if (searchMoveCount < MaxRootMoves) searchMoves[searchMoveCount++] = CoordinateMoveText(pos, word);
        } else {
            // An unknown word is reported and skipped; the limits understood still hold.
            ReportError("go string: %s\n", word);
        }
    }
    searchMoves[searchMoveCount] = 0;
    if (limits.mateLimit && !depthGiven && !timeGiven && limits.nodeLimit == 0 &&
        wtime == InfiniteTime && btime == InfiniteTime)
        limits.depthLimit = 2 * limits.mateLimit + 2;

    // Period reserves at the start of a game or a new time-control period.
    if (newGameFlag || movesToGo > storedMovesToGo) {
        storedMovesToGo = movesToGo;
        // Sides without a clock keep no reserve (the product would overflow).
        auto reserve = [](int64_t t) {
            return t == InfiniteTime ? 0 : std::max(t - 500000, t * 95 / 100);
        };
        periodReserve[White] = reserve(wtime);
        periodReserve[Black] = reserve(btime);
    }
    const bool white = pos.whiteToMove;
    int64_t own = (white ? wtime : btime);
    if (own != InfiniteTime) own -= int64_t(bufferTime) * 1000;
    if (own < 0) own = 0;
    if (own == InfiniteTime) {
        analysisMode = true;
        return;
    }
    limits.increment = white ? winc : binc;
    if (alternativeTimeUsage)
        AlternativeAllocator(periodReserve[white ? White : Black], own, movesToGo, storedMovesToGo);
    else
        OrdinaryAllocator(own, movesToGo);
    // movetime caps the search also under a clock.
    limits.absoluteLimit = std::min(limits.absoluteLimit, movetime);
    analysisMode = false;
}

void LaunchSearch(Position &pos) {
    // The engine is busy; the game and search counters, the clocks of the search.
    Set(engineIdle, false);
    Set(inputBlocked, false);
    if (newGameFlag) {
        searchesSinceNewGame = 0;
        newGameFlag = 0;
    } else {
        searchesSinceNewGame++;
    }
    searchStart = int64_t(TickCountMicroseconds());
    searchStartCpu = ProcessCpuMs();
    pos.nodes = 0;

    // The root results are cleared; the repetition list from the state stack.
    pos.repCount = 0;
    infoPrinted = false;
    Set(ponderhitReceived, false);
    rootBestMove = 0;
    rootScore = rootDepth = 0;
    ClearLines();
    PlyState *st = pos.state;
    const int available = StateIndex(pos) - 1;
    const int fifty = std::min<int>(st->fifty, std::max(available, 0));
    if (st->fifty <= 110) {
        for (int i = 0; i <= fifty; i++) pos.repKeys[i] = (st - fifty + i)->key;
        pos.repCount = uint64_t(fifty);
        NoteGameHistory(st - fifty, fifty + 1);
        // In analysis only positions seen twice before the root count as repeated.
        if (analysisMode) {
            for (int i = 0; i < fifty; i++) {
                bool again = false;
                for (int j = i + 2; j < fifty && !again; j += 2) again = pos.repKeys[j] == pos.repKeys[i];
                if (!again) pos.repKeys[i] = 0;
                (st - fifty + i + 1)->move = 0;
            }
        }
    } else {
        NoteGameHistory(st, 1);
    }

    // The root moves to entry 1 of the stack.
    PlyState root = *st;
    std::memset(pos.stateStack, 0, 256 * sizeof(PlyState));
    pos.stateStack[1] = root;
    pos.state = pos.stateStack + 1;
    pos.height = 0;

    // A new table age; a move from the databases needs no search.
    NextGeneration();
    dbInEval = true;
    DatabaseMove database;
    if (RootDatabaseMove(pos, database)) {
        ReportDatabaseMove(pos, database);
    } else {
        Set(inputBlocked, false);
        prevIterScore = -MateScore;
        easyMove = false;
        Set(abortSearch, false);
        Set(searchActive, true);
        pos.tbHits = 0;
        search_detail::infiniteAnalysis = Is(infinite);

        // The search proper, on search thread 0.
        Position &search = RootSearchPosition();
        HandOverToThreads(pos, search);
        if (search.whiteToMove) IterativeDeepening<White>(search);
        else IterativeDeepening<Black>(search);

        // The threads are done: the final line.
        Set(inputBlocked, true);
        EndSearchThreads();
        Set(searchActive, false);
        lastSearchDepth = rootDepth;
        ReportPV(search, ElapsedMicroseconds(), -32767, rootScore, 32767);
    }
    Set(inputBlocked, false);

    // Hold bestmove back while pondering or analysing without limit. The input is
    // read here only once the timer thread has left its polling loop.
    auto holding = [] {
        return (Is(infinite) && !Is(stopRequested)) ||
               (Is(pondering) && !Is(stopRequested) && !Is(ponderhitReceived));
    };
    while (holding() && Is(timerRunning)) SleepMicroseconds(HandshakeMicroseconds);
    if (Is(infinite) && !Is(stopRequested)) {
        Set(readingAfterSearch, true);
        while (!Is(stopRequested)) ReadLine(mainPosition);
    }
    if (Is(pondering) && !Is(stopRequested) && !Is(ponderhitReceived)) {
        Set(readingAfterSearch, true);
        while (!Is(stopRequested) && !Is(ponderhitReceived)) ReadLine(mainPosition);
    }

    // bestmove; the engine is idle again.
    Set(readingAfterSearch, false);
    Set(inputBlocked, true);
    ReportBestMove(pos);
    Set(inputBlocked, false);
    Set(engineIdle, true);
    if (Is(newGamePending)) StartNewGame(pos);
    while (Is(waitingForIdle)) SleepMicroseconds(HandshakeMicroseconds);
}
