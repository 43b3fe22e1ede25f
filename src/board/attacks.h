// Attack information of a position (attacked squares, checkers, pin blockers) and the exchange test.
#pragma once

#include "board/position.h"

// Fills the attack sets, checkers and king blockers of the current state, and the pinner maps.
void ComputeAttackInfo(Position &pos);

// True when the exchange the move starts on its destination leaves the side to move at most
// 60 centipawns down. Reads only the from- and to-squares; needs the current attack information.
template <Color Us> bool SeeOk(const Position &pos, Move move);
inline bool SeeOk(const Position &pos, Move move) {
    return pos.whiteToMove ? SeeOk<White>(pos, move) : SeeOk<Black>(pos, move);
}

// True when the side to move is in check (needs the current attack information).
inline bool InCheck(const Position &pos) {
    return pos.whiteToMove ? pos.state->whiteKingCheckers != 0 : pos.state->blackKingCheckers != 0;
}

extern const int SeeValue[16];
