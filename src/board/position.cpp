/*
 * Derives the bitboards, rotated occupancies, hash keys and material and piece-square sums of a
 * position from its plain board array, and creates, resets and copies positions. The state stack
 * has to be allocated first, because the other functions write through its pointers. NewGame fills
 * in the board and state inputs and hands over to SetupPosition, which scans the squares, checks
 * the result, finishes the keys and lets the evaluation supply the attack maps for a last king
 * test.
 */
#include "board/position.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "board/attacks.h"
#include "eval/evaluate.h"
#include "board/tables.h"
#include "eval/material.h"
#include "eval/psq.h"

std::atomic<bool> positionValid{false};

namespace {

// More pieces of a kind than the material table can index.
bool MaterialOutOfRange(const Position &pos, int base) {
    const Bitboard *bb = pos.pieceBB + base;
    // Bishops are counted per square colour, so two light-squared ones are already out of range
    // while a light and dark pair is not.
    return PopCount(bb[Queen]) > 1 || PopCount(bb[Rook]) > 2 || PopCount(bb[LightBishop]) > 1 ||
           PopCount(bb[DarkBishop]) > 1 || PopCount(bb[Knight]) > 2;
}

// Returns the first violated rule or null; it reads only the bitboards, so these must be rebuilt
// beforehand.
const char *Validate(const Position &pos) {
    struct Limit {
        int code, max;
        const char *white, *black;
    };
    // Each maximum is the starting number plus eight promotions: 1 + 8 queens, 2 + 8 rooks, 1 + 8
    // bishops of one square colour.
    static const Limit limits[] = {
        {Queen, 9, "donna bianca > 9", "donna nera > 9"},
        {Rook, 10, "torre bianco > 10", "torre nero > 10"},
        {LightBishop, 9, "chiaro bianco > 9", "chiaro nero > 9"},
        {DarkBishop, 9, "scuro bianco > 9", "scuro nero > 9"},
    };
    const Bitboard *bb = pos.pieceBB;
    if (PopCount(bb[WKing]) != 1) return "re bianco != 1";
    if (PopCount(bb[BKing]) != 1) return "re nero != 1";
    for (const Limit &l : limits) {
        if (PopCount(bb[l.code]) > l.max) return l.white;
        if (PopCount(bb[l.code + BlackBit]) > l.max) return l.black;
    }
    // Nine light and two dark bishops pass the table above, but 11 exceeds the 2 + 8 possible in
    // total.
    if (PopCount(bb[WLightBishop] | bb[WDarkBishop]) > 10) return "alfiere bianco > 10";
    if (PopCount(bb[BLightBishop] | bb[BDarkBishop]) > 10) return "alfiere nero > 10";
    if (PopCount(bb[WKnight]) > 10) return "cavallo bianco > 10";
    if (PopCount(bb[BKnight]) > 10) return "cavallo nero > 10";
    if (PopCount(bb[WPawn]) > 8) return "pedone bianco > 8";
    if (PopCount(bb[BPawn]) > 8) return "pedone nero > 8";
    if (PopCount(bb[0]) > 16) return "pezzo bianco > 16";
    if (PopCount(bb[8]) > 16) return "pezzo nero > 16";
    if ((bb[WPawn] | bb[BPawn]) & 0xFF000000000000FFULL) return "pedone traversa prima o ottava";
    return nullptr;
}

// Each right needs its king and rook on their home squares: bit 0 wants e1 (4) and h1 (7). With no
// rights set it is true.
bool CastlingMatchesBoard(const Position &pos, int rights) {
    const uint8_t *b = pos.board;
    if ((rights & 1) && !(b[4] == WKing && b[7] == WRook)) return false;
    if ((rights & 2) && !(b[4] == WKing && b[0] == WRook)) return false;
    if ((rights & 4) && !(b[60] == BKing && b[63] == BRook)) return false;
    if ((rights & 8) && !(b[60] == BKing && b[56] == BRook)) return false;
    return true;
}

}  // namespace

SetupResult SetupPosition(Position &pos) {
    // Cleared first, so that every refusal below leaves it false.
    positionValid.store(false, std::memory_order_relaxed);
    PlyState *st = pos.state;
    std::memset(pos.pieceBB, 0, sizeof pos.pieceBB);
    // The scan accumulates into these fields, so they start at zero; castling, epSquare and fifty
    // are inputs and stay as given.
    st->key = st->pawnKey = 0;
    st->materialIndex = 0;
    st->pstScore = 0;

    for (Square s = 0; s < 64; s++) {
        const uint8_t piece = pos.board[s];
        if (!piece) continue;
        st->pstScore += PieceSquare[piece][s];
        st->key ^= PieceKey[piece][s];
        if (piece == WPawn || piece == BPawn) st->pawnKey ^= PieceKey[piece][s];
        st->materialIndex += MaterialIncrement[piece];
        pos.pieceBB[piece] |= Bit(s);
    }
    for (int code = 1; code < 8; code++) {
        pos.pieceBB[0] |= pos.pieceBB[code];
        pos.pieceBB[8] |= pos.pieceBB[code + 8];
    }
    pos.occupied = pos.pieceBB[0] | pos.pieceBB[8];
    pos.occupiedFiles = pos.occupiedAntiDiagonals = pos.occupiedDiagonals = 0;
    for (Bitboard b = pos.occupied; b;) {
        Square s = PopLsb(b);
        pos.occupiedFiles |= FilesBit[s];
        pos.occupiedAntiDiagonals |= AntiDiagonalBit[s];
        pos.occupiedDiagonals |= DiagonalBit[s];
    }
    // Set after the sum is complete, so no increment is added on top of the flag bit.
    if (MaterialOutOfRange(pos, 0) || MaterialOutOfRange(pos, 8))
        st->materialIndex |= UnusualMaterial;

    if (const char *message = Validate(pos)) return {false, message};
    // Validation has guaranteed one king each; Lsb of an empty bitboard would be undefined.
    pos.whiteKingSquare = uint8_t(Lsb(pos.pieceBB[WKing]));
    pos.blackKingSquare = uint8_t(Lsb(pos.pieceBB[BKing]));
    if (!CastlingMatchesBoard(pos, st->castling)) return {false, "arrocco illegale"};

    st->key ^= CastleKey[st->castling];
    // Square 0 means no en passant; otherwise only the file enters the key.
    if (st->epSquare) st->key ^= EpKey[FileOf(st->epSquare)];
    // King squares and castling rights belong to the pawn key, so equal pawns with a moved king
    // give a different key.
    st->pawnKey ^= CastleKey[st->castling] ^ PieceKey[WKing][pos.whiteKingSquare] ^
                   PieceKey[BKing][pos.blackKingSquare] ^ PawnKeyConstant;
    if (pos.whiteToMove) st->key ^= SideKey;

    // The evaluation computes the attack information and fills the evaluation fields.
    EvalEvaluation(pos, -EvalFullWindow, EvalFullWindow, 0);
    // The side to move may not be able to take the king: a white rook on e1 facing a king on e8
    // along an open file is refused with White to move.
    if (pos.whiteToMove && (st->whiteAttacks & Bit(pos.blackKingSquare)))
        return {false, "bianco cattura re"};
    if (!pos.whiteToMove && (st->blackAttacks & Bit(pos.whiteKingSquare)))
        return {false, "nero catture re"};
    positionValid = true;
    return {true, nullptr};
}

void NewGame(Position &pos) {
    static const uint8_t backRank[8] = {WRook, WKnight, WDarkBishop, WQueen,
                                        WKing, WLightBishop, WKnight, WRook};
    std::memset(pos.board, 0, sizeof pos.board);
    // Clears the first 256 entries only; the game starts at entry 1, above a zeroed base entry.
    std::memset(pos.stateStack, 0, 256 * sizeof(PlyState));
    pos.state = pos.stateStack + 1;
    pos.height = 0;
    pos.whiteToMove = 1;
    pos.state->castling = 15;
    pos.state->epSquare = 0;
    pos.state->fifty = 0;
    for (int f = 0; f < 8; f++) {
        pos.board[f] = backRank[f];
        pos.board[8 + f] = WPawn;
        pos.board[48 + f] = BPawn;
        // Adding 8 turns WRook (6) into BRook (14). It also puts a dark bishop on c8 and a light
        // one on f8, which the two assignments after the loop replace.
        pos.board[56 + f] = uint8_t(backRank[f] + BlackBit);
    }
    // The bishops swap square colours across the board.
    pos.board[58] = BLightBishop;
    pos.board[61] = BDarkBishop;
    pos.repCount = 0;
    SetupPosition(pos);
}

void AllocateStateStack(Position &pos) {
    pos.stateStack = static_cast<PlyState *>(std::calloc(StateStackSize, sizeof(PlyState)));
    if (!pos.stateStack) std::abort();
    pos.state = pos.stateStack;
}

// The destination must already have its own stack, large enough for the source's used entries.
void CopyPosition(Position &dst, const Position &src) {
    PlyState *stack = dst.stateStack;
    const int index = StateIndex(src);
    // Everything but the parallel-search fields, which belong to the Position itself.
    std::memcpy(&dst, &src, offsetof(Position, busy));
    // The copy overwrote both pointers with the source's, so the saved stack is put back and state
    // is set to the same depth within it.
    dst.stateStack = stack;
    dst.state = stack + index;
    // With the source at entry 5, six entries (0 to 5) are copied; higher ones keep their old
    // contents.
    std::memcpy(stack, src.stateStack, (index + 1) * sizeof(PlyState));
}
