// The move indexer: the indices of the boards one move away from a board, worked out from the
// board's own index where the move keeps the frame, without a full look-up for every move.
#pragma once

#include <cstdint>

#include "tbgen/board.h"
#include "tbgen/table_set.h"

namespace tbgen {

// The indices in a table of the boards one move away from a board (moves made or taken back, no
// captures). The move of a unit other than a king keeps the frame (board symmetry, king pair,
// the diagonal's second image), so only the moving unit's square number changes; a king's move
// that keeps the board symmetry (and gives no second image) changes only the king pair. Each
// gives what RepresentativeIndex gives for the board after the move.
struct MoveIndexer {
    const TableShape *shape;
    int images;          // 1, or 2 with both kings on the frame's diagonal
    int count;           // units in the table's slots
    bool whiteToMove;
    Square king[2];      // white, black
    uint64_t units;      // the units' part of the first image's index
    int transform[2];    // board square to frame square, by image
    uint32_t number[2][MaxUnits];
    // The index without the part of the slot's run of identical units, by image and slot; the
    // run's first slot, length and weight in the mixed radix.
    uint64_t rest[2][MaxUnits];
    uint8_t runStart[MaxUnits], runLength[MaxUnits];
    uint64_t stride[MaxUnits];
    uint8_t code[MaxUnits];
    Bitboard movable;    // squares of the units that can move this way (not the Z pawns)
    uint8_t slot[64];    // the slot of the unit on a movable square
    // The part of slot s's run in the index of image j with the number x in slot s.
    uint64_t RunPart(int j, int s, uint32_t x) const {
        if (runLength[s] == 1) return x * stride[s];
        uint32_t u[MaxUnits] = {0, 0, 0, 0};
        for (int i = runStart[s]; i < runStart[s] + runLength[s]; ++i)
            u[i] = i == s ? x : number[j][i];
        return CombinedPieceIndex(*shape, count, u);
    }
};
// False when the board's moves must go through RepresentativeIndex one by one.
bool SetUpMoveIndexer(const TableSet &set, int table, const Board &b, bool whiteToMove,
                      Bitboard pairSet, MoveIndexer &m);
// The index after the king on from moves to to.
inline bool KingMovedIndex(const MoveIndexer &m, Square from, Square to, uint64_t &index) {
    const bool white = from == m.king[0];
    const Square w = white ? to : m.king[0], b = white ? m.king[1] : to;
    const Square other = m.whiteToMove ? b : w, mover = m.whiteToMove ? w : b;
    const int t = FrameTransform(m.shape->pawns, m.whiteToMove, other, mover);
    if (t != m.transform[0]) return false;
    const Square o = TransformedSquare[t][other], k = TransformedSquare[t][mover];
    if (!m.shape->pawns && FileOf(o) == RankOf(o) && FileOf(k) == RankOf(k)) return false;
    const int pair = m.shape->pawns ? PawnKings[o][k] : PawnlessKings[o][k];
    if (pair < 0) return false;
    index = uint64_t(pair) * m.shape->perKingPair + m.units;
    return true;
}
// The index after the unit on from moves to to; false when RepresentativeIndex must decide.
inline bool MovedIndex(const MoveIndexer &m, Square from, Square to, uint64_t &index) {
    if (from == m.king[0] || from == m.king[1]) return KingMovedIndex(m, from, to, index);
    if (!(m.movable & Bit(from))) return false;
    const int s = m.slot[from], family = int(m.shape->family);
    uint64_t best = 0;
    for (int j = 0; j < m.images; ++j) {
        const uint32_t x = SquareNumber[family][m.code[s]][TransformedSquare[m.transform[j]][to]];
        if (x == NoSquareNumber) return false;
        const uint64_t i = m.rest[j][s] + m.RunPart(j, s, x);
        if (j == 0 || i < best) best = i;
    }
    index = best;
    return true;
}

}  // namespace tbgen
