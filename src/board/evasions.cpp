/*
 * Generates moves for two situations: replies to a check, and moves meant to give one. Both
 * generators read the checkers, blockers and attack sets of the current state, so
 * ComputeAttackInfo must have run before them. They write to the caller's list, end it with a zero
 * word and return a pointer to that zero, so another generator can continue there. GenEvasions ORs
 * ordering keys into its moves, while GenChecks writes bare move words and passes direct piece
 * checks and checking pawn steps through SeeOk.
 */
#include "board/evasions.h"

#include "board/attacks.h"
#include "board/movegen.h"
#include "board/tables.h"

namespace {

constexpr Bitboard FileA = 0x0101010101010101ULL, FileH = FileA << 7;

template <Color Us> inline Move *PawnMoveWithPromotions(const Position &pos, Move *list,
                                                        Square from, Square to) {
    constexpr uint8_t OwnPawn = ColorBase<Us> + Pawn;
    // The key is ORed with the move word, so CaptureOrder values must leave the bits of the move
    // free. A quiet move uses column 0.
    const uint32_t key = CaptureOrder[OwnPawn][pos.board[to]];
    if (RankOf(to) == RelRank<Us>(7)) {
        // Only the queen promotion is ordered; the others come last.
        *list++ = (pos.board[to] ? key + 0x20000000 : key) | MakeMoveWord(from, to, FlagPromoQueen);
        *list++ = MakeMoveWord(from, to, FlagPromoKnight);
        *list++ = MakeMoveWord(from, to, FlagPromoRook);
        *list++ = MakeMoveWord(from, to, FlagPromoBishop);
    } else {
        *list++ = key | MakeMoveWord(from, to);
    }
    return list;
}

}  // namespace

// The king must be in check, since the first PopLsb needs a checker to take. Pins are not
// examined, so the list can hold a move of a pinned piece that leaves the king in check.
template <Color Us> Move *GenEvasions(const Position &pos, Move *list, Bitboard destinations) {
    constexpr Color Them = Opposite(Us);
    constexpr int Own = ColorBase<Us>, Opp = ColorBase<Them>;
    const PlyState *st = pos.state;
    const Bitboard *bb = pos.pieceBB;
    const Square king = Us == White ? pos.whiteKingSquare : pos.blackKingSquare;
    Bitboard checkers = Us == White ? st->whiteKingCheckers : st->blackKingCheckers;
    const Bitboard theirAttacks = Us == White ? st->blackAttacks : st->whiteAttacks;

    const Square x1 = PopLsb(checkers);
    Bitboard escapes = KingEvasionMask[king * 64 + x1];
    // The attack sets stop at the king, so a square behind it on a checking line looks unattacked,
    // and the mask has to rule it out. A pawn does not strike along a line, so all neighbouring
    // squares are allowed again and theirAttacks alone limits them.
    if (pos.board[x1] == Opp + Pawn) escapes |= KingAttacks[king];
    escapes &= ~bb[Own] & ~theirAttacks & destinations;
    const uint32_t *kingRow = CaptureOrder[Own + King];

    if (checkers) {
        // Only the king can answer a double check.
        const Square x2 = Lsb(checkers);
        if (pos.board[x2] != Opp + Pawn) escapes &= KingEvasionMask[king * 64 + x2];
        for (; escapes;) {
            Square to = PopLsb(escapes);
            *list++ = kingRow[pos.board[to]] | MakeMoveWord(king, to);
        }
        *list = 0;
        return list;
    }
    for (; escapes;) {
        Square to = PopLsb(escapes);
        *list++ = kingRow[pos.board[to]] | MakeMoveWord(king, to);
    }

    const Bitboard targets = InterposeMask[king * 64 + x1] & destinations;
    if (!targets) {
        *list = 0;
        return list;
    }
    const Bitboard pawns = bb[Own + Pawn];
    if (targets & Bit(x1)) {
        // Pawn captures of the checker: the pawn west of it first.
        const Bitboard takers = PawnAttacks<Them>(x1) & pawns;
        if (const Bitboard west = takers & FilesLeft[FileOf(x1)])
            list = PawnMoveWithPromotions<Us>(pos, list, Lsb(west), x1);
        if (const Bitboard east = takers & ~FilesLeft[FileOf(x1)])
            list = PawnMoveWithPromotions<Us>(pos, list, Lsb(east), x1);
    }
    // En passant removes the pawn that made the double step, so that pawn's square is tested
    // against targets, not the destination: the capture answers the check when this pawn is the
    // checker.
    if (st->epSquare && (targets & Bit(st->epSquare - Forward<Us>))) {
        const Square ep = st->epSquare;
        const Bitboard takers = PawnAttacks<Them>(ep) & pawns;
        const Move key = CaptureOrder[Own + Pawn][Opp + Pawn];
        if (FileOf(ep) > 0 && (takers & Bit(ep - Forward<Us> - 1)))
            *list++ = key | MakeMoveWord(ep - Forward<Us> - 1, ep, FlagEnPassant);
        if (FileOf(ep) < 7 && (takers & Bit(ep - Forward<Us> + 1)))
            *list++ = key | MakeMoveWord(ep - Forward<Us> + 1, ep, FlagEnPassant);
    }
    const Bitboard empty = ~pos.occupied;
    // Not yet masked with targets, because the middle square of a double step need only be empty:
    // to block on e4 with the pawn from e2, e3 has to stay in this set.
    const Bitboard single = (Us == White ? pawns << 8 : pawns >> 8) & empty;
    for (Bitboard b = single & targets; b;) {
        Square to = PopLsb(b);
        list = PawnMoveWithPromotions<Us>(pos, list, to - Forward<Us>, to);
    }
    const Bitboard thirdRank = RankBB<Us>(2);
    const Bitboard doubles = (Us == White ? (single & thirdRank) << 8 : (single & thirdRank) >> 8);
    for (Bitboard b = doubles & empty & targets; b;) {
        Square to = PopLsb(b);
        *list++ = CaptureOrder[Own + Pawn][0] | MakeMoveWord(to - 2 * Forward<Us>, to);
    }

    // Own pieces are not masked out here. This relies on targets holding nothing but the checker's
    // square and the empty squares between it and the king.
    auto emit = [&](Square from, Bitboard destinationsOfPiece) {
        const uint32_t *row = CaptureOrder[pos.board[from]];
        for (; destinationsOfPiece;) {
            Square to = PopLsb(destinationsOfPiece);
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
    *list = 0;
    return list;
}

// Promotions are left out, and own pins are not examined. The groups are not compared with each
// other, so a move that uncovers a check and also gives one directly can appear twice. The
// excluded set filters captures and piece moves, but pawn steps do not consult it.
template <Color Us> Move *GenChecks(const Position &pos, Move *list, Bitboard excluded) {
    constexpr Color Them = Opposite(Us);
    constexpr int Own = ColorBase<Us>, Opp = ColorBase<Them>;
    const PlyState *st = pos.state;
    const Bitboard *bb = pos.pieceBB;
    const Square k = Us == White ? pos.blackKingSquare : pos.whiteKingSquare;
    const Bitboard allowed = ~bb[Own] & ~excluded;
    const Bitboard theirAttacks = Us == White ? st->blackAttacks : st->whiteAttacks;
    const Bitboard ownAttacks = Us == White ? st->whiteAttacks : st->blackAttacks;
    const Bitboard candidates = (Us == White ? st->blackKingBlockers : st->whiteKingBlockers) & bb[Own];
    const Bitboard seventh = RankBB<Us>(6);

    auto add = [&](Square from, Bitboard destinations) {
        for (; destinations;) *list++ = MakeMoveWord(from, PopLsb(destinations));
    };

    // 1. Discovered checks.
    for (Bitboard b = candidates; b;) {
        const Square s = PopLsb(b);
        switch (pos.board[s] & 7) {
        case Pawn: {
            if ((Bit(s) & seventh)) break;
            const Square ahead = s + Forward<Us>;
            // A pawn stepping along the enemy king's file stays on the line and uncovers nothing.
            if (FileOf(s) != FileOf(k) && !pos.board[ahead]) {
                *list++ = MakeMoveWord(s, ahead);
                if ((Bit(s) & RankBB<Us>(1)) && !pos.board[ahead + Forward<Us>])
                    *list++ = MakeMoveWord(s, ahead + Forward<Us>);
            }
            const Bitboard captures = PawnAttacks<Us>(s) & bb[Opp] & allowed;
            if (FileOf(s) < 7 && (captures & Bit(ahead + 1))) *list++ = MakeMoveWord(s, ahead + 1);
            if (FileOf(s) > 0 && (captures & Bit(ahead - 1))) *list++ = MakeMoveWord(s, ahead - 1);
            break;
        }
        // A knight's move leaves every line it stood on, so each one uncovers the check.
        case Knight: add(s, KnightAttacks[s] & allowed); break;
        case King: {
            Bitboard line;
            // As a blocker, the king shares a line with the enemy king: a diagonal if both file
            // and rank differ, otherwise a file or rank. Steps that stay on it are dropped because
            // they keep blocking.
            if (FileOf(s) != FileOf(k) && RankOf(s) != RankOf(k)) line = BishopRays[k];
            else line = RookRays[k];
            add(s, KingAttacks[s] & allowed & ~theirAttacks & ~line);
            break;
        }
        // A bishop with a clear diagonal to the king would already give check, so a blocking one
        // stands on a file or rank and leaves it with every move. The same reasoning covers a rook
        // on a diagonal.
        case LightBishop:
        case DarkBishop: add(s, BishopAttacksOf(pos, s) & allowed); break;
        case Rook: add(s, RookAttacksOf(pos, s) & allowed); break;
        default: break;  // a queen uncovers nothing new
        }
    }

    // 2. Pawn captures that check directly.
    const Bitboard pawnCheckSquares = PawnAttacks<Them>(k) & bb[Opp] & allowed;
    const Bitboard lowPawns = bb[Own + Pawn] & ~seventh;
    {
        const Bitboard west = (Us == White ? (lowPawns & ~FileA) << 7 : (lowPawns & ~FileA) >> 9);
        for (Bitboard b = west & pawnCheckSquares; b;) {
            // The origin is one rank back and one file east for both colours. For White, a capture
            // on d5 (35) comes from 35 - 8 + 1 = 28, which is e4.
            Square to = PopLsb(b);
            *list++ = MakeMoveWord(to - Forward<Us> + 1, to);
        }
        const Bitboard east = (Us == White ? (lowPawns & ~FileH) << 9 : (lowPawns & ~FileH) >> 7);
        for (Bitboard b = east & pawnCheckSquares; b;) {
            Square to = PopLsb(b);
            *list++ = MakeMoveWord(to - Forward<Us> - 1, to);
        }
    }

    // 3. Direct checks onto squares no free enemy pawn (or, for heavy pieces, knight) guards.
    const Bitboard theirBlockers = Us == White ? st->blackKingBlockers : st->whiteKingBlockers;
    // Pinned pawns and knights are left out, and SeeOk decides whether a pinned pawn can still
    // capture along its line. Knight guards bar only queens and rooks, since a bishop or knight
    // taken by a knight may be an even trade, which SeeOk judges too.
    Bitboard pawnGuarded = 0, knightGuarded = 0;
    for (Bitboard b = bb[Opp + Pawn] & ~theirBlockers; b;) pawnGuarded |= PawnAttacks<Them>(PopLsb(b));
    for (Bitboard b = bb[Opp + Knight] & ~theirBlockers; b;) knightGuarded |= KnightAttacks[PopLsb(b)];
    const Bitboard rookFromKing = RookAttacksOf(pos, k), bishopFromKing = BishopAttacksOf(pos, k);
    auto direct = [&](Square from, Bitboard squares) {
        for (; squares;) {
            const Move m = MakeMoveWord(from, PopLsb(squares));
            if (SeeOk<Us>(pos, m)) *list++ = m;
        }
    };
    for (Bitboard b = bb[Own + Queen]; b;) {
        Square s = PopLsb(b);
        // The kinds of line are matched separately: a straight move must reach a straight line to
        // the king, a diagonal move a diagonal one. Mixed cases are not listed.
        direct(s, ((RookAttacksOf(pos, s) & rookFromKing) | (BishopAttacksOf(pos, s) & bishopFromKing)) &
                      allowed & ~pawnGuarded & ~knightGuarded);
    }
    for (Bitboard b = bb[Own + Rook]; b;) {
        Square s = PopLsb(b);
        direct(s, RookAttacksOf(pos, s) & rookFromKing & allowed & ~pawnGuarded & ~knightGuarded);
    }
    for (Bitboard b = bb[Own + LightBishop] | bb[Own + DarkBishop]; b;) {
        Square s = PopLsb(b);
        direct(s, BishopAttacksOf(pos, s) & bishopFromKing & allowed & ~pawnGuarded);
    }
    for (Bitboard b = bb[Own + Knight]; b;) {
        Square s = PopLsb(b);
        direct(s, KnightAttacks[s] & KnightAttacks[k] & allowed & ~pawnGuarded);
    }

    // 4. Pawn steps that check, when the enemy king stands far enough forward.
    if (RelRank<Us>(RankOf(k)) >= 3) {
        const Bitboard heavy = bb[Own + Rook] | bb[Own + Queen];
        auto tryStep = [&](Square from, Square d) {
            // The checked king stands next to d and could simply take an unsupported pawn. A rook
            // or queen seen along the pawn's file counts as support, because it can back d once
            // the pawn has moved.
            const bool backed = (ownAttacks & Bit(d)) || (FileAttacksOf(pos, from) & heavy);
            const Move m = MakeMoveWord(from, d);
            if (backed && SeeOk<Us>(pos, m)) *list++ = m;
        };
        auto pawnSteps = [&](Square d) {
            if (pos.board[d]) return;
            const Square behind = d - Forward<Us>;
            if (pos.board[behind] == Own + Pawn) tryStep(behind, d);
            if (RelRank<Us>(RankOf(k)) == 4 && !pos.board[behind] &&
                pos.board[behind - Forward<Us>] == Own + Pawn)
                tryStep(behind - Forward<Us>, d);
        };
        if (FileOf(k) < 7) pawnSteps(k - Forward<Us> + 1);
        if (FileOf(k) > 0) pawnSteps(k - Forward<Us> - 1);
    }
    *list = 0;
    return list;
}

// The template bodies live in this source file, so both colours are instantiated here for callers
// elsewhere.
#define INSTANTIATE(Us)                                                                            \
    template Move *GenEvasions<Us>(const Position &, Move *, Bitboard);                            \
    template Move *GenChecks<Us>(const Position &, Move *, Bitboard);
INSTANTIATE(White)
INSTANTIATE(Black)
