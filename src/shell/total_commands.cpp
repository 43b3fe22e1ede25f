#include "shell/total_commands.h"

#include <cstdio>
#include <cstdlib>

#include "board/attacks.h"
#include "egdb/total.h"
#include "egdb/triple.h"
#include "eval/evaluate.h"
#include "platform/platform.h"
#include "search/search.h"
#include "shell/output.h"
#include "shell/position_cmd.h"
#include "shell/report.h"

bool RootDatabaseMove(Position &pos) {
    // Step 1. Evaluate past the evaluation cache, so that its own database probe runs; once the
    // TripleBase decides the root itself, the search's evaluations need not probe it.
    PlyState *st = pos.state;
    constexpr uint64_t Bypass = 0xFA73E65B089C41D2ULL;
    st->key ^= Bypass;
    EvalEvaluation(pos, -EvalFullWindow, EvalFullWindow, 0);
    st->key ^= Bypass;
    dbInEval = !st->evalFinal;

    // Step 2. Men on the board, a blocked pawn pair counted once.
    const Bitboard blocked = pos.pieceBB[WPawn] & (pos.pieceBB[BPawn] >> 8);
    if (PopCount(pos.occupied) - PopCount(blocked) >= 7) return false;

    // Step 3-4.
    int value, distance;
    Move move;
    if (!TotalLookup(pos, value) || !TotalBestMove(pos, move, distance) || !move) return false;
    const int men = PopCount(pos.occupied);
    int score;
    if (value == 2) score = 0;
    else if (value == 1) score = (28 - men) * 1000 - distance;
    else if (value >= 3) score = (men - 28) * 1000 + distance;
    else return false;
    char text[8];
    PrintFlush("info depth 0 score cp %d pv %s\n", score, MoveText(move, text));
    rootBestMove = move;
    return true;
}

void TotalLookupCommand(Position &pos) {
    ComputeAttackInfo(pos);
    int value = 0;
    PrintFlush("OrrelTotalValue %d\n", TotalLookup(pos, value) ? value : -100);
}

void VerifyTripleCommand(Position &pos, const char *arguments) {
    char words[4][64] = {"0", "0", "0", "0"};
    std::sscanf(arguments, "%63s %63s %63s %63s", words[0], words[1], words[2], words[3]);
    int code[4];
    for (int i = 0; i < 4; i++) code[i] = std::atoi(words[i]);
    if (!VerifyTriple(pos, code)) {
        DrawBoard(pos);
        ExitProcess(1);
    }
}
