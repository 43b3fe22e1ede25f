// The databases at the root, before a search: whether the search's evaluations probe the
// TripleBases, and the TotalBase's move when a table covers the root.
#pragma once

#include <cstdint>

#include "board/position.h"

struct DatabaseMove {
    Move move = 0;
    // Moves to mate on the line the database plays (N of "score mate N" as the search prints
    // it): positive when the side to move mates, negative when it is mated; 0 for a draw.
    int mate = 0;
    uint64_t tbHits = 0; // database look-ups that answered while deciding
};

// Sets dbInEval for the coming search. When a TotalBase covers the root, stores its move in
// rootBestMove, describes it in result and returns true: the move needs no search.
bool RootDatabaseMove(Position &pos, DatabaseMove &result);
