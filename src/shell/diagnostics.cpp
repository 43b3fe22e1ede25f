/*
 * Runs the diagnostic commands on the given position and prints what they find. Perft pairs each
 * root move it makes with an unmake, and the evaluation check pairs one board inversion with a
 * second. PerftCheckCommand builds on the total PerftCommand returns. EvalCommand reads each score
 * from pos.state->evalScore straight after the call that produced it, before another evaluation
 * can replace it.
 */
#include "shell/diagnostics.h"

#include <cstdio>

#include "board/attacks.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "eval/evaluate.h"
#include "eval/explain.h"
#include "platform/platform.h"
#include "search/history.h"
#include "shell/output.h"
#include "shell/position_cmd.h"
#include "shell/report.h"

uint64_t PerftCommand(Position &pos, int depth) {
    if (depth < 1) depth = 1;
    if (depth > MaxPerftDepth) depth = MaxPerftDepth;
    DrawBoard(pos);
    const uint64_t start = TickCountMs() * 1000;
    Move list[MaxMoves];
    Move *end = GenPseudoLegalMoves(pos, list);
    uint64_t total = 0;
    for (Move *m = list; m < end; m++) {
        const Move move = *m & MoveMask;
        MakeMoveUncounted(pos, move);
        ComputeAttackInfo(pos);
        // Legality is tested after the move is made, from freshly computed attacks; an illegal
        // move is not counted but is still unmade.
        if (!MoverInCheck(pos)) {
            char text[8];
            std::printf("%s ", MoveText(move, text));
            if (depth == 1) {
                std::printf("1\n");
                total++;
            } else {
                PerftCount(pos, depth - 1);
                // At depth 3 the line shows counter 2, a slash and counter 1, and the total gains
                // counter 2, the deepest level.
                for (int d = depth - 1; d >= 2; d--)
                    std::printf("%llu/", (unsigned long long)PerftCounters[d]);
                std::printf("%llu\n", (unsigned long long)PerftCounters[1]);
                total += PerftCounters[depth - 1];
            }
        }
        UnmakeMove(pos, move);
    }
    // The moves figure counts pseudo-legal root moves, so it can exceed the number of lines
    // printed above.
    std::printf("TOTAL %llu  moves %ld  time: %llu us\n", (unsigned long long)total,
                long(end - list), (unsigned long long)(TickCountMs() * 1000 - start));
    std::fflush(stdout);
    return total;
}

void PerftCheckCommand(Position &pos, int depth, int64_t expected) {
    const uint64_t total = PerftCommand(pos, depth);
    if (int64_t(total) != expected) {
        char message[96];
        std::snprintf(message, sizeof message, "Perfd failed: computed: %lld given: %lld",
                      (long long)total, (long long)expected);
        FatalError("%s", message);
    }
}

int makeUndoRepetitions = 10000000;

void MakeUndoCommand(Position &pos) {
    Move list[MaxMoves];
    GenQuiet(pos, GenCaptures(pos, list, ~0ULL), HistoryTable[pos.threadIndex]);
    int count = 0;
    for (Move *m = list; *m; m++) count++;
    std::printf("%d psudo-legal moves\n", count);
    std::fflush(stdout);
    const uint64_t start = TickCountMs() * 1000;
    MakeUnmakeLoop(pos, list, makeUndoRepetitions);
    // The literal 0 accounts for the default ten million passes: 20 moves make 200 million pairs.
    std::printf("%d0 million MakeUndo in %.3fs\n", count,
                double(TickCountMs() * 1000 - start) * 1e-6);
}

void EvalCommand(Position &pos) {
    // The inversions set the position up again; a refused position must stay refused.
    const bool wasValid = positionValid;
    EvalExplanation(pos);
    const int a = pos.state->evalScore;
    EvalEvaluation(pos, -32767, 32767, 0);
    const int b = pos.state->evalScore;
    if (a != b) std::printf("ERROR with EvalExplanation compared to EvalEvaluation %d %d\n", a, b);
    // The mirrored position must give the same score with the same sign; the second inversion
    // brings the original board back.
    InvertBoard(pos);
    EvalEvaluation(pos, -32767, 32767, 0);
    const int c = pos.state->evalScore;
    if (a != c) {
        char fen[128];
        std::printf("ERROR in InvertBoard Eval compared to Invert %d %d\n", a, c);
        std::printf("FEN is: %s\n", WriteFen(pos, fen));
    }
    InvertBoard(pos);
    positionValid = wasValid;
    std::fflush(stdout);
}
