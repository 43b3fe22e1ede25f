/*
 * Applies and reverts chess moves by changing the board array, piece bitboards and occupancy in
 * place, while hash keys, scores and rights live on a stack of PlyState entries. Making a move
 * copies the front of the current entry into the next one and adjusts it there. Taking back then
 * only undoes the in-place data and steps the stack pointer down, so calls must nest: the last
 * move made is the first one taken back. Nothing here tests whether a move is legal.
 */
#include "board/makemove.h"

#include <cstddef>
#include <cstring>

#include "board/tables.h"
#include "eval/material.h"
#include "eval/psq.h"

namespace {

// Rights that survive a move from or to each square.
constexpr uint8_t CastleMask[64] = {
    13, 15, 15, 15, 12, 15, 15, 14, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 7,  15, 15, 15, 3,  15, 15, 11,
};

// Members laid out before whiteAttacks are inherited by the new ply. The attack map itself is
// neither copied nor computed by MakeMove, so it must be filled before move generation reads it.
constexpr size_t MakeCopyBytes = offsetof(PlyState, whiteAttacks);
constexpr size_t NullCopyBytes = offsetof(PlyState, evalScore);

// Indexing by flag minus FlagPromoKnight relies on the promotion flags being consecutive in the
// order knight, bishop, rook, queen. Light and dark bishops are separate pieces, so the target
// square picks the kind.
template <Color Us> inline uint8_t PromotionPiece(int flag, Square to) {
    static constexpr uint8_t pieces[4] = {Knight, LightBishop, Rook, Queen};
    uint8_t piece = pieces[flag - FlagPromoKnight];
    if (piece == LightBishop && IsDark(to)) piece = DarkBishop;
    return uint8_t(piece + ColorBase<Us>);
}

// Node counters are read by other threads for the reports: a relaxed store keeps that defined
// without a locked instruction.
inline void CountNode(Position &pos) {
    // The load and the store are two separate steps, so the count stays exact only while one
    // thread updates a given position.
    __atomic_store_n(&pos.nodes, __atomic_load_n(&pos.nodes, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
}

}  // namespace

template <Color Us> void MakeMove(Position &pos, Move move) {
    constexpr Color Them = Opposite(Us);
    constexpr int Own = ColorBase<Us>, Opp = ColorBase<Them>;
    constexpr uint8_t OwnPawn = Own + Pawn, OppPawn = Opp + Pawn;
    const Square from = FromSq(move), to = ToSq(move);
    const int flag = FlagOf(move);

    CountNode(pos);
    PlyState *prev = pos.state;
    PlyState *st = prev + 1;
    std::memcpy(st, prev, MakeCopyBytes);
    pos.state = st;
    st->fifty += st->fifty < 255;  // saturates instead of wrapping to 0
    st->move = uint16_t(move);

    // Both squares are masked, so a rook captured on its corner loses the right just like one that
    // moves away. With all rights (15), h1 takes h8 gives 15 & 14 & 11 = 10, and the keys change
    // by CastleKey[5], the rights just lost.
    const uint8_t rights = st->castling & CastleMask[from] & CastleMask[to];
    if (rights != st->castling) {
        st->key ^= CastleKey[st->castling ^ rights];
        st->pawnKey ^= CastleKey[st->castling ^ rights];
        st->castling = rights;
    }
    // Zero means no en-passant square. The old one must leave the key before a double push below
    // can set a new one.
    if (st->epSquare) {
        st->key ^= EpKey[FileOf(st->epSquare)];
        st->epSquare = 0;
    }

    const uint8_t piece = pos.board[from];
    pos.board[from] = Empty;
    pos.pieceBB[Own] ^= SquareBit[from];
    pos.pieceBB[piece] ^= SquareBit[from];
    ToggleOccupancy(pos, from);
    st->pstScore += PieceSquare[piece][to] - PieceSquare[piece][from];

    // Read before the mover overwrites this square; UnmakeMove puts the piece back from the state.
    const uint8_t captured = pos.board[to];
    st->captured = captured;
    const uint64_t moveKey = PieceKey[piece][from] ^ PieceKey[piece][to];
    st->key ^= moveKey ^ SideKey;
    if (piece == OwnPawn) st->pawnKey ^= moveKey;
    pos.whiteToMove ^= 1;
    pos.height++;
    if (piece == Own + King) {
        // The pawn key covers king squares and castling rights as well as pawns.
        st->pawnKey ^= moveKey;
        (Us == White ? pos.whiteKingSquare : pos.blackKingSquare) = uint8_t(to);
    }

    if (captured) {
        pos.pieceBB[Opp] ^= SquareBit[to];
        pos.pieceBB[captured] ^= SquareBit[to];
        st->materialIndex -= MaterialIncrement[captured];
        st->pstScore -= PieceSquare[captured][to];
        if (captured == OppPawn) st->pawnKey ^= PieceKey[captured][to];
        st->key ^= PieceKey[captured][to];
        st->fifty = 0;
    } else {
        ToggleOccupancy(pos, to);
        if (flag == FlagCastle) {
            st->fifty = 0;
            const Square base = Us == White ? 0 : 56;
            const Square rookFrom = FileOf(to) == 6 ? base + 7 : base;
            const Square rookTo = FileOf(to) == 6 ? base + 5 : base + 3;
            const uint8_t rook = Own + Rook;
            const Bitboard toggle = SquareBit[rookFrom] | SquareBit[rookTo];
            pos.pieceBB[Own] ^= toggle;
            pos.pieceBB[rook] ^= toggle;
            ToggleOccupancy(pos, rookFrom);
            ToggleOccupancy(pos, rookTo);
            pos.board[rookFrom] = Empty;
            pos.board[rookTo] = rook;
            st->pstScore += PieceSquare[rook][rookTo] - PieceSquare[rook][rookFrom];
            st->key ^= PieceKey[rook][rookFrom] ^ PieceKey[rook][rookTo];
        }
    }

    pos.board[to] = piece;
    pos.pieceBB[Own] |= SquareBit[to];
    pos.pieceBB[piece] |= SquareBit[to];

    if (piece == OwnPawn) {
        st->fifty = 0;
        if (flag == FlagEnPassant) {
            // Flipping bit 3 gives the square behind the target: a white capture on e6 (44)
            // removes the pawn on e5 (36), a black one on e3 (20) the pawn on e4 (28).
            const Square taken = to ^ 8;
            pos.pieceBB[Opp] ^= SquareBit[taken];
            pos.pieceBB[OppPawn] ^= SquareBit[taken];
            ToggleOccupancy(pos, taken);
            st->materialIndex -= MaterialIncrement[OppPawn];
            st->pstScore -= PieceSquare[OppPawn][taken];
            st->key ^= PieceKey[OppPawn][taken];
            st->pawnKey ^= PieceKey[OppPawn][taken];
            pos.board[taken] = Empty;
        } else if (move & PromotionBit) {
            const uint8_t promoted = PromotionPiece<Us>(flag, to);
            pos.board[to] = promoted;
            // Tested before the new piece is added, so it asks whether one of this kind was
            // already there. Later plies inherit the flag, and it goes away when this state is
            // popped.
            if (pos.pieceBB[promoted]) st->materialIndex |= UnusualMaterial;
            pos.pieceBB[OwnPawn] ^= SquareBit[to];
            pos.pieceBB[promoted] |= SquareBit[to];
            st->materialIndex += MaterialIncrement[promoted] - MaterialIncrement[OwnPawn];
            st->pstScore += PieceSquare[promoted][to] - PieceSquare[OwnPawn][to];
            st->key ^= PieceKey[promoted][to] ^ PieceKey[OwnPawn][to];
            st->pawnKey ^= PieceKey[OwnPawn][to];
        } else if ((to ^ from) == 16) {
            // An en-passant square only when an enemy pawn can actually take.
            const Bitboard neighbours = SideNeighbours[to];
            // Without this test the key would differ between positions that offer the same moves.
            // After e2e4 (12 to 28) the stored square is 20, e3.
            if (neighbours & pos.pieceBB[OppPawn]) {
                st->epSquare = uint8_t((from + to) / 2);
                st->key ^= EpKey[FileOf(to)];
            }
        }
    }

    // The mask turns repKeys into a ring, which needs RepKeyCount to be a power of two.
    pos.repCount++;
    pos.repKeys[pos.repCount & (RepKeyCount - 1)] = st->key;
}

// Us is the side that made the move. Keys, scores, rights and the en-passant square come back with
// the previous state, so only board data, king square and counters are undone by hand.
template <Color Us> void UnmakeMove(Position &pos, Move move) {
    constexpr Color Them = Opposite(Us);
    constexpr int Own = ColorBase<Us>, Opp = ColorBase<Them>;
    const Square from = FromSq(move), to = ToSq(move);
    const int flag = FlagOf(move);
    const PlyState *st = pos.state;

    pos.whiteToMove ^= 1;
    pos.height--;
    uint8_t piece = pos.board[to];
    if (move & PromotionBit) {
        // The promoted piece becomes a pawn on the target square first, so the common code below
        // can carry it back.
        pos.pieceBB[piece] ^= SquareBit[to];
        piece = Own + Pawn;
        pos.pieceBB[piece] |= SquareBit[to];
    }
    pos.board[from] = piece;
    pos.board[to] = st->captured;
    if (piece == Own + King) (Us == White ? pos.whiteKingSquare : pos.blackKingSquare) = uint8_t(from);

    pos.pieceBB[Own] ^= SquareBit[from] | SquareBit[to];
    pos.pieceBB[piece] ^= SquareBit[from] | SquareBit[to];
    ToggleOccupancy(pos, from);

    if (st->captured) {
        pos.pieceBB[Opp] |= SquareBit[to];
        pos.pieceBB[st->captured] |= SquareBit[to];
    } else {
        ToggleOccupancy(pos, to);
        if (flag == FlagCastle) {
            const Square base = Us == White ? 0 : 56;
            const Square rookFrom = FileOf(to) == 6 ? base + 7 : base;
            const Square rookTo = FileOf(to) == 6 ? base + 5 : base + 3;
            const uint8_t rook = Own + Rook;
            const Bitboard toggle = SquareBit[rookFrom] | SquareBit[rookTo];
            pos.pieceBB[Own] ^= toggle;
            pos.pieceBB[rook] ^= toggle;
            ToggleOccupancy(pos, rookFrom);
            ToggleOccupancy(pos, rookTo);
            pos.board[rookTo] = Empty;
            pos.board[rookFrom] = rook;
        } else if (flag == FlagEnPassant) {
            const Square taken = to ^ 8;
            pos.board[taken] = Opp + Pawn;
            pos.pieceBB[Opp] |= SquareBit[taken];
            pos.pieceBB[Opp + Pawn] |= SquareBit[taken];
            ToggleOccupancy(pos, taken);
        }
    }

    pos.state--;
    pos.repCount--;
}

void MakeNullMove(Position &pos) {
    CountNode(pos);
    PlyState *prev = pos.state;
    // Saved so that UnmakeNullMove can restore this entry's flags even if they change in between.
    prev->savedMaterialFlags = prev->materialFlags;
    PlyState *st = prev + 1;
    std::memcpy(st, prev, NullCopyBytes);
    pos.state = st;
    st->key ^= SideKey;
    pos.whiteToMove ^= 1;
    pos.height++;
    st->fifty += st->fifty < 255;  // saturates instead of wrapping to 0
    if (st->epSquare) {
        st->key ^= EpKey[FileOf(st->epSquare)];
        st->epSquare = 0;
    }
    // The score is negated for the other side to move and lowered by 5: 30 becomes -35, and -30
    // becomes 25.
    st->evalScore = -5 - prev->evalScore;
    st->evalMargin = prev->evalMargin;
    st->evalPartial = prev->evalPartial;
    st->materialFlags = prev->materialFlags & ~3;
    st->move = 0;
    pos.repCount++;
    pos.repKeys[pos.repCount & (RepKeyCount - 1)] = st->key;
}

void UnmakeNullMove(Position &pos) {
    pos.state--;
    pos.repCount--;
    pos.height--;
    pos.whiteToMove ^= 1;
    pos.state->materialFlags = pos.state->savedMaterialFlags;
}

template void MakeMove<White>(Position &, Move);
template void MakeMove<Black>(Position &, Move);
template void UnmakeMove<White>(Position &, Move);
template void UnmakeMove<Black>(Position &, Move);
