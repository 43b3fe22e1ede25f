// The staged move picker: hands a node its moves one at a time in search order.
#pragma once

#include "board/position.h"
#include "search/history.h"

// Stages (the node sets the entry stage, hashMove, targets and badCount = 0):
//   0 full ordering: hash move, good captures, killer 1, killer 2, quiet moves by history,
//     captures that lose material. Stage 5 is the sorted quiet list.
//   7 futility ordering: hash move, captures onto targets best first, checking moves.
//  11 the words the node itself put into moves, from index (the node sets index = 0).
//  12 quiescence-like ordering: hash move, all captures, checking moves, then quiet moves whose
//     gain reaches gainThreshold (stage 16).
//  17 exhausted: always 0.
struct MovePicker {
    int stage;
    int gainThreshold;
    int badCount;
    int hashMove;
    int index;
    int spare;
    Bitboard targets;
    Move moves[256];
    // Only rook, bishop, knight and queen captures and quiet promotions can lose the exchange
    // test: at most 15 pieces with 8 targets each, plus the terminator.
    Move badCaptures[128];
};

// The next move word with its key bits (mask with MoveMask before making it), or 0 when the
// picker is exhausted. Moves are pseudo-legal; the node rejects those that leave its king
// attacked.
template <Color Us> Move NextMove(Position &pos, MovePicker &picker);
inline Move NextMove(Position &pos, MovePicker &picker) {
    return pos.whiteToMove ? NextMove<White>(pos, picker) : NextMove<Black>(pos, picker);
}

// Drops the words whose move is m1, m2 or m3, then sorts the rest by whole word, largest
// first, keeping equal words in their order. Returns the position of the new terminator.
Move *SortRemoving(Move *begin, Move *end, uint32_t m1, uint32_t m2, uint32_t m3);

// Rekeys a zero-terminated evasion list built by GenEvasions and sorts it, largest first:
// keys above 0x80000000 (captures of the checker, a hash move keyed 0xFFFF0000 by the node)
// stay, killer 1 and killer 2 of the current ply come next, the rest go by history << 15.
// With lowDepth the history's lowest bit is dropped so that bit 15 (the check hint read by the
// low-depth node) stays clear. The list must hold no zero word before its terminator.
void OrderEvasions(const Position &pos, Move *list, bool lowDepth);
