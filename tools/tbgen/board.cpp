/*
 * Builds boards from table placements, makes White's moves forward and Black's quiet moves
 * backward, and turns boards into engine positions and signatures. A Board holds its units twice,
 * by square in sq and as bitboards in occ and side, and whatever places or moves a unit here has
 * to keep both in step along with king. The generators fill a caller's list with pseudo-legal
 * moves; PlayWhite or UndoBlack then writes the result to a second board, and a check test on that
 * board settles legality, as EnPassantPossible does. The slider rays they walk are filled once,
 * during static initialization.
 */
#include "tbgen/board.h"

#include <cstring>
#include <initializer_list>

#include "board/tables.h"

namespace tbgen {

namespace {

// Rays in the eight directions: 0-3 rook-like, 4-7 bishop-like; each ends with -1.
int8_t rays[64][8][8];

void BuildRays() {
    const int df[8] = {1, -1, 0, 0, 1, 1, -1, -1}, dr[8] = {0, 0, 1, -1, 1, -1, 1, -1};
    for (Square s = 0; s < 64; ++s)
        for (int d = 0; d < 8; ++d) {
            // Files and ranks are stepped apart so that a ray stops at the edge instead of
            // wrapping to the next rank. It has at most seven squares, which leaves room for the
            // closing -1 in its eight entries.
            int n = 0, f = FileOf(s) + df[d], r = RankOf(s) + dr[d];
            while (f >= 0 && f < 8 && r >= 0 && r < 8) {
                rays[s][d][n++] = int8_t(r * 8 + f);
                f += df[d], r += dr[d];
            }
            rays[s][d][n] = -1;
        }
}

// The constructor of this one object fills rays before main starts; a board function called from
// another file's static initializer could still find them empty.
struct RayInit {
    RayInit() { BuildRays(); }
} rayInit;

// The rays of a kind are the half-open range from FirstDirection to LastDirection: 0 to 4 for a
// rook, 4 to 8 for a bishop, 0 to 8 for a queen.
int FirstDirection(int kind) { return kind == CodeBishop ? 4 : 0; }
int LastDirection(int kind) { return kind == CodeRook ? 4 : 8; }

}  // namespace

void ClearBoard(Board &b) {
    std::memset(b.sq, 0, sizeof b.sq);
    b.occ = b.side[0] = b.side[1] = 0;
    b.king[0] = b.king[1] = NoSquare;
    b.pairs = 0;
}

// Only adds: the caller makes sure that the square is empty, since a unit already there would keep
// its bit in its own side's set.
void PutUnit(Board &b, Square s, uint8_t code) {
    b.sq[s] = code;
    b.occ |= Bit(s);
    b.side[ColourOf(code)] |= Bit(s);
    if (code == WhiteKingCode) b.king[0] = s;
    if (code == BlackKingCode) b.king[1] = s;
}

// The overlap test goes before each PutUnit, so a refused placement leaves b partly filled, not to
// be used.
bool BoardFromPlacement(const TableShape &shape, const TablePlacement &pl, Board &b) {
    ClearBoard(b);
    PutUnit(b, pl.kingToMove, WhiteKingCode);
    if (b.occ & Bit(pl.otherKing)) return false;
    PutUnit(b, pl.otherKing, BlackKingCode);
    for (int i = 0; i < MaxUnits; ++i) {
        int code = shape.code[i];
        if (code == CodeEmpty) continue;
        Square s = pl.square[i];
        // A pair is one unit of the table but two pawns on the board: with s = 28 the white pawn
        // stands on 28 and the black one on 36, and both squares must be free. Only bit 28 goes
        // into pairs.
        if (code == CodePair) {
            if (b.occ & (Bit(s) | Bit(s + 8))) return false;
            PutUnit(b, s, CodePawn);
            PutUnit(b, s + 8, CodePawn | CodeOpponent);
            b.pairs |= Bit(s);
            continue;
        }
        if (b.occ & Bit(s)) return false;
        PutUnit(b, s, uint8_t(code));
    }
    return true;
}

bool Attacked(const Board &b, Square s, int by) {
    Bitboard them = b.side[by];
    for (Bitboard u = them; u;) {
        Square a = PopLsb(u);
        int kind = b.sq[a] & 7;
        switch (kind) {
        case CodePawn:
            if ((by == 0 ? WhitePawnAttacks[a] : BlackPawnAttacks[a]) & Bit(s)) return true;
            break;
        case CodeKnight:
            if (KnightAttacks[a] & Bit(s)) return true;
            break;
        case 3:
            if (KingAttacks[a] & Bit(s)) return true;
            break;
        default: {
            Bitboard lines = kind == CodeRook ? RookRays[a] : kind == CodeBishop ? BishopRays[a] : QueenRays[a];
            // The mask may hold s itself, which is cut out so that a unit standing on s does not
            // shield itself from the attack.
            if ((lines & Bit(s)) && !(InterposeMask[a * 64 + s] & ~Bit(s) & b.occ)) return true;
        }
        }
    }
    return false;
}

namespace {

// The lines a slider of the code on a could attack along on an empty board; 0 for the others.
Bitboard SliderRays(uint8_t code, Square a) {
    const int kind = code & 7;
    return kind == CodeRook     ? RookRays[a]
           : kind == CodeBishop ? BishopRays[a]
           : kind == CodeQueen  ? QueenRays[a]
                                : 0;
}

} // namespace

Bitboard PinnedTo(const Board &b, int colour) {
    const Square k = b.king[colour];
    Bitboard pinned = 0;
    for (Bitboard u = b.side[1 - colour]; u;) {
        const Square a = PopLsb(u);
        if (!(SliderRays(b.sq[a], a) & Bit(k))) continue;
        const Bitboard between = InterposeMask[a * 64 + k] & ~Bit(k) & b.occ;
        // Exactly one unit in between is pinned, whichever side it belongs to; with two, either
        // can leave and the other still blocks.
        if (PopCount(between) == 1) pinned |= between;
    }
    return pinned;
}

Bitboard LinesTo(const Board &b, int colour) {
    const Square k = b.king[colour];
    Bitboard lines = 0;
    for (Bitboard u = b.side[1 - colour]; u;) {
        const Square a = PopLsb(u);
        // The occupancy is left out on purpose: a line counts even when several units block it
        // now.
        if (SliderRays(b.sq[a], a) & Bit(k)) lines |= InterposeMask[a * 64 + k] & ~Bit(k);
    }
    return lines;
}

// Does for one unit what Attacked does for a side, but with the occupancy given apart, so it can
// be asked about squares emptied or filled without making a board.
bool UnitAttacks(uint8_t code, Square a, Square s, Bitboard occ) {
    const int kind = code & 7;
    switch (kind) {
    case CodePawn:
        return ((ColourOf(code) == 0 ? WhitePawnAttacks[a] : BlackPawnAttacks[a]) & Bit(s)) != 0;
    case CodeKnight:
        return (KnightAttacks[a] & Bit(s)) != 0;
    case 3:
        return (KingAttacks[a] & Bit(s)) != 0;
    default: {
        const Bitboard lines = kind == CodeRook     ? RookRays[a]
                               : kind == CodeBishop ? BishopRays[a]
                                                    : QueenRays[a];
        return (lines & Bit(s)) && !(InterposeMask[a * 64 + s] & ~Bit(s) & occ);
    }
    }
}

// The list has no bound here, so the caller gives room for the longest one. Moves that leave
// White's king attacked are included, and a capture of the black king is left out.
int WhiteMoves(const Board &b, int epSquare, GenMove *list) {
    int n = 0;
    const Bitboard own = b.side[0], enemy = b.side[1];
    auto add = [&](Square from, Square to, uint8_t promo, bool capture, bool dbl, bool ep) {
        list[n++] = GenMove{int8_t(from), int8_t(to), promo, capture, dbl, ep};
    };
    for (Bitboard u = own; u;) {
        Square from = PopLsb(u);
        int kind = b.sq[from] & 7;
        if (kind == CodePawn) {
            Square to = from + 8;
            bool last = RankOf(to) == 7;
            if (!(b.occ & Bit(to))) {
                if (last)
                    for (uint8_t p : {CodeQueen, CodeRook, CodeBishop, CodeKnight}) add(from, to, p, false, false, false);
                else
                    add(from, to, 0, false, false, false);
                // Being inside the test of the first square, the double push needs both squares
                // ahead of the pawn empty.
                if (RankOf(from) == 1 && !(b.occ & Bit(to + 8))) add(from, to + 8, 0, false, true, false);
            }
            for (Bitboard c = WhitePawnAttacks[from] & enemy; c;) {
                Square t = PopLsb(c);
                if (b.sq[t] == BlackKingCode) continue;
                if (RankOf(t) == 7)
                    for (uint8_t p : {CodeQueen, CodeRook, CodeBishop, CodeKnight}) add(from, t, p, true, false, false);
                else
                    add(from, t, 0, true, false, false);
            }
            if (epSquare >= 0 && (WhitePawnAttacks[from] & Bit(epSquare))) add(from, epSquare, 0, true, false, true);
            continue;
        }
        Bitboard targets;
        if (kind == CodeKnight) targets = KnightAttacks[from];
        else if (kind == 3) targets = KingAttacks[from];
        else {
            targets = 0;
            for (int d = FirstDirection(kind); d < LastDirection(kind); ++d)
                for (const int8_t *r = rays[from][d]; *r >= 0; ++r) {
                    targets |= Bit(*r);
                    // The blocker's square is added before the ray stops, so that a capture is
                    // found; own units are taken out below.
                    if (b.occ & Bit(*r)) break;
                }
        }
        targets &= ~own;
        for (; targets;) {
            Square t = PopLsb(targets);
            if (b.sq[t] == BlackKingCode) continue;
            add(from, t, 0, (enemy & Bit(t)) != 0, false, false);
        }
    }
    return n;
}

// The moves below read the bitboards of b, not of the fresh copy: a load from a copy just
// written stalls.
void PlayWhite(const Board &b, const GenMove &m, Board &out) {
    out = b;
    uint8_t code = b.sq[m.from];
    Bitboard occ = b.occ & ~Bit(m.from), black = b.side[1];
    out.sq[m.from] = 0;
    if (m.capture) {
        // En passant is the one capture whose victim is not on the target square: a pawn going
        // from 36 to 43 removes the pawn on 35.
        Square victim = m.enPassant ? m.to - 8 : m.to;
        out.sq[victim] = 0;
        occ &= ~Bit(victim);
        black &= ~Bit(victim);
    }
    if (m.promotion) code = m.promotion;
    out.sq[m.to] = code;
    out.occ = occ | Bit(m.to);
    out.side[0] = (b.side[0] & ~Bit(m.from)) | Bit(m.to);
    out.side[1] = black;
    if (code == WhiteKingCode) out.king[0] = m.to;
    // A capture by or of a pair pawn ends the pair (the generator then leaves the table).
    out.pairs = b.pairs & ~(Bit(m.from) | Bit(m.to) | Bit(m.to - 8 >= 0 ? m.to - 8 : 0));
}

int BlackUnmoves(const Board &b, GenMove *list) {
    int n = 0;
    // Pairs are kept by the white pawn's square, so the shift gives their black pawns, which are
    // not taken back.
    const Bitboard fixed = b.pairs << 8;
    for (Bitboard u = b.side[1] & ~fixed; u;) {
        Square s = PopLsb(u);
        int kind = b.sq[s] & 7;
        if (kind == CodePawn) {
            // Black pawns move down: the pawn came from above.
            if (RankOf(s) + 1 <= 6 && !(b.occ & Bit(s + 8))) {
                list[n++] = GenMove{int8_t(s), int8_t(s + 8), 0, false, false, false};
                // Only a pawn on the fifth rank can have come two squares, from the seventh: from
                // 36 back to 52, with 44 and 52 both empty.
                if (RankOf(s) == 4 && !(b.occ & Bit(s + 16)))
                    list[n++] = GenMove{int8_t(s), int8_t(s + 16), 0, false, true, false};
            }
            continue;
        }
        Bitboard from;
        if (kind == CodeKnight) from = KnightAttacks[s];
        else if (kind == 3) from = KingAttacks[s];
        else {
            from = 0;
            for (int d = FirstDirection(kind); d < LastDirection(kind); ++d)
                for (const int8_t *r = rays[s][d]; *r >= 0; ++r) {
                    // Unlike in WhiteMoves the ray stops before the blocker, since a unit can only
                    // have come from an empty square.
                    if (b.occ & Bit(*r)) break;
                    from |= Bit(*r);
                }
        }
        for (from &= ~b.occ; from;) {
            Square f = PopLsb(from);
            list[n++] = GenMove{int8_t(s), int8_t(f), 0, false, false, false};
        }
    }
    return n;
}

void UndoBlack(const Board &b, const GenMove &m, Board &out) {
    // m.from is the unit's square now, m.to the square it came from.
    out = b;
    const uint8_t code = b.sq[m.from];
    out.sq[m.from] = 0;
    out.sq[m.to] = code;
    out.occ = (b.occ & ~Bit(m.from)) | Bit(m.to);
    out.side[1] = (b.side[1] & ~Bit(m.from)) | Bit(m.to);
    if (code == BlackKingCode) out.king[1] = m.to;
}

// Besides the pawn's own square, the square it passed and the one it started from must be empty,
// or the double push cannot have just happened.
bool EnPassantPossible(const Board &b, Square pawn) {
    if (RankOf(pawn) != 4 || b.sq[pawn] != (CodePawn | CodeOpponent)) return false;
    Square ep = pawn + 8;
    if (b.occ & (Bit(ep) | Bit(ep + 8))) return false;
    // The squares a black pawn on ep would attack are just those from which a white pawn attacks
    // ep.
    for (Bitboard c = BlackPawnAttacks[ep] & b.side[0]; c;) {
        Square from = PopLsb(c);
        if (b.sq[from] != CodePawn) continue;
        GenMove m{int8_t(from), int8_t(ep), 0, true, false, true};
        Board after;
        // The move is played out because two pawns leave the rank at once: a rook beyond both can
        // then reach the king, though neither pawn alone was pinned.
        PlayWhite(b, m, after);
        if (!InCheck(after, 0)) return true;
    }
    return false;
}

bool PositionOfBoard(const Board &b, Position &pos) {
    std::memset(pos.board, 0, sizeof pos.board);
    pos.state = pos.stateStack + 1;
    std::memset(pos.state, 0, sizeof *pos.state);
    for (Bitboard u = b.occ; u;) {
        const Square s = PopLsb(u);
        int code = b.sq[s];
        // The engine has a bishop code for each square colour where the table has one; bit 8 keeps
        // the side.
        if ((code & 7) == CodeBishop) code = (code & 8) | (IsDark(s) ? DarkBishop : LightBishop);
        pos.board[s] = uint8_t(code);
    }
    pos.whiteToMove = 1;
    pos.height = 0;
    return SetupPosition(pos).ok;
}

void SignatureOf(const Board &b, bool whiteToMove, Bitboard pairSet, Signature &sig) {
    std::memset(&sig, 0, sizeof sig);
    sig.whiteToMove = whiteToMove;
    sig.whiteKing = b.king[0];
    sig.blackKing = b.king[1];
    Bitboard units = b.occ & ~(Bit(b.king[0]) | Bit(b.king[1]));
    while (units) {
        Square s = PopLsb(units);
        // One unit too many sets count to MaxUnits + 1, which marks a board no table holds; the
        // entries gathered so far are then incomplete.
        if (sig.count == MaxUnits) {
            sig.count = MaxUnits + 1;
            return;
        }
        int code = b.sq[s];
        // Units come in rising square order, so a pair's white pawn is met before the black pawn
        // eight squares up, which is struck out here and not counted as a unit.
        if (pairSet & Bit(s)) {
            code = CodePair;
            units &= ~Bit(s + 8);
        }
        if (code == CodePair || (code & 7) == CodePawn) sig.pawns = true;
        sig.code[sig.count] = uint8_t(code);
        sig.square[sig.count] = uint8_t(s);
        ++sig.count;
    }
}

}  // namespace tbgen
