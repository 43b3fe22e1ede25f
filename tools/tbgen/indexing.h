// Boards and table indices: the board of an index, the index of a board (a pawnless position
// whose kings stand on the long diagonal has two images, mapped to the lower index), and the
// value of a position from the tables of a set, held whole or read from their files.
#pragma once

#include <cstdint>

#include "tbgen/board.h"
#include "tbgen/table_set.h"

namespace tbgen {

// The board of a table index, false for illegal entries (overlap, the side not to move in check).
bool DecodeIndex(const Table &t, uint64_t index, Board &b);

// The second image of a pawnless position: with frame its board-to-frame squares and other and
// mover the kings on the board, when both kings stand on the frame's a1-h8 diagonal the
// reflection in it gives the position's other index. False when the position has one image.
bool SecondImageSignature(const Signature &sig, const uint8_t *frame, Square other, Square mover,
                          Signature &mirrored);

// Index of a board in a table through the readers' SignatureToTable (false when the board maps
// to another table or to none), with the two images of a pawnless position whose kings stand
// on the long diagonal mapped to the lower index.
bool RepresentativeIndex(const TableSet &set, int table, const Board &b, bool whiteToMove,
                         Bitboard pairSet, uint64_t &index);

// Value of a position for its side to move from the tables of the set (candidates for Z tried
// as the readers try them): from the values of a table held whole, else from its TotalBase
// file, a win's distance then from its moves (WinValue). False when no table covers it.
bool LookupValue(const TableSet &set, const Board &board, bool whiteToMove, int &value);

// The value of a position in the table of that number, read from its TotalBase file (the
// table's files open): sig is the position's signature, board its board. A win's distance comes
// from WinValue when timeWins, else any win value stands for it. False when the file has no
// value there or cannot be read.
bool FileValue(const TableSet &set, int table, const Signature &sig, const Board &board,
               bool whiteToMove, bool timeWins, int &value);

// The distance of a won position, from the tables of its moves: one ply more than the fastest
// of its moves to a lost position. False when a move leads outside the tables or no move loses.
bool WinValue(const TableSet &set, const Board &board, bool whiteToMove, int &value);

// The best value for Black of its en passant captures of the white pawn that has just reached
// to by a double push, on the board after it (Black to move); NoCapture without any. False when
// a capture leads to no table of the set.
constexpr int NoCapture = -0x8000;
bool EnPassantValue(const TableSet &set, const Board &after, Square to, int &best);

// The same position seen from the other side: colours exchanged, ranks flipped.
void FlipBoard(const Board &b, Board &out);

}  // namespace tbgen
