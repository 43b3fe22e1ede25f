// Legal-move frame of the diagnostic commands, perft counts and the make/unmake speed loop.
#pragma once

#include "board/position.h"

// Computes the attack information, then lists evasions in check or captures and quiet moves.
Move *GenPseudoLegalMoves(Position &pos, Move *list);

// After a move has been made and the attack information computed: did the mover leave its king
// attacked?
inline bool MoverInCheck(const Position &pos) {
    return pos.whiteToMove ? pos.state->blackKingCheckers != 0 : pos.state->whiteKingCheckers != 0;
}

// Makes the move; returns false (with the move taken back) when it leaves the own king attacked.
// On success the attack information of the new position is computed.
bool MakeLegalMove(Position &pos, Move move);

constexpr int MaxPerftDepth = 63;

// PerftCounters[d]: legal move sequences of length d found by the last count.
extern uint64_t PerftCounters[MaxPerftDepth + 2];

// Counts every depth up to the given one from the position (attack information computed here).
void PerftCount(Position &pos, int depth);

// Makes and unmakes every move of the list the given number of times.
void MakeUnmakeLoop(Position &pos, const Move *list, int repetitions);
