#include "shell/reports.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/attacks.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "board/tables.h"
#include "eval/evaluate.h"
#include "platform/platform.h"
#include "search/root_database.h"
#include "search/search.h"
#include "search/search_options.h"
#include "search/search_reports.h"
#include "search/tt.h"
#include "shell/options.h"
#include "shell/time_control.h"
#include "smp/threads.h"

std::atomic<bool> infoPrinted{false};

char *ScoreText(int score, char *buffer) {
    if (score > 27952) std::sprintf(buffer, "mate %d", (30001 - score) / 2);
    else if (score < -27952) std::sprintf(buffer, "mate %d", (-score - 30000) / 2);
    else std::sprintf(buffer, "cp %d", score);
    return buffer;
}

const char *BoundText(int score, int alpha, int beta) {
    if (score >= beta) return " lowerbound";
    if (score <= alpha) return " upperbound";
    return "";
}

namespace {

// Milliseconds and nodes per second of the search so far.
void Rates(int64_t elapsed, uint64_t &nodes, int64_t &time, uint64_t &nps) {
    nodes = TotalNodes();
    time = elapsed / 1000;
    nps = time > 0 ? nodes / uint64_t(time) * 1000 : 0;
}

// The move of the first of the four table entries of the position that matches its key.
Move TableMove(const Position &pos) {
    TransSlot *bucket = TransBucket(pos.state->key);
    for (int i = 0; i < 4; i++) {
        const TransEntry e = LoadTransEntry(bucket[i]);
        if (e.check == uint32_t(pos.state->key >> 32)) return e.hashMove;
    }
    return 0;
}

// The game's positions since its last irreversible move, the root last.
uint64_t historyKeys[RepKeyCount];
int historyCount = 0;

// The key without its en-passant part. Only the first position after a pawn move can carry an
// en-passant square; taking it as repeated by the same placement without one cuts a PV at
// worst one position early, never late.
uint64_t RepetitionKey(const PlyState *st) {
    return st->epSquare ? st->key ^ EpKey[FileOf(st->epSquare)] : st->key;
}

int HistoryCount(uint64_t key) {
    int n = 0;
    for (int i = 0; i < historyCount; i++) n += historyKeys[i] == key;
    return n;
}

// The line from the first move on, from the PV hash and then the transposition table. Every
// move shown is legal in sequence, and the line ends where the game would: at a position seen
// for the third time (the game's history included), at the fifty-move rule, or at mate. False
// when the first move is not legal in the position (the line is not shown).
bool PvText(Position &pos, Move first, char *text, size_t size) {
    char buffer[8];
    if (!MoveIsPseudoLegal(pos, first) || !MakeLegalMove(pos, first)) return false;
    __atomic_store_n(&pos.nodes, pos.nodes - 1, __ATOMIC_RELAXED);
    size_t length = std::snprintf(text, size, "%s", MoveText(first, buffer));
    Move made[256];
    uint64_t seen[256];
    int count = 0;
    made[count] = first;
    seen[count++] = RepetitionKey(pos.state);
    while (count < 250 && length < size - 8) {
        EvalEvaluation(pos, -EvalFullWindow, EvalFullWindow, 0);
        if (pos.state->fifty >= 100 || HistoryCount(RepetitionKey(pos.state)) >= 2) break;
        PvEntry pv;
        const Move next = (ProbePv(pos.state->key, pv) ? pv.move : TableMove(pos)) & MoveMask;
        if (!next || !MoveIsPseudoLegal(pos, next)) break;
        if (!MakeLegalMove(pos, next)) break;
        __atomic_store_n(&pos.nodes, pos.nodes - 1, __ATOMIC_RELAXED);
        made[count] = next;
        seen[count] = RepetitionKey(pos.state);
        bool repeated = false;
        for (int i = 0; i < count && !repeated; i++) repeated = seen[i] == seen[count];
        count++;
        if (repeated) break;
        length += std::snprintf(text + length, size - length, " %s", MoveText(next, buffer));
    }
    while (count > 0) UnmakeMove(pos, made[--count]);
    return true;
}

}  // namespace

void NoteGameHistory(const PlyState *oldest, int count) {
    historyCount = std::min(count, RepKeyCount);
    for (int i = 0; i < historyCount; i++) historyKeys[i] = RepetitionKey(oldest + i);
}

void ReportInfo(int64_t elapsed) {
    if (elapsed < int64_t(outputDelay) * 1000) return;
    infoPrinted = true;
    uint64_t nodes, nps;
    int64_t time;
    Rates(elapsed, nodes, time, nps);
    const uint64_t tbHits = TotalTbHits();
    const int hashFull = doHashFull ? HashFull(uint64_t(elapsed) + ProcessCpuMs() + nodes) : 0;
    lastInfoTime = elapsed;
    char line[256];
    int n = std::snprintf(line, sizeof line, "info time %lld nodes %llu nps %llu", (long long)time,
                          (unsigned long long)nodes, (unsigned long long)nps);
    if (hashFull) n += std::snprintf(line + n, sizeof line - n, " hashfull %d", hashFull);
    if (tbHits) n += std::snprintf(line + n, sizeof line - n, " tbhits %llu", (unsigned long long)tbHits);
    const uint64_t cpu = ProcessCpuMs() - searchStartCpu;
    const int load = time > 0 ? int(cpu * 1000 / uint64_t(time)) : 0;
    std::snprintf(line + n, sizeof line - n, " cpuload %d\n", load);
    PrintFlush("%s", line);
}

void ReportPV(Position &pos, int64_t elapsed, int alpha, int score, int beta) {
    if (elapsed < int64_t(outputDelay) * 1000) return;
    infoPrinted = true;
    uint64_t nodes, nps;
    int64_t time;
    Rates(elapsed, nodes, time, nps);
    const uint64_t tbHits = TotalTbHits();
    if (multiPv == 1) multiPvLines[0] = {rootBestMove, score, alpha, beta, rootDepth};
    // Each move once, under consecutive numbers.
    int shown = 0;
    Move shownMoves[MaxRootMoves];
    for (int i = 0; i < multiPv && multiPvLines[i].move; i++) {
        const MultiPvLine &line = multiPvLines[i];
        const Move move = line.move & MoveMask;
        bool again = false;
        for (int j = 0; j < shown && !again; j++) again = shownMoves[j] == move;
        static char pv[256 * 6 + 16];
        if (again || !PvText(pos, move, pv, sizeof pv)) continue;
        shownMoves[shown++] = move;
        char head[160], scoreText[32];
        int n = std::snprintf(head, sizeof head, "info multipv %d time %lld nodes %llu nps %llu", shown,
                              (long long)time, (unsigned long long)nodes, (unsigned long long)nps);
        if (tbHits) std::snprintf(head + n, sizeof head - n, " tbhits %llu", (unsigned long long)tbHits);
        PrintFlush("%s score %s%s depth %d pv %s\n", head, ScoreText(line.score, scoreText),
                   BoundText(line.score, line.alpha, line.beta), line.depth / 2, pv);
    }
}

void ReportDatabaseMove(const Position &pos, const DatabaseMove &database) {
    char score[32], move[8];
    if (database.mate) std::snprintf(score, sizeof score, "mate %d", database.mate);
    else std::snprintf(score, sizeof score, "cp 0");
    PrintFlush("info depth 0 score %s nodes %llu time %lld tbhits %llu pv %s\n", score,
               (unsigned long long)pos.nodes, (long long)(ElapsedMicroseconds() / 1000),
               (unsigned long long)database.tbHits, MoveText(database.move, move));
}

void ReportBestMove(Position &pos) {
    char best[8], ponder[8];
    if (!rootBestMove) {
        PrintFlush("bestmove NULL\n");
        return;
    }
    const Move move = rootBestMove & MoveMask;
    MakeMoveUncounted(pos, move);
    EvalEvaluation(pos, -EvalFullWindow, EvalFullWindow, 0);
    PrintFlush("hash %lld\n", (long long)pos.state->key);
    Move ponderMove = TableMove(pos) & MoveMask;
    if (ponderOption && !ponderMove) {
        for (int depth = 2; depth <= 10; depth += 2) {
            if (pos.whiteToMove) SearchPv<White>(pos, -32750, 32750, depth, InCheck(pos));
            else SearchPv<Black>(pos, -32750, 32750, depth, InCheck(pos));
        }
        ponderMove = (pos.state + 1)->move & MoveMask;
        EvalEvaluation(pos, -EvalFullWindow, EvalFullWindow, 0);
    }
    if (ponderMove && MoveIsPseudoLegal(pos, ponderMove)) {
        MakeMoveUncounted(pos, ponderMove);
        EvalEvaluation(pos, -EvalFullWindow, EvalFullWindow, 0);
        const bool illegal = pos.whiteToMove ? pos.state->blackKingCheckers : pos.state->whiteKingCheckers;
        UnmakeMove(pos, ponderMove);
        if (illegal) ponderMove = 0;
    } else {
        ponderMove = 0;
    }
    UnmakeMove(pos, move);
    // Without a move to ponder on the line ends with the best move.
    if (ponderMove)
        PrintFlush("bestmove %s ponder %s\n", MoveText(move, best), MoveText(ponderMove, ponder));
    else
        PrintFlush("bestmove %s\n", MoveText(move, best));
}

namespace {

// The iteration lines appear only once the search has printed a line of its own.
void PrintDepth(int plies) {
    if (infoPrinted) PrintFlush("info depth %d\n", plies);
}

void PrintCurrentMove(Move move, int number) {
    if (!infoPrinted) return;
    char text[8];
    PrintFlush("info currmove %s currmovenumber %d\n", MoveText(move, text), number);
}

void PrintLines(Position &pos, int alpha, int score, int beta) {
    ReportPV(pos, ElapsedMicroseconds(), alpha, score, beta);
}

void PrintText(const char *line) { PrintFlush("%s\n", line); }

}  // namespace

void InstallSearchReports() {
    searchReports = {PrintDepth, PrintCurrentMove, PrintLines, TimeCheck, PrintText};
    periodicInfo = ReportInfo;
}
