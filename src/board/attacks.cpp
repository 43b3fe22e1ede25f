/*
 * Builds the attack picture of a position and uses it to judge exchanges. ComputeAttackInfo runs
 * PieceAttacks once per side, adds kings and pawns, and stores attack sets, checkers and king
 * blockers in the current PlyState; the pinner maps go into the Position itself. SeeOk reads those
 * blockers and pinners, so it needs ComputeAttackInfo to have run for the position on the board.
 * It plays out the captures on one square with bitboards alone and leaves the position unchanged.
 */
#include "board/attacks.h"

#include "board/tables.h"

// Indexed by piece code, with the same values for both colours. The king's entry is so large that
// a king move fails the exchange test whenever it can be recaptured, whatever it took.
const int SeeValue[16] = {0, 100, 325, 12345678, 325, 325, 500, 975,
                          0, 100, 325, 12345678, 325, 325, 500, 975};

namespace {

constexpr Bitboard FileA = 0x0101010101010101ULL, FileH = FileA << 7;

// Knight and slider attacks of one side, with the checks and pin blockers they make on the other
// king.
template <Color Us>
Bitboard PieceAttacks(Position &pos, Bitboard &checkers, Bitboard &blockers) {
    constexpr int Base = ColorBase<Us>;
    const Square king = Us == White ? pos.blackKingSquare : pos.whiteKingSquare;
    uint8_t *pinner = Us == White ? pos.pinnerBlackKing : pos.pinnerWhiteKing;
    const Bitboard kingBit = Bit(king);
    Bitboard attacks = 0;

    for (Bitboard b = pos.pieceBB[Base + Knight]; b;) {
        Square s = PopLsb(b);
        attacks |= KnightAttacks[s];
        if (KnightAttacks[s] & kingBit) checkers |= Bit(s);
    }
    auto slider = [&](Square s, Bitboard a, bool diagonal) {
        attacks |= a;
        if (a & kingBit) {
            checkers |= Bit(s);
            return;
        }
        // Both sets stop at the first piece they meet, so they overlap only when exactly one piece
        // stands between slider and king, and the overlap is that piece. It may have either
        // colour: an enemy piece is pinned, an own one can uncover a check.
        Bitboard fromKing = diagonal ? BishopAttacksOf(pos, king) : RookAttacksOf(pos, king);
        Bitboard blocker = a & fromKing;
        if (blocker) {
            blockers |= blocker;
            // Entries are written for blockers only and are not cleared here, so a reader has to
            // test the blocker set first.
            pinner[Lsb(blocker)] = uint8_t(s);
        }
    };
    for (Bitboard b = pos.pieceBB[Base + LightBishop] | pos.pieceBB[Base + DarkBishop]; b;) {
        Square s = PopLsb(b);
        Bitboard a = BishopAttacksOf(pos, s);
        if (BishopRays[s] & kingBit) slider(s, a, true);
        else attacks |= a;
    }
    for (Bitboard b = pos.pieceBB[Base + Rook]; b;) {
        Square s = PopLsb(b);
        Bitboard a = RookAttacksOf(pos, s);
        if (RookRays[s] & kingBit) slider(s, a, false);
        else attacks |= a;
    }
    for (Bitboard b = pos.pieceBB[Base + Queen]; b;) {
        Square s = PopLsb(b);
        Bitboard diagonal = BishopAttacksOf(pos, s), straight = RookAttacksOf(pos, s);
        Bitboard a = diagonal | straight;
        if (a & kingBit) {
            attacks |= a;
            checkers |= Bit(s);
        } else if (BishopRays[s] & kingBit) {
            // Only the set along the shared line goes to slider: the queen's other lines can cross
            // the king's rays on squares that block nothing.
            attacks |= straight;
            slider(s, diagonal, true);
        } else if (RookRays[s] & kingBit) {
            attacks |= diagonal;
            slider(s, straight, false);
        } else {
            attacks |= a;
        }
    }
    return attacks;
}

}  // namespace

void ComputeAttackInfo(Position &pos) {
    PlyState *st = pos.state;
    const Square wk = pos.whiteKingSquare, bk = pos.blackKingSquare;
    Bitboard blackCheckers = (KingAttacks[wk] & Bit(bk)) ? Bit(wk) : 0;
    Bitboard whiteCheckers = (KingAttacks[bk] & Bit(wk)) ? Bit(bk) : 0;
    Bitboard blackBlockers = 0, whiteBlockers = 0;
    Bitboard white = KingAttacks[wk] | PieceAttacks<White>(pos, blackCheckers, blackBlockers);
    Bitboard black = KingAttacks[bk] | PieceAttacks<Black>(pos, whiteCheckers, whiteBlockers);

    const Bitboard wp = pos.pieceBB[WPawn], bp = pos.pieceBB[BPawn];
    // Each shift drops the edge file that would wrap round the board: a white pawn on a2 (8)
    // shifted by 7 would land on h2 (15).
    white |= ((wp & ~FileA) << 7) | ((wp & ~FileH) << 9);
    blackCheckers |= wp & BlackPawnAttacks[bk];
    black |= ((bp & ~FileA) >> 9) | ((bp & ~FileH) >> 7);
    whiteCheckers |= bp & WhitePawnAttacks[wk];

    st->whiteAttacks = white;
    st->blackAttacks = black;
    st->whiteKingCheckers = whiteCheckers;
    st->blackKingCheckers = blackCheckers;
    st->whiteKingBlockers = whiteBlockers;
    st->blackKingBlockers = blackBlockers;
}

template <Color Us> bool SeeOk(const Position &pos, Move move) {
    constexpr Color Them = Opposite(Us);
    constexpr int Own = ColorBase<Us>, Opp = ColorBase<Them>;
    const Square f = FromSq(move), t = ToSq(move);
    const PlyState *st = pos.state;
    const Bitboard *bb = pos.pieceBB;

    // Defenders pinned to their king that cannot reach the destination along the pin line.
    const Bitboard theirBlockers = (Us == White ? st->blackKingBlockers : st->whiteKingBlockers);
    const uint8_t *pinner = Us == White ? pos.pinnerBlackKing : pos.pinnerWhiteKing;
    const Square theirKing = Us == White ? pos.blackKingSquare : pos.whiteKingSquare;
    Bitboard excluded = 0;
    for (Bitboard b = theirBlockers & bb[Opp]; b;) {
        Square p = PopLsb(b);
        // A pin made by the moving piece itself is ignored, because that piece leaves its place.
        if (pinner[p] != f && LineType[t * 64 + p] != LineType[p * 64 + theirKing])
            excluded |= Bit(p);
    }
    const Bitboard allowed = ~excluded;

    const int a = SeeValue[pos.board[f]], v = SeeValue[pos.board[t]], d = a - v;
    const Bitboard theirPawns = PawnAttacks<Us>(t) & bb[Opp + Pawn] & allowed;
    // Even after winning the pawn back, the side is d - 100 down. The smallest d above 100 is a
    // rook taking a minor piece, 500 - 325 = 175, which leaves 75 and breaks the limit of 60. The
    // tests against 325 work likewise: rook takes pawn leaves 400 - 325 = 75.
    if (d > 100 && theirPawns) return false;
    const Bitboard knights = KnightAttacks[t] & (bb[WKnight] | bb[BKnight]) & allowed;
    if (d > 325 && (knights & bb[Opp + Knight])) return false;
    const Bitboard bishops = bb[WLightBishop] | bb[WDarkBishop] | bb[BLightBishop] | bb[BDarkBishop];
    const Bitboard queens = bb[WQueen] | bb[BQueen];
    const Bitboard rooks = bb[WRook] | bb[BRook];
    const Bitboard diagonalSliders = bishops | queens, straightSliders = rooks | queens;
    const Bitboard diagonal = BishopAttacksOf(pos, t) & diagonalSliders & allowed;
    if (d > 325 && (diagonal & bishops & bb[Opp])) return false;

    Bitboard attackers = knights | diagonal | (RookAttacksOf(pos, t) & straightSliders & allowed) |
                         (KingAttacks[t] & (bb[WKing] | bb[BKing])) | theirPawns |
                         (PawnAttacks<Them>(t) & bb[Own + Pawn]);
    attackers &= ~(Bit(f) | Bit(t));
    // Revealed sliders are drawn from this set alone, so a piece that was already counted or used
    // cannot join the exchange twice.
    Bitboard unseen = ~(Bit(f) | Bit(t) | attackers);

    // A slider on the line behind a piece that has left it joins the exchange.
    auto revealed = [&](Square from) -> Bitboard {
        int kind = LineType[from * 64 + t];
        if (kind == LineNone) return 0;
        Bitboard sliders = kind <= LineDiagonal ? diagonalSliders : straightSliders;
        return LineAttacksOf(pos, from, kind) & unseen & sliders & allowed;
    };
    attackers |= revealed(f);

    // Cheapest attacker of one side in the set; removes it and adds what it uncovers.
    auto takeCheapest = [&](int base, int kingValue) -> int {
        static const int order[6] = {Pawn, Knight, LightBishop, Rook, Queen, King};
        static const int values[6] = {100, 325, 325, 500, 975, 0};
        for (int i = 0; i < 6; i++) {
            Bitboard set = bb[base + order[i]];
            if (order[i] == LightBishop) set |= bb[base + DarkBishop];
            set &= attackers;
            if (!set) continue;
            Square s = Lsb(set);
            attackers ^= Bit(s);
            if (order[i] >= LightBishop && order[i] != King) attackers |= revealed(s);
            return i == 5 ? kingValue : values[i];
        }
        return -1;
    };

    // Losing the mover for the victim is already good enough: no exchange can make it worse.
    int balance = v - a;
    if (balance >= -60) return true;
    // Each round starts with balance below -60, counting the last own piece as lost. Knight takes
    // pawn gives 100 - 325 = -225. If a bishop retakes, winning it would give 100, and a pawn that
    // recaptures and is lost in turn leaves 0, so the move passes. Without that pawn it fails.
    for (;;) {
        unseen &= ~attackers;
        int theirs = takeCheapest(Opp, 12345);
        if (theirs < 0) return true;
        balance += theirs;
        if (balance < -60) return false;
        unseen &= ~attackers;
        int ours = takeCheapest(Own, 23456);
        if (ours < 0) return false;
        // Their king has just captured on a square our king still guards, which is illegal, so the
        // move holds. Without their king the sum stays below 1000, with it above 11000, so the
        // limit separates the two cases.
        if (ours == 23456 && balance > 6174) return true;
        balance -= ours;
        if (balance >= -60) return true;
    }
}

template bool SeeOk<White>(const Position &, Move);
template bool SeeOk<Black>(const Position &, Move);
