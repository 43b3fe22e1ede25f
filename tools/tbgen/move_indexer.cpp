// The move indexer: a board's index split by slot, so that a move changes one part of it.
#include "tbgen/move_indexer.h"

#include "tbgen/indexing.h"

namespace tbgen {

namespace {

// The second image of a pawnless position whose kings both stand on the frame's diagonal (the
// reflection in it gives the position's other index); false when it cannot be had.
bool SecondImage(const Signature &sig, const SignatureKey &key, int32_t entry, bool whiteToMove,
                 Square other, Square mover, MoveIndexer &m, uint64_t base[2]) {
    const int family = int(m.shape->family);
    const uint8_t *first = TransformedSquare[m.transform[0]];
    // The reflection in the diagonal, then the frame of the reflected position, as
    // RepresentativeIndex takes them; the two make one board symmetry.
    Signature mirrored;
    if (!SecondImageSignature(sig, first, other, mover, mirrored)) return true;
    FramePosition second;
    if (!SignatureToFrame(mirrored, key, entry, second)) return true; // none, as for the full index
    const Square o2 = whiteToMove ? mirrored.blackKing : mirrored.whiteKing;
    const Square k2 = whiteToMove ? mirrored.whiteKing : mirrored.blackKing;
    const uint8_t *then = TransformedSquare[FrameTransform(false, whiteToMove, o2, k2)];
    int both = -1;
    // The symmetry that takes b1 where the two together take it (b1's eight images differ).
    const Square b1 = then[TransformedSquare[1][first[1]]];
    for (int t = 0; t < 8; ++t)
        if (TransformedSquare[t][1] == b1) both = t;
    if (both < 0) return false;
    for (int i = 0; i < sig.count; ++i) {
        const unsigned sq = unsigned(second.square[i]);
        if (sq > 63 || SquareNumber[family][second.code[i]][sq] == NoSquareNumber) return false;
        m.number[1][i] = SquareNumber[family][second.code[i]][sq];
    }
    m.transform[1] = both;
    base[1] = uint64_t(second.kingPair) * m.shape->perKingPair;
    m.images = 2;
    return true;
}

} // namespace

bool SetUpMoveIndexer(const TableSet &set, int table, const Board &b, bool whiteToMove,
                      Bitboard pairSet, MoveIndexer &m) {
    Signature sig;
    SignatureOf(b, whiteToMove, pairSet, sig);
    if (sig.count > MaxUnits) return false;
    const SignatureKey key = KeyOf(sig);
    const int32_t entry = RegistryEntryOf(*set.registry, key);
    if (entry < 0 || (entry & 0xFFFF) != table) return false;
    const TableShape &shape = set.shapes[size_t(table)];
    if (shape.singleValue) return false;
    // Units of one code must share one combined number: which of them fills which slot then
    // does not matter, though the order of the units on the board changes with the move.
    for (int i = 0; i < MaxUnits; ++i) {
        if (shape.code[i] == CodeEmpty || shape.run[i] == 0) continue;
        int same = 0;
        for (int j = 0; j < MaxUnits; ++j)
            same += shape.code[j] == shape.code[i];
        if (same != shape.run[i]) return false;
    }
    FramePosition frame;
    if (!SignatureToFrame(sig, key, entry, frame)) return false;
    const int family = int(shape.family);
    m.shape = &shape;
    m.count = sig.count;
    m.images = 1;
    m.whiteToMove = whiteToMove;
    m.king[0] = b.king[0];
    m.king[1] = b.king[1];
    const Square other = whiteToMove ? b.king[1] : b.king[0];
    const Square mover = whiteToMove ? b.king[0] : b.king[1];
    m.transform[0] = FrameTransform(sig.pawns, whiteToMove, other, mover);
    uint64_t base[2] = {uint64_t(frame.kingPair) * shape.perKingPair, 0};
    m.movable = 0;
    for (int i = 0; i < MaxUnits; ++i) {
        m.code[i] = frame.code[i];
        m.number[0][i] = m.number[1][i] = 0;
        if (i >= sig.count) continue;
        const unsigned sq = unsigned(frame.square[i]);
        if (sq > 63 || SquareNumber[family][frame.code[i]][sq] == NoSquareNumber) return false;
        m.number[0][i] = SquareNumber[family][frame.code[i]][sq];
        if (frame.code[i] == CodePair) continue;
        const Square at = sig.square[(entry >> (16 + 2 * i)) & 3];
        m.movable |= Bit(at);
        m.slot[at] = uint8_t(i);
    }
    for (int i = 0, start = 0; i < MaxUnits; ++i) {
        if (shape.run[i] != 0) start = i;
        m.runStart[i] = uint8_t(start);
        m.runLength[i] = shape.run[start];
        m.stride[i] = 1;
        for (int j = i + 1; j < MaxUnits; ++j)
            m.stride[i] *= shape.radix[j];
    }
    if (!sig.pawns && !SecondImage(sig, key, entry, whiteToMove, other, mover, m, base))
        return false;
    // Each image's index, less the part of each slot's run.
    for (int j = 0; j < m.images; ++j) {
        uint64_t total = base[j];
        for (int i = 0; i < m.count; ++i)
            if (m.runStart[i] == i) total += m.RunPart(j, i, m.number[j][i]);
        for (int i = 0; i < m.count; ++i)
            m.rest[j][i] = total - m.RunPart(j, i, m.number[j][i]);
        if (j == 0) m.units = total - base[0];
    }
    return true;
}

}  // namespace tbgen
