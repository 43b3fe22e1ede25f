// Boards and table indices, and the look-up of a position's value in the set.
#include "tbgen/indexing.h"

#include <algorithm>

#include "tbgen/values.h"
#include "total_writer.h"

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

void FlipBoard(const Board &b, Board &out) {
    ClearBoard(out);
    for (Bitboard u = b.occ; u;) {
        Square s = PopLsb(u);
        PutUnit(out, s ^ 56, uint8_t(b.sq[s] ^ 8));
    }
    for (Bitboard p = b.pairs; p;) out.pairs |= Bit((PopLsb(p) + 8) ^ 56);
}

namespace {

// A win read from a TotalBase file before its distance is known: any value of a win serves
// where only the losses of the moves count.
constexpr int UntimedWin = MateValue - 1;

bool FindValue(const TableSet &set, const Board &board, bool whiteToMove, bool timeWins,
               int &value);

// Wins this thread has timed lately, by the files' id and the index: a position after a capture
// is reached from the neighbouring positions the moves pass goes through next.
struct TimedWin {
    uint64_t key = 0; // 0: empty (file ids start at 1)
    int value = 0;
};
constexpr uint64_t TimedWins = 1 << 14;
thread_local TimedWin RecentWins[TimedWins];

// The value at a TotalBase index of a table read from its files: the byte gives a loss with its
// distance (mated in n moves: 2n plies) and a draw; a win gets its distance from its moves when
// asked.
bool ByteValue(const TableSet &set, const Table &t, uint64_t index, const Board &board,
               bool whiteToMove, bool timeWins, int &value) {
    uint8_t byte;
    if (!ReadValueByte(*t.files, index, byte) || byte == TotalNoValue) return false;
    if (byte == TotalWin) {
        if (!timeWins) {
            value = UntimedWin;
            return true;
        }
        const uint64_t key = t.files->id << 40 | index;
        const uint64_t slot = (index ^ t.files->id * 0x9E3779B97F4A7C15ULL) & (TimedWins - 1);
        TimedWin &recent = RecentWins[slot];
        if (recent.key == key) {
            value = recent.value;
            return true;
        }
        if (!WinValue(set, board, whiteToMove, value)) return false;
        recent.key = key;
        recent.value = value;
        return true;
    }
    value = byte == TotalDraw ? 0 : -(MateValue - 2 * (byte - TotalMatedNow));
    return true;
}

}  // namespace

bool FileValue(const TableSet &set, int table, const Signature &sig, const Board &board,
               bool whiteToMove, bool timeWins, int &value) {
    int found;
    uint64_t index;
    return SignatureToTable(*set.totalRegistry, set.totalShapes.data(), sig, found, index) &&
           found == table &&
           ByteValue(set, *set.tables[size_t(table)], index, board, whiteToMove, timeWins, value);
}

namespace {

// The value of a position for its side to move; with timeWins false a win read from a file
// may come back untimed.
bool FindValue(const TableSet &set, const Board &board, bool whiteToMove, bool timeWins,
               int &value) {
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
        // Both registries number the tables alike: a table read from its files needs only its
        // TotalBase index.
        if (sig.count <= MaxUnits &&
            SignatureToTable(*set.totalRegistry, set.totalShapes.data(), sig, table, index)) {
            const Table *t = set.tables[table];
            if (t->value.empty() && t->files)
                return ByteValue(set, *t, index, board, whiteToMove, timeWins, value);
        }
        if (sig.count <= MaxUnits &&
            SignatureToTable(*set.registry, set.shapes.data(), sig, table, index)) {
            const Table *t = set.tables[table];
            if (index < t->value.size()) {
                value = t->value[index];
                return value != Illegal;
            }
            if (t->files) return FileValue(set, table, sig, board, whiteToMove, timeWins, value);
        }
        if (!candidates) return false;
        candidates &= candidates - 1;
    }
}

}  // namespace

bool EnPassantValue(const TableSet &set, const Board &after, Square to, int &best) {
    best = NoCapture;
    for (int side : {-1, 1}) {
        const int file = FileOf(to) + side;
        if (file < 0 || file > 7 || after.sq[to + side] != (CodePawn | CodeOpponent)) continue;
        Board taken;
        ClearBoard(taken);
        for (Bitboard u = after.occ; u;) {
            const Square s = PopLsb(u);
            if (s != to) PutUnit(taken, s == to + side ? to - 8 : s, after.sq[s]);
        }
        taken.pairs = 0;
        if (InCheck(taken, 1)) continue;
        int v;
        if (!LookupValue(set, taken, true, v)) return false;
        best = std::max(best, Parent(v));
    }
    return true;
}

bool WinValue(const TableSet &set, const Board &board, bool whiteToMove, int &value) {
    Board b;
    if (whiteToMove)
        b = board;
    else
        FlipBoard(board, b);
    GenMove moves[256];
    const int n = WhiteMoves(b, NoSquare, moves);
    int best = -0x8000;
    for (int i = 0; i < n; ++i) {
        const GenMove &m = moves[i];
        Board after;
        PlayWhite(b, m, after);
        if (InCheck(after, 0)) continue;
        int v;
        if (!FindValue(set, after, false, false, v)) return false;
        if (!IsLoss(v)) continue;
        // After a double push the files hold the position without its en passant captures:
        // the opponent has those too.
        if (m.doublePush) {
            int ep;
            if (!EnPassantValue(set, after, m.to, ep)) return false;
            v = std::max(v, ep);
            if (!IsLoss(v)) continue;
        }
        best = std::max(best, Parent(v));
    }
    // A win without a move to a lost position: the files disagree with the moves.
    if (!IsWin(best)) return false;
    value = best;
    return true;
}

bool LookupValue(const TableSet &set, const Board &board, bool whiteToMove, int &value) {
    return FindValue(set, board, whiteToMove, true, value);
}

}  // namespace tbgen
