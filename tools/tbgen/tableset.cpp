#include <cstdio>
#include <cstring>

#include "tbgen/board.h"

namespace tbgen {

TableSet::TableSet() : registry(new DbRegistry) {
    ClearRegistry(*registry);
    shapes.reserve(1024);
}

TableSet::~TableSet() {
    for (Table *t : tables) delete t;
    delete registry;
}

Table *TableSet::Find(const std::string &name) const {
    for (Table *t : tables)
        if (t->name == name) return t;
    return nullptr;
}

Table *TableSet::Add(const std::string &name) {
    if (Table *t = Find(name)) return t;
    Table *t = new Table;
    t->name = name;
    TableShapeFromName(name.c_str(), GeneratorFamily(name), t->shape);
    int number = int(tables.size());
    tables.push_back(t);
    shapes.push_back(t->shape);
    RegisterTable(*registry, number, t->shape);
    return t;
}

bool HeldWhole(uint64_t positions) {
    const uint64_t bytes = positions * sizeof(int16_t);
    return bytes <= WholeTableBytes && bytes <= DistanceCacheBytes() / 8;
}

bool ReadThroughCache(Table &t, const std::string &path, std::string &error) {
    if (!OpenDistanceFile(SharedDistanceCache(), path, t.shape.positions, t.file, error))
        return false;
    std::vector<int16_t>().swap(t.value);
    return true;
}

bool DecodeIndex(const Table &t, uint64_t index, Board &b) {
    TablePlacement pl;
    IndexToPlacement(t.shape, index, pl);
    if (!BoardFromPlacement(t.shape, pl, b)) return false;
    // Two pairs side by side are no Z position for the readers (only the first of a chain is a
    // candidate) and could take each other; the two-pair table leaves them out.
    if (b.pairs & (b.pairs << 1) & ~0x0101010101010101ULL) return false;
    return !InCheck(b, 1);
}

namespace {

// The signature in a frame, then reflected in its a1-h8 diagonal.
Signature ReflectedInDiagonal(const Signature &sig, const uint8_t *frame) {
    const uint8_t *reflected = TransformedSquare[1];
    Signature mirrored = sig;
    for (int i = 0; i < sig.count; ++i)
        mirrored.square[i] = reflected[frame[sig.square[i]]];
    mirrored.whiteKing = reflected[frame[sig.whiteKing]];
    mirrored.blackKing = reflected[frame[sig.blackKing]];
    return mirrored;
}

} // namespace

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
    const Square o = frame[other], m = frame[mover];
    if (FileOf(o) != RankOf(o) || FileOf(m) != RankOf(m)) return true;
    // Both kings on the a1-h8 diagonal: the reflection in it gives the position's other index.
    const Signature mirrored = ReflectedInDiagonal(sig, frame);
    uint64_t other2;
    if (SignatureToTable(*set.registry, set.shapes.data(), mirrored, found, other2) &&
        other2 < index)
        index = other2;
    return true;
}

namespace {

// The second image of a pawnless position whose kings both stand on the frame's diagonal (the
// reflection in it gives the position's other index); false when it cannot be had.
bool SecondImage(const Signature &sig, const SignatureKey &key, int32_t entry, bool whiteToMove,
                 Square other, Square mover, MoveIndexer &m, uint64_t base[2]) {
    const int family = int(m.shape->family);
    const uint8_t *first = TransformedSquare[m.transform[0]];
    const Square o = first[other], k = first[mover];
    if (FileOf(o) != RankOf(o) || FileOf(k) != RankOf(k)) return true;
    // The reflection in the diagonal, then the frame of the reflected position, as
    // RepresentativeIndex takes them; the two make one board symmetry.
    const Signature mirrored = ReflectedInDiagonal(sig, first);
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
