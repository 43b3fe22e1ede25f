// Boards and table indices, and the look-up of a position's value in the set.
#include "tbgen/indexing.h"

#include "tbgen/values.h"

namespace tbgen {

bool DecodeIndex(const Table &t, uint64_t index, Board &b) {
    TablePlacement pl;
    IndexToPlacement(t.shape, index, pl);
    if (!BoardFromPlacement(t.shape, pl, b)) return false;
    // Two pairs side by side are no Z position for the readers (only the first of a chain is a
    // candidate) and could take each other; the two-pair table leaves them out.
    if (b.pairs & (b.pairs << 1) & ~0x0101010101010101ULL) return false;
    return !InCheck(b, 1);
}

bool SecondImageSignature(const Signature &sig, const uint8_t *frame, Square other, Square mover,
                          Signature &mirrored) {
    const Square o = frame[other], m = frame[mover];
    if (FileOf(o) != RankOf(o) || FileOf(m) != RankOf(m)) return false;
    // The signature in the frame, then reflected in its a1-h8 diagonal.
    const uint8_t *reflected = TransformedSquare[1];
    mirrored = sig;
    for (int i = 0; i < sig.count; ++i)
        mirrored.square[i] = reflected[frame[sig.square[i]]];
    mirrored.whiteKing = reflected[frame[sig.whiteKing]];
    mirrored.blackKing = reflected[frame[sig.blackKing]];
    return true;
}

bool RepresentativeIndex(const TableSet &set, int table, const Board &b, bool whiteToMove,
                         Bitboard pairSet, uint64_t &index) {
    Signature sig;
    SignatureOf(b, whiteToMove, pairSet, sig);
    int found;
    if (sig.count > MaxUnits ||
        !SignatureToTable(*set.registry, set.shapes.data(), sig, found, index) || found != table)
        return false;
    if (sig.pawns) return true;
    const Square other = whiteToMove ? b.king[1] : b.king[0];
    const Square mover = whiteToMove ? b.king[0] : b.king[1];
    const uint8_t *frame = TransformedSquare[FrameTransform(false, whiteToMove, other, mover)];
    Signature mirrored;
    if (!SecondImageSignature(sig, frame, other, mover, mirrored)) return true;
    uint64_t other2;
    if (SignatureToTable(*set.registry, set.shapes.data(), mirrored, found, other2) &&
        other2 < index)
        index = other2;
    return true;
}

bool LookupValue(const TableSet &set, const Board &board, bool whiteToMove, int &value) {
    if (PopCount(board.occ) == 2) {  // bare kings
        value = 0;
        return true;
    }
    Bitboard whitePawns = 0, blackPawns = 0;
    for (Bitboard u = board.occ; u;) {
        Square s = PopLsb(u);
        if (board.sq[s] == CodePawn) whitePawns |= Bit(s);
        if (board.sq[s] == (CodePawn | CodeOpponent)) blackPawns |= Bit(s);
    }
    Bitboard candidates = PairCandidatesOf(whitePawns, blackPawns);
    // The Z tables first, as the readers try them, then with fewer pairs.
    for (;;) {
        Signature sig;
        SignatureOf(board, whiteToMove, candidates, sig);
        int table;
        uint64_t index;
        if (sig.count <= MaxUnits &&
            SignatureToTable(*set.registry, set.shapes.data(), sig, table, index)) {
            const Table *t = set.tables[table];
            if (index < EntriesOf(*t)) {
                int16_t v;
                if (!ValueAt(*t, index, v)) return false;
                value = v;
                return value != Illegal;
            }
        }
        if (!candidates) return false;
        candidates &= candidates - 1;
    }
}

}  // namespace tbgen
