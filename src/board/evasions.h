// Check evasions and checking moves.
#pragma once

#include "board/position.h"

// Moves that may get the side to move out of check, restricted to the destination set.
template <Color Us> Move *GenEvasions(const Position &pos, Move *list, Bitboard destinations);
inline Move *GenEvasions(const Position &pos, Move *list) {
    return pos.whiteToMove ? GenEvasions<White>(pos, list, ~0ULL)
                           : GenEvasions<Black>(pos, list, ~0ULL);
}

// Checking moves not covered by the captures onto the excluded set: discovered checks, safe
// direct checks and a few checking pawn moves.
template <Color Us> Move *GenChecks(const Position &pos, Move *list, Bitboard excluded);
inline Move *GenChecks(const Position &pos, Move *list, Bitboard excluded) {
    return pos.whiteToMove ? GenChecks<White>(pos, list, excluded)
                           : GenChecks<Black>(pos, list, excluded);
}
