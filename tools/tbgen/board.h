// Boards of the generator and their moves: forward moves of White (the side to move in a
// table's frame) and the moves Black can have just made, without captures or promotions.
#pragma once

#include "board/position.h"
#include "board/types.h"
#include "egdb/index.h"

namespace tbgen {

// A board in a table's frame: kings, units, the Z pairs (white pawn squares) held fixed.
struct Board {
    uint8_t sq[64];  // table codes of the units; king codes 3 (white) and 11 (black)
    Bitboard occ, side[2];
    Square king[2];
    Bitboard pairs;
};

constexpr uint8_t WhiteKingCode = 3, BlackKingCode = 11;
constexpr int NoSquare = -1;

inline int ColourOf(uint8_t code) { return code >> 3; }  // 0 white, 1 black

struct GenMove {
    int8_t from, to;
    uint8_t promotion;  // kind, or 0
    bool capture;
    bool doublePush;
    bool enPassant;
};

void ClearBoard(Board &b);
void PutUnit(Board &b, Square s, uint8_t code);
// Square of a table placement on the board; false when units overlap.
bool BoardFromPlacement(const TableShape &shape, const TablePlacement &pl, Board &b);
bool Attacked(const Board &b, Square s, int byColour);
inline bool InCheck(const Board &b, int colour) { return Attacked(b, b.king[colour], 1 - colour); }
// Units that alone stand between the colour's king and an opposing rook, bishop or queen on
// its line (of either colour): with the king not in check, only the king's own moves, en
// passant and the moves of these units can leave it in check.
Bitboard PinnedTo(const Board &b, int colour);
// The squares between the colour's king and the opposing rooks, bishops and queens whose lines
// reach it: only a unit leaving one of them can uncover an attack on the king.
Bitboard LinesTo(const Board &b, int colour);
// True when the unit of that code on a attacks s, the board's units standing on occ.
bool UnitAttacks(uint8_t code, Square a, Square s, Bitboard occ);

// Pseudo-legal moves of White; epSquare is the square behind a black pawn that has just made a
// double push (or NoSquare).
int WhiteMoves(const Board &b, int epSquare, GenMove *list);
// Plays a white move on a copy: the result has Black to move.
void PlayWhite(const Board &b, const GenMove &m, Board &out);
// Non-capturing, non-promoting moves Black may have just made, taken back: each result has Black
// to move. Pawns of fixed pairs stay.
int BlackUnmoves(const Board &b, GenMove *list);
void UndoBlack(const Board &b, const GenMove &m, Board &out);
// True when White can capture en passant the black pawn on s (just pushed two squares) legally.
bool EnPassantPossible(const Board &b, Square pawn);

// The engine position of a board with White to move, set up in the position's state stack
// (allocated by the caller); false when the set-up refuses it.
bool PositionOfBoard(const Board &b, Position &pos);

// Signature of the board with Z units on the given pairs.
void SignatureOf(const Board &b, bool whiteToMove, Bitboard pairSet, Signature &sig);

}  // namespace tbgen
