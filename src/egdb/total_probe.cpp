#include <algorithm>

#include "board/attacks.h"
#include "board/makemove.h"
#include "board/perft.h"
#include "egdb/total.h"

namespace {

// The largest c with binom(c, k) <= n.
int LargestBelow(uint64_t n, int k) {
    int c = k - 1;
    while (c < 64 && Binom(uint64_t(c + 1), k) <= n) c++;
    return c;
}

bool IsPawnLike(int code) { return code == CodePair || (code & 7) == CodePawn; }

}  // namespace

bool TotalIndex(const Signature &sig, int &table, int &kingPair, uint64_t &pieceIndex) {
    uint8_t key[MaxUnits];
    for (int i = 0; i < MaxUnits; i++)
        key[i] = uint8_t(i < sig.count ? (sig.whiteToMove ? sig.code[i] : FlipCode(sig.code[i])) : CodeEmpty);
    const int32_t entry = TotalRegistry.entry[key[0] << 12 | key[1] << 8 | key[2] << 4 | key[3]];
    if (entry < 0) return false;
    table = entry & 0xFFFF;
    const TotalTable &t = TotalTables[table];

    int code[MaxUnits], s[MaxUnits];
    for (int i = 0; i < MaxUnits; i++) {
        const int from = (entry >> (16 + 2 * i)) & 3;
        code[i] = key[from];
        s[i] = from < sig.count ? sig.square[from] : 0;
    }

    // The same board transforms as the TripleBase index.
    Square otherKing = sig.whiteToMove ? sig.blackKing : sig.whiteKing;
    Square kingToMove = sig.whiteToMove ? sig.whiteKing : sig.blackKing;
    int h;
    if (sig.pawns) {
        const int transform = (sig.whiteToMove ? 0 : 2) | (FileOf(otherKing) >= 4 ? 4 : 0);
        otherKing = TransformSquare(otherKing, transform);
        kingToMove = TransformSquare(kingToMove, transform);
        for (int i = 0; i < MaxUnits; i++) {
            if (code[i] == CodeEmpty) continue;
            s[i] = TransformSquare(s[i], transform);
            if (code[i] == CodePair && !sig.whiteToMove) s[i] -= 8;
        }
        h = PawnKings[otherKing][kingToMove];
    } else {
        const int transform = SymmetryChoice[otherKing][kingToMove];
        otherKing = TransformSquare(otherKing, transform);
        kingToMove = TransformSquare(kingToMove, transform);
        for (int i = 0; i < MaxUnits; i++)
            if (code[i] != CodeEmpty) s[i] = TransformSquare(s[i], transform);
        h = PawnlessKings[otherKing][kingToMove];
    }
    if (h < 0) return false;
    // Pawns and pairs count from the second rank.
    for (int i = 0; i < MaxUnits; i++) {
        if (code[i] == CodeEmpty) s[i] = 0;
        else if (IsPawnLike(code[i])) s[i] -= 8;
        if (s[i] < 0 || s[i] > 63) return false;
    }

    const uint8_t *c = t.code;
    uint64_t u0, u1, u2, u3;
    if (c[0] && c[0] == c[3]) {
        int w[4] = {s[0], s[1], s[2], s[3]};
        std::sort(w, w + 4);
        u0 = Binom(uint64_t(w[3]), 4) + Binom(uint64_t(w[2]), 3) + Binom(uint64_t(w[1]), 2) + uint64_t(w[0]);
        u1 = u2 = u3 = 0;
    } else if (c[0] && c[0] == c[2]) {
        u0 = TripleIndex[s[0]][s[1]][s[2]];
        u1 = u2 = 0;
        u3 = uint64_t(s[3]);
    } else if (c[1] && c[1] == c[3]) {
        u0 = uint64_t(s[0]);
        u1 = TripleIndex[s[1]][s[2]][s[3]];
        u2 = u3 = 0;
    } else {
        if (c[0] && c[0] == c[1]) u0 = PairIndex[s[0]][s[1]], u1 = 0;
        else u0 = uint64_t(s[0]), u1 = uint64_t(s[1]);
        if (c[1] && c[1] == c[2]) u1 = PairIndex[u1][s[2]], u2 = 0;
        else u2 = uint64_t(s[2]);
        if (c[2] && c[2] == c[3]) u2 = PairIndex[u2][s[3]], u3 = 0;
        else u3 = uint64_t(s[3]);
    }
    kingPair = h;
    pieceIndex = ((u0 * t.radix[1] + u1) * t.radix[2] + u2) * t.radix[3] + u3;
    return true;
}

bool TotalProbe(const Position &pos, int &value) {
    // All candidate pairs as Z first, then one fewer at a time from the lowest square.
    Bitboard pairs = PairCandidates(pos);
    for (;;) {
        Signature sig;
        if (!BuildSignature(pos, pairs, sig)) return false;
        int table, kingPair;
        uint64_t pieceIndex;
        if (TotalIndex(sig, table, kingPair, pieceIndex)) {
            const TotalTable &t = TotalTables[table];
            const uint64_t x = uint64_t(kingPair) * t.perKingPair + pieceIndex;
            if (x < t.positions) {
                const uint8_t *block = FetchBlock(table, x);
                if (block && block[x & 0xFFFF]) {
                    value = block[x & 0xFFFF];
                    return true;
                }
            }
        }
        if (sig.count >= MaxUnits || !pairs) return false;
        pairs &= pairs - 1;
    }
}

bool TotalLookup(Position &pos, int &value) {
    if (!TotalProbe(pos, value)) return false;
    const Square ep = pos.state->epSquare;
    if (!ep || value == 1) return true;
    // The capturing pawns stand beside the pawn that has just moved two squares: east first.
    const Square pushed = pos.whiteToMove ? ep - 8 : ep + 8;
    const uint8_t ownPawn = pos.whiteToMove ? WPawn : BPawn;
    int best = 0;
    for (int side : {1, -1}) {
        const int file = FileOf(ep) + side;
        if (file < 0 || file > 7 || pos.board[pushed + side] != ownPawn) continue;
        const Move move = MakeMoveWord(pushed + side, ep, FlagEnPassant);
        MakeMoveUncounted(pos, move);
        ComputeAttackInfo(pos);
        int child;
        if (!MoverInCheck(pos) && TotalProbe(pos, child)) {
            // The capture best for the side to move: a lost child is a win, a won one a loss.
            const int parent = child >= 3 ? 1 : child == 1 ? 3 : 2;
            best = best ? std::min(best, parent) : parent;
        }
        UnmakeMove(pos, move);
    }
    if (best) value = std::min(value, best);
    return true;
}

void TotalIndexToPlacement(const TotalTable &t, uint64_t index, TablePlacement &placement) {
    const uint64_t h = index / t.perKingPair;
    uint64_t rest = index % t.perKingPair;
    uint64_t u[MaxUnits];
    for (int i = MaxUnits - 1; i > 0; i--) {
        u[i] = rest % t.radix[i];
        rest /= t.radix[i];
    }
    u[0] = rest;
    const uint8_t *kings = t.pawns ? PawnKingSquares[h] : PawnlessKingSquares[h];
    placement.otherKing = kings[0];
    placement.kingToMove = kings[1];

    int s[MaxUnits] = {int(u[0]), int(u[1]), int(u[2]), int(u[3])};
    auto split2 = [](uint64_t n, int &hi, int &lo) {
        hi = LargestBelow(n, 2);
        lo = int(n - Binom(uint64_t(hi), 2));
    };
    auto split3 = [&](uint64_t n, int &a, int &b, int &d) {
        a = LargestBelow(n, 3);
        split2(n - Binom(uint64_t(a), 3), b, d);
    };
    const uint8_t *c = t.code;
    if (c[0] && c[0] == c[3]) {
        s[0] = LargestBelow(u[0], 4);
        split3(u[0] - Binom(uint64_t(s[0]), 4), s[1], s[2], s[3]);
    } else if (c[0] && c[0] == c[2]) {
        split3(u[0], s[0], s[1], s[2]);
    } else if (c[1] && c[1] == c[3]) {
        split3(u[1], s[1], s[2], s[3]);
    } else {
        if (c[0] && c[0] == c[1]) split2(u[0], s[0], s[1]);
        if (c[1] && c[1] == c[2]) split2(u[1], s[1], s[2]);
        if (c[2] && c[2] == c[3]) split2(u[2], s[2], s[3]);
    }
    for (int i = 0; i < MaxUnits; i++)
        placement.square[i] = c[i] == CodeEmpty ? -1 : IsPawnLike(c[i]) ? s[i] + 8 : s[i];
}
