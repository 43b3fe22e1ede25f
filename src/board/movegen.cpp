/*
 * Builds lists of candidate moves as 32-bit words, with an ordering score in the high bits above
 * the move itself, and checks single moves against the board. Each generator writes from the given
 * pointer, ends the list with a zero word and returns the address of that word. InitCaptureOrder
 * has to run before GenCaptures, which takes its scores from that table; the quiet generators
 * score from tables passed in. The attack maps in the current state must be up to date. Pins are
 * not examined, so a listed move may still leave the own king attacked.
 */
#include "board/movegen.h"

#include <initializer_list>

#include "board/tables.h"

// Rows are the attacking piece and columns the piece on the target square, both including colour;
// column 0 is an empty target.
uint32_t CaptureOrder[16][16];

// The victim decides first, then the attacker: pawn takes queen (0xD0200000) sorts above queen
// takes queen (0xCC100000), which still beats pawn takes rook (0xC8200000). Both bishop kinds
// share one row and one column of the key table.
void InitCaptureOrder() {
    // Rows: pawn, knight, bishop, rook, queen, king. Columns: empty, pawn, knight, bishop, rook,
    // queen.
    static const uint32_t keys[6][6] = {
        {0x06008000, 0xB0100000, 0xB8200000, 0xC0200000, 0xC8200000, 0xD0200000},
        {0x05008000, 0xAF000000, 0xB7100000, 0xBF100000, 0xC7200000, 0xCF200000},
        {0x04008000, 0xAE000000, 0xB6100000, 0xBE100000, 0xC6200000, 0xCE200000},
        {0x03008000, 0xAD000000, 0xB5000000, 0xBD000000, 0xC5100000, 0xCD200000},
        {0x02008000, 0xAC000000, 0xB4000000, 0xBC000000, 0xC4000000, 0xCC100000},
        {0x07000000, 0xAB300000, 0xB3300000, 0xBB300000, 0xC3300000, 0xCB300000},
    };
    // Piece kind -> row/column of the key table (king is no victim).
    static const int kindIndex[8] = {-1, 0, 1, 5, 2, 2, 3, 4};
    for (auto &row : CaptureOrder)
        for (uint32_t &cell : row) cell = 0;
    for (int kind = 1; kind < 8; kind++) {
        const int row = kindIndex[kind];
        for (int color = 0; color < 16; color += 8) {
            // The enemy offset is 8 when color is 0, and 0 when it is 8. Queen 7 taking rook 6 + 8
            // fills [7][14] from keys[4][4], 0xC4000000; the + 1 below skips the empty column.
            const int attacker = kind + color, enemy = 8 - color;
            CaptureOrder[attacker][0] = keys[row][0];
            for (int victim = 1; victim < 8; victim++)
                if (victim != King) CaptureOrder[attacker][victim + enemy] = keys[row][kindIndex[victim] + 1];
        }
    }
}

namespace {

constexpr Bitboard FileA = 0x0101010101010101ULL, FileH = FileA << 7;

template <Color Us> constexpr Bitboard SeventhRank = RankBB<Us>(6);
template <Color Us> constexpr Bitboard ThirdRank = RankBB<Us>(2);
template <Color Us> constexpr Bitboard SecondRank = RankBB<Us>(1);

// Shifts a set of squares one rank forward for the side, with an optional file step.
template <Color Us, int FileStep> constexpr Bitboard ShiftForward(Bitboard b) {
    // Dropping the edge file first prevents wrapping: a white pawn on a4 (24) shifted by 7 would
    // land on h4 (31).
    if constexpr (FileStep < 0) b &= ~FileA;
    if constexpr (FileStep > 0) b &= ~FileH;
    constexpr int shift = (Us == White ? 8 : -8) + FileStep;
    return shift > 0 ? b << shift : b >> -shift;
}

// From-square of a pawn that reached "to" by a forward step with the file step.
template <Color Us, int FileStep> constexpr Square PawnFrom(Square to) {
    // The reverse of ShiftForward: a white pawn reaching e5 (36) with file step 1 came from 36 - 8
    // - 1 = 27, d4.
    return to - (Us == White ? 8 : -8) - FileStep;
}

// The queen is always listed, the knight only when it gives check; GenQuiet emits the other
// choices. The sums still fit in 32 bits: taking a queen and promoting to one gives 0xD0200000 +
// 0x28000000 = 0xF8200000.
template <Color Us> inline Move *PromotionCaptures(const Position &pos, Move *list, Square from,
                                                   Square to, Square enemyKing) {
    constexpr uint32_t OwnPawn = ColorBase<Us> + Pawn;
    const uint32_t key = CaptureOrder[OwnPawn][pos.board[to]];
    *list++ = (key + 0x28000000) | MakeMoveWord(from, to, FlagPromoQueen);
    if (KnightAttacks[to] & Bit(enemyKing))
        *list++ = (key + 0x1A000000) | MakeMoveWord(from, to, FlagPromoKnight);
    return list;
}

}  // namespace

// The targets must not contain own pieces, because the piece loops only intersect attacks with
// them. En passant and promotion pushes are emitted whatever the targets are.
template <Color Us> Move *GenCaptures(const Position &pos, Move *list, Bitboard targets) {
    constexpr Color Them = Opposite(Us);
    constexpr int Own = ColorBase<Us>, Opp = ColorBase<Them>;
    const PlyState *st = pos.state;
    const Bitboard *bb = pos.pieceBB;
    const Bitboard pawns = bb[Own + Pawn];
    const Square enemyKing = Us == White ? pos.blackKingSquare : pos.whiteKingSquare;

    if (st->epSquare) {
        const Square ep = st->epSquare;
        // The squares an enemy pawn on ep would attack are those an own pawn can take from. For ep
        // on e6 (44), white's are f5 (37) and d5 (35).
        const Bitboard takers = PawnAttacks<Them>(ep) & pawns;
        const Move key = CaptureOrder[Own + Pawn][Opp + Pawn];
        if (FileOf(ep) < 7 && (takers & Bit(ep - Forward<Us> + 1)))
            *list++ = key | MakeMoveWord(ep - Forward<Us> + 1, ep, FlagEnPassant);
        if (FileOf(ep) > 0 && (takers & Bit(ep - Forward<Us> - 1)))
            *list++ = key | MakeMoveWord(ep - Forward<Us> - 1, ep, FlagEnPassant);
    }

    const Bitboard ownAttacks = Us == White ? st->whiteAttacks : st->blackAttacks;
    // Skips all the piece loops when no target is attacked. Promotions stay outside this test,
    // since a pawn push is not an attack.
    if (targets & ownAttacks) {
        // Seventh-rank pawns are left to the last loop, as their moves need a promotion flag.
        const Bitboard lowPawns = pawns & ~SeventhRank<Us>;
        for (Bitboard b = ShiftForward<Us, -1>(lowPawns) & targets; b;) {
            Square to = PopLsb(b);
            *list++ = CaptureOrder[Own + Pawn][pos.board[to]] |
                      MakeMoveWord(PawnFrom<Us, -1>(to), to);
        }
        for (Bitboard b = ShiftForward<Us, 1>(lowPawns) & targets; b;) {
            Square to = PopLsb(b);
            *list++ = CaptureOrder[Own + Pawn][pos.board[to]] |
                      MakeMoveWord(PawnFrom<Us, 1>(to), to);
        }
        auto emit = [&](Square from, Bitboard destinations) {
            const uint32_t *row = CaptureOrder[pos.board[from]];
            for (; destinations;) {
                Square to = PopLsb(destinations);
                *list++ = row[pos.board[to]] | MakeMoveWord(from, to);
            }
        };
        for (Bitboard b = bb[Own + Knight]; b;) {
            Square s = PopLsb(b);
            emit(s, KnightAttacks[s] & targets);
        }
        for (Bitboard b = bb[Own + LightBishop] | bb[Own + DarkBishop]; b;) {
            Square s = PopLsb(b);
            emit(s, BishopAttacksOf(pos, s) & targets);
        }
        for (Bitboard b = bb[Own + Rook]; b;) {
            Square s = PopLsb(b);
            emit(s, RookAttacksOf(pos, s) & targets);
        }
        for (Bitboard b = bb[Own + Queen]; b;) {
            Square s = PopLsb(b);
            emit(s, QueenAttacksOf(pos, s) & targets);
        }
        const Square king = Us == White ? pos.whiteKingSquare : pos.blackKingSquare;
        const Bitboard theirAttacks = Us == White ? st->blackAttacks : st->whiteAttacks;
        emit(king, KingAttacks[king] & targets & ~theirAttacks);
    }

    for (Bitboard b = pawns & SeventhRank<Us>; b;) {
        const Square from = PopLsb(b);
        const Square ahead = from + Forward<Us>;
        // A queening push gets a fixed score, 0xD8000000, which is above pawn takes queen at
        // 0xD0200000.
        if (!pos.board[ahead]) {
            *list++ = 0xD8000000 | MakeMoveWord(from, ahead, FlagPromoQueen);
            if (KnightAttacks[ahead] & Bit(enemyKing))
                *list++ = 0xC2000000 | MakeMoveWord(from, ahead, FlagPromoKnight);
        }
        if (FileOf(from) > 0 && (targets & Bit(ahead - 1)))
            list = PromotionCaptures<Us>(pos, list, from, ahead - 1, enemyKing);
        if (FileOf(from) < 7 && (targets & Bit(ahead + 1)))
            list = PromotionCaptures<Us>(pos, list, from, ahead + 1, enemyKing);
    }
    *list = 0;
    return list;
}

// Each move carries the 16-bit history value for its piece and target square in the top half, plus
// CheckHint when a piece arrives on a square it checks from. Discovered checks are not marked, and
// the list is left unsorted.
template <Color Us> Move *GenQuiet(const Position &pos, Move *list, const uint16_t *history) {
    constexpr Color Them = Opposite(Us);
    constexpr int Own = ColorBase<Us>, Opp = ColorBase<Them>;
    const PlyState *st = pos.state;
    const Bitboard *bb = pos.pieceBB;
    const Bitboard empty = ~pos.occupied;
    const Bitboard theirAttacks = Us == White ? st->blackAttacks : st->whiteAttacks;
    const Square enemyKing = Us == White ? pos.blackKingSquare : pos.whiteKingSquare;
    const Square king = Us == White ? pos.whiteKingSquare : pos.blackKingSquare;

    // Squares from which each kind of piece would give check.
    const Bitboard pawnChecks = PawnAttacks<Them>(enemyKing);
    const Bitboard knightChecks = KnightAttacks[enemyKing];
    // Looking outward from the enemy king with the present occupancy finds the squares a slider
    // can check from. The lookup is skipped when no such piece exists.
    const Bitboard bishopChecks =
        (bb[Own + LightBishop] | bb[Own + DarkBishop] | bb[Own + Queen]) ? BishopAttacksOf(pos, enemyKing) : 0;
    const Bitboard rookChecks = (bb[Own + Rook] | bb[Own + Queen]) ? RookAttacksOf(pos, enemyKing) : 0;

    auto quiet = [&](uint8_t piece, Square from, Square to, Bitboard checks, int flag = 0) {
        Move m = (Move(history[piece * 64 + to]) << 16) | MakeMoveWord(from, to, flag);
        if (checks & Bit(to)) m |= CheckHint;
        *list++ = m;
    };

    const uint8_t shortRight = Us == White ? 1 : 4, longRight = Us == White ? 2 : 8;
    const Square base = Us == White ? 0 : 56;
    // The rook needs no test of its own, since MakeMove drops the right once a rook leaves its
    // corner or is captured there. The king's own square is not tested, so this suits a side that
    // is not in check.
    if ((st->castling & shortRight) && !(pos.occupied & (Bit(base + 5) | Bit(base + 6))) &&
        !(theirAttacks & (Bit(base + 5) | Bit(base + 6))))
        quiet(Own + King, base + 4, base + 6, 0, FlagCastle);
    // The b-file square must be empty for the rook to pass, but it may be attacked because the
    // king does not cross it.
    if ((st->castling & longRight) &&
        !(pos.occupied & (Bit(base + 1) | Bit(base + 2) | Bit(base + 3))) &&
        !(theirAttacks & (Bit(base + 2) | Bit(base + 3))))
        quiet(Own + King, base + 4, base + 2, 0, FlagCastle);

    const Bitboard lowPawns = bb[Own + Pawn] & ~SeventhRank<Us>;
    for (Bitboard b = ShiftForward<Us, 0>(lowPawns) & empty; b;) {
        const Square to = PopLsb(b);
        const Square from = to - Forward<Us>;
        // A single step that lands on the third rank began on the second, so the double step is
        // tried from there: e2 over e3 (20) to e4 (28).
        if ((Bit(to) & ThirdRank<Us>) && !pos.board[to + Forward<Us>])
            quiet(Own + Pawn, from, to + Forward<Us>, pawnChecks);
        quiet(Own + Pawn, from, to, pawnChecks);
    }
    for (Bitboard b = bb[Own + Queen]; b;) {
        const Square s = PopLsb(b);
        for (Bitboard d = QueenAttacksOf(pos, s) & empty; d;)
            quiet(Own + Queen, s, PopLsb(d), rookChecks | bishopChecks);
    }
    for (Bitboard b = bb[Own + Rook]; b;) {
        const Square s = PopLsb(b);
        for (Bitboard d = RookAttacksOf(pos, s) & empty; d;) quiet(Own + Rook, s, PopLsb(d), rookChecks);
    }
    for (Bitboard b = bb[Own + LightBishop] | bb[Own + DarkBishop]; b;) {
        const Square s = PopLsb(b);
        for (Bitboard d = BishopAttacksOf(pos, s) & empty; d;)
            quiet(pos.board[s], s, PopLsb(d), bishopChecks);
    }
    for (Bitboard d = KingAttacks[king] & empty & ~theirAttacks; d;) quiet(Own + King, king, PopLsb(d), 0);
    for (Bitboard b = bb[Own + Knight]; b;) {
        const Square s = PopLsb(b);
        for (Bitboard d = KnightAttacks[s] & empty; d;) quiet(Own + Knight, s, PopLsb(d), knightChecks);
    }

    // Under-promotions; the checking knight promotion comes with the captures.
    auto underPromotions = [&](Square from, Square to) {
        // These promotions use the pawn's history score for the target square and carry no check
        // hint.
        if (!(KnightAttacks[to] & Bit(enemyKing))) quiet(Own + Pawn, from, to, 0, FlagPromoKnight);
        quiet(Own + Pawn, from, to, 0, FlagPromoRook);
        quiet(Own + Pawn, from, to, 0, FlagPromoBishop);
    };
    for (Bitboard b = bb[Own + Pawn] & SeventhRank<Us>; b;) {
        const Square from = PopLsb(b);
        const Square ahead = from + Forward<Us>;
        if (!pos.board[ahead]) underPromotions(from, ahead);
        if (FileOf(from) > 0 && (bb[Opp] & Bit(ahead - 1))) underPromotions(from, ahead - 1);
        if (FileOf(from) < 7 && (bb[Opp] & Bit(ahead + 1))) underPromotions(from, ahead + 1);
    }
    *list = 0;
    return list;
}

// Lists non-capturing moves whose gain entry, indexed by piece, from and to, reaches the
// threshold, best first. Castling and promotions are left out.
template <Color Us>
Move *GenGainMoves(const Position &pos, Move *list, const int16_t *gain, int threshold) {
    constexpr Color Them = Opposite(Us);
    constexpr int Own = ColorBase<Us>;
    const Bitboard *bb = pos.pieceBB;
    const Bitboard empty = ~pos.occupied;
    Move *start = list;

    auto keep = [&](uint8_t piece, Square from, Square to) {
        const int g = gain[(piece * 64 + from) * 64 + to];
        // The gain is stored as unsigned, so the order holds only for values from zero up: -1
        // would become 0xFFFF and sort first. Pass a threshold that is not negative.
        if (g >= threshold) *list++ = (Move(uint16_t(g)) << 16) | MakeMoveWord(from, to);
    };
    for (Bitboard b = ShiftForward<Us, 0>(bb[Own + Pawn] & ~SeventhRank<Us>) & empty; b;) {
        const Square to = PopLsb(b);
        if ((Bit(to) & ThirdRank<Us>) && !pos.board[to + Forward<Us>])
            keep(Own + Pawn, to - Forward<Us>, to + Forward<Us>);
        keep(Own + Pawn, to - Forward<Us>, to);
    }
    for (Bitboard b = bb[Own + Knight]; b;) {
        const Square s = PopLsb(b);
        for (Bitboard d = KnightAttacks[s] & empty; d;) keep(Own + Knight, s, PopLsb(d));
    }
    for (int piece : {Own + LightBishop, Own + DarkBishop}) {
        for (Bitboard b = bb[piece]; b;) {
            const Square s = PopLsb(b);
            for (Bitboard d = BishopAttacksOf(pos, s) & empty; d;) keep(uint8_t(piece), s, PopLsb(d));
        }
    }
    for (Bitboard b = bb[Own + Rook]; b;) {
        const Square s = PopLsb(b);
        for (Bitboard d = RookAttacksOf(pos, s) & empty; d;) keep(Own + Rook, s, PopLsb(d));
    }
    for (Bitboard b = bb[Own + Queen]; b;) {
        const Square s = PopLsb(b);
        for (Bitboard d = QueenAttacksOf(pos, s) & empty; d;) keep(Own + Queen, s, PopLsb(d));
    }
    const Square king = Us == White ? pos.whiteKingSquare : pos.blackKingSquare;
    const Bitboard theirAttacks = Them == White ? pos.state->whiteAttacks : pos.state->blackAttacks;
    for (Bitboard d = KingAttacks[king] & empty & ~theirAttacks; d;) keep(Own + King, king, PopLsb(d));
    *list = 0;

    // Stable insertion sort, largest word first, working from the end of the list.
    for (Move *p = list - 2; p >= start; p--) {
        const Move m = *p;
        Move *q = p;
        // Larger words move up one place until m fits: 5, 9, 7 becomes 9, 7, 5. Whole words are
        // compared, so equal gains are ordered by their move bits.
        for (; q + 1 < list && q[1] > m; q++) q[0] = q[1];
        *q = m;
    }
    return list;
}

// Takes nothing for granted about the move: it checks the piece on the from-square, the target,
// the flag and then whether the piece can get there. A move with equal squares fails because its
// target holds an own piece.
template <Color Us> bool MoveIsPseudoLegal(const Position &pos, Move move) {
    constexpr Color Them = Opposite(Us);
    constexpr int Own = ColorBase<Us>, Opp = ColorBase<Them>;
    const Square from = FromSq(move), to = ToSq(move);
    const int flag = FlagOf(move);
    const uint8_t piece = pos.board[from], target = pos.board[to];
    const PlyState *st = pos.state;

    if (!piece || (piece & BlackBit) != Own) return false;
    if (target && ((target & BlackBit) == Own || target == Opp + King)) return false;
    const int kind = piece & 7;

    if (kind == Pawn) {
        const bool lastRank = RankOf(to) == RelRank<Us>(7);
        // Promotion flags only onto the last rank, en passant only onto the en-passant square.
        if (lastRank != (flag >= FlagPromoKnight)) return false;
        if (flag == FlagCastle) return false;
        const bool diagonal = PawnAttacks<Them>(to) & Bit(from);
        if (flag == FlagEnPassant) return st->epSquare && to == st->epSquare && diagonal;
        if (diagonal) return target != 0;
        if (from == to - Forward<Us>) return !target;
        if (from == to - 2 * Forward<Us> && (Bit(from) & SecondRank<Us>))
            return !pos.board[from + Forward<Us>] && !target;
        return false;
    }
    // Other pieces carry no pawn flags; castling only as the king's move from its home square.
    if (flag != FlagNormal && flag != FlagCastle) return false;
    if (flag == FlagCastle) {
        const Square base = Us == White ? 0 : 56;
        // The conditions below mirror those in GenQuiet and must change with them, or a generated
        // castling move could be refused here.
        if (kind != King || from != base + 4) return false;
        const Bitboard theirAttacks = Us == White ? st->blackAttacks : st->whiteAttacks;
        if (to == base + 6)
            return (st->castling & (Us == White ? 1 : 4)) &&
                   !(pos.occupied & (Bit(base + 5) | Bit(base + 6))) &&
                   !(theirAttacks & (Bit(base + 5) | Bit(base + 6)));
        if (to == base + 2)
            return (st->castling & (Us == White ? 2 : 8)) &&
                   !(pos.occupied & (Bit(base + 1) | Bit(base + 2) | Bit(base + 3))) &&
                   !(theirAttacks & (Bit(base + 2) | Bit(base + 3)));
        return false;
    }
    // Sliders are tested with the present occupancy, so a blocked line fails. Pawns have returned
    // earlier, which leaves the king for the default case.
    switch (kind) {
    case Knight: return KnightAttacks[from] & Bit(to);
    case LightBishop:
    case DarkBishop: return BishopAttacksOf(pos, from) & Bit(to);
    case Rook: return RookAttacksOf(pos, from) & Bit(to);
    case Queen: return QueenAttacksOf(pos, from) & Bit(to);
    default: {
        const Bitboard theirAttacks = Us == White ? st->blackAttacks : st->whiteAttacks;
        return (KingAttacks[from] & Bit(to)) && !(theirAttacks & Bit(to));
    }
    }
}

// The template bodies live in this file, so both colours are instantiated here for other files to
// link against.
#define INSTANTIATE(Us)                                                                            \
    template Move *GenCaptures<Us>(const Position &, Move *, Bitboard);                            \
    template Move *GenQuiet<Us>(const Position &, Move *, const uint16_t *);                       \
    template Move *GenGainMoves<Us>(const Position &, Move *, const int16_t *, int);               \
    template bool MoveIsPseudoLegal<Us>(const Position &, Move);
INSTANTIATE(White)
INSTANTIATE(Black)
