// Making and taking back moves, with all incremental updates of the position and its state.
#pragma once

#include "board/position.h"

template <Color Us> void MakeMove(Position &pos, Move move);
template <Color Us> void UnmakeMove(Position &pos, Move move);

// The move must be the move proper (ordering bits removed).
inline void MakeMove(Position &pos, Move move) {
    pos.whiteToMove ? MakeMove<White>(pos, move) : MakeMove<Black>(pos, move);
}
// Must be given the same move that was made; the side to move is the one after the move.
inline void UnmakeMove(Position &pos, Move move) {
    pos.whiteToMove ? UnmakeMove<Black>(pos, move) : UnmakeMove<White>(pos, move);
}
// Makes a move without counting it as a node (position command, root, tests).
inline void MakeMoveUncounted(Position &pos, Move move) {
    __atomic_store_n(&pos.nodes, pos.nodes - 1, __ATOMIC_RELAXED);
    MakeMove(pos, move);
}

void MakeNullMove(Position &pos);
void UnmakeNullMove(Position &pos);
