#include "search/root_database.h"

#include "board/attacks.h"
#include "egdb/total.h"
#include "egdb/triple.h"
#include "eval/evaluate.h"
#include "search/search.h"

bool RootDatabaseMove(Position &pos, DatabaseMove &result) {
    result = DatabaseMove{};
    const uint64_t hitsBefore = pos.tbHits;
    // Evaluate past the evaluation cache, so that its own database probe runs; once the
    // TripleBase decides the root itself, the search's evaluations need not probe it.
    PlyState *st = pos.state;
    constexpr uint64_t Bypass = 0xFA73E65B089C41D2ULL;
    st->key ^= Bypass;
    EvalEvaluation(pos, -EvalFullWindow, EvalFullWindow, 0);
    st->key ^= Bypass;
    dbInEval = !st->evalFinal;

    // The TotalBases hold at most six men, a blocked pawn pair counted once.
    const Bitboard blocked = pos.pieceBB[WPawn] & (pos.pieceBB[BPawn] >> 8);
    if (PopCount(pos.occupied) - PopCount(blocked) >= 7) return false;

    // The root's value and the database's move. Value bytes: 1 won, 2 drawn, 3 + n mated in
    // n moves; a won root's move leads to a position whose side to move is mated in n moves,
    // so the line played mates in n + 1.
    int value, distance;
    Move move;
    if (!TotalLookup(pos, value)) return false;
    pos.tbHits++;
    if (!TotalBestMove(pos, move, distance) || !move) return false;
    if (value == 2)
        result.mate = 0;
    else if (value == 1)
        result.mate = distance - 3 + 1;
    else if (value >= 3)
        result.mate = -(value - 3);
    else
        return false;
    result.move = move;
    result.tbHits = pos.tbHits - hitsBefore;
    rootBestMove = move;
    return true;
}
