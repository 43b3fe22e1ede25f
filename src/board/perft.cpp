/*
 * Lists pseudo-legal moves, tests them for king safety and counts legal move sequences by length.
 * PerftCount prepares the attack information and starts Count, which recurses with the colours
 * swapped and leaves the last ply to CountLegal. Both read checkers or blockers from the current
 * state, so ComputeAttackInfo has to run after a move before the search goes deeper. Results add
 * up in the global PerftCounters, which the next count clears.
 */
#include "board/perft.h"

#include <cstring>

#include "board/attacks.h"
#include "board/evasions.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/tables.h"

uint64_t PerftCounters[MaxPerftDepth + 2];

// The move lists here are only counted or matched, never ordered: the quiet moves get no keys.
const uint16_t NoHistory[16 * 64] = {};

Move *GenPseudoLegalMoves(Position &pos, Move *list) {
    ComputeAttackInfo(pos);
    if (InCheck(pos)) return GenEvasions(pos, list);
    // GenCaptures returns the position of its closing zero and GenQuiet writes on from there, so
    // the two parts form one list with one terminator.
    return GenQuiet(pos, GenCaptures(pos, list, ~0ULL), NoHistory);
}

bool MakeLegalMove(Position &pos, Move move) {
    MakeMove(pos, move);
    // MoverInCheck reads checkers from the state, so they must be recomputed for the new position
    // first.
    ComputeAttackInfo(pos);
    if (MoverInCheck(pos)) {
        UnmakeMove(pos, move);
        return false;
    }
    return true;
}

namespace {

// Is the king of side C attacked by the other side?
template <Color C> bool KingAttacked(const Position &pos) {
    constexpr int Opp = ColorBase<Opposite(C)>;
    const Square k = C == White ? pos.whiteKingSquare : pos.blackKingSquare;
    const Bitboard *bb = pos.pieceBB;
    // The lookup uses the king's own colour: from a white king on e1 it gives d2 and f2, the
    // squares where a black pawn gives check.
    if (PawnAttacks<C>(k) & bb[Opp + Pawn]) return true;
    if (KnightAttacks[k] & bb[Opp + Knight]) return true;
    if (KingAttacks[k] & bb[Opp + King]) return true;
    const Bitboard queens = bb[Opp + Queen];
    // Empty-board rays serve as a cheap filter; the occupancy lookup runs only when a matching
    // slider stands on one of them.
    if ((BishopRays[k] & (bb[Opp + LightBishop] | bb[Opp + DarkBishop] | queens)) &&
        (BishopAttacksOf(pos, k) & (bb[Opp + LightBishop] | bb[Opp + DarkBishop] | queens)))
        return true;
    return (RookRays[k] & (bb[Opp + Rook] | queens)) &&
           (RookAttacksOf(pos, k) & (bb[Opp + Rook] | queens));
}

// Legal moves of a generated list, counted without making them: generated king moves already
// avoid attacked squares and evasions only answer a single check, so only pinned pieces leaving
// their line and en-passant captures need a closer look.
template <Color Us> uint64_t CountLegal(Position &pos, const Move *list, const Move *end) {
    const Square king = Us == White ? pos.whiteKingSquare : pos.blackKingSquare;
    const Bitboard pinned = (Us == White ? pos.state->whiteKingBlockers : pos.state->blackKingBlockers) &
                            pos.pieceBB[ColorBase<Us>];
    uint64_t count = 0;
    for (const Move *m = list; m < end; m++) {
        const Move move = *m & MoveMask;
        const Square from = FromSq(move), to = ToSq(move);
        // En passant takes two pawns off their squares at once and can open a line that the pin
        // test misses, so this move is really made.
        if (FlagOf(move) == FlagEnPassant) {
            MakeMove<Us>(pos, move);
            count += !KingAttacked<Us>(pos);
            UnmakeMove<Us>(pos, move);
        } else if (!(pinned & Bit(from)) || from == king ||
                   LineType[king * 64 + to] == LineType[king * 64 + from]) {
            // A rook on e2 pinned to a king on e1 may go to e5, as both squares give LineFile; d2
            // gives LineAntiDiagonal and is not counted.
            count++;
        }
    }
    return count;
}

template <Color Us> void Count(Position &pos, int remaining, int depth) {
    constexpr Color Them = Opposite(Us);
    Move list[MaxMoves];
    const bool inCheck = Us == White ? pos.state->whiteKingCheckers : pos.state->blackKingCheckers;
    Move *end = inCheck ? GenEvasions<Us>(pos, list, ~0ULL)
                        : GenQuiet<Us>(pos, GenCaptures<Us>(pos, list, pos.pieceBB[ColorBase<Them>]),
                                       NoHistory);
    if (remaining == 1) {
        PerftCounters[depth] += CountLegal<Us>(pos, list, end);
        return;
    }
    for (Move *m = list; m < end; m++) {
        const Move move = *m & MoveMask;
        MakeMove<Us>(pos, move);
        ComputeAttackInfo(pos);
        if (!(Us == White ? pos.state->whiteKingCheckers : pos.state->blackKingCheckers)) {
            PerftCounters[depth]++;
            Count<Them>(pos, remaining - 1, depth + 1);
        }
        UnmakeMove<Us>(pos, move);
    }
}

}  // namespace

void PerftCount(Position &pos, int depth) {
    ComputeAttackInfo(pos);
    std::memset(PerftCounters, 0, sizeof PerftCounters);
    // The counters are already cleared here, so a depth below one leaves them all zero.
    if (depth < 1) return;
    if (depth > MaxPerftDepth) depth = MaxPerftDepth;
    pos.whiteToMove ? Count<White>(pos, depth, 1) : Count<Black>(pos, depth, 1);
}

void MakeUnmakeLoop(Position &pos, const Move *list, int repetitions) {
    for (int i = 0; i < repetitions; i++) {
        for (const Move *m = list; *m; m++) {
            const Move move = *m & MoveMask;
            MakeMove(pos, move);
            UnmakeMove(pos, move);
        }
    }
}
