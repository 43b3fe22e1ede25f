// The legal moves of a position, for tests and benchmarks that walk games move by move.
#pragma once

#include <vector>

#include "board/makemove.h"
#include "board/movegen.h"
#include "board/perft.h"

inline std::vector<Move> LegalMoves(Position &pos) {
    Move list[MaxMoves];
    std::vector<Move> legal;
    for (Move *m = list, *end = GenPseudoLegalMoves(pos, list); m < end; m++)
        if (MakeLegalMove(pos, *m & MoveMask)) {
            legal.push_back(*m & MoveMask);
            UnmakeMove(pos, *m & MoveMask);
        }
    return legal;
}
