// The staged move picker: hands a node its moves one at a time in search order.
#pragma once

#include "board/position.h"
#include "search/history.h"

// The picker's stages, in the order it walks them. A node starts the picker in StageFull,
// StageTargets, StageGiven or StageTactical (and sets hashMove, targets and badCount = 0); each
// ordering then runs through its own stages.
enum PickStage : int {
    // Full ordering: hash move, good captures, killer 1, killer 2, quiet moves by history
    // (StageQuiets, the sorted quiet list), captures that lose material.
    StageFull,
    StageGenCaptures,
    StageGoodCaptures,
    StageKiller1,
    StageKiller2,
    StageQuiets,
    StageBadCaptures,
    // Futility ordering: hash move, captures onto targets best first, checking moves.
    StageTargets,
    StageGenTargetCaptures,
    StageTargetCaptures,
    StageTargetChecks,
    // The words the node itself put into moves, from index (the node sets index = 0).
    StageGiven,
    // Quiescence-like ordering: hash move, all captures, checking moves, then quiet moves whose
    // gain reaches gainThreshold (StageGainMoves).
    StageTactical,
    StageGenTacticalCaptures,
    StageTacticalCaptures,
    StageTacticalChecks,
    StageGainMoves,
    // Exhausted: always 0.
    StageDone
};

struct MovePicker {
    PickStage stage;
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
