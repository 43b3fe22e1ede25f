// Boards and table indices: the board of an index, the index of a board (a pawnless position
// whose kings stand on the long diagonal has two images, mapped to the lower index), and the
// value of a position from the tables of a set.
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
// as the readers try them). False when no table covers it.
bool LookupValue(const TableSet &set, const Board &board, bool whiteToMove, int &value);

}  // namespace tbgen
