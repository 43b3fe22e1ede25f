// The database filter of the root moves in timed play.
#pragma once

#include "board/position.h"

// With the TripleBase tables loaded and a root they cover, removes the root moves that would
// give away the root's value: a won root keeps only winning moves, a drawn one no losing
// move (and only winning moves if a probe finds the root better than drawn). Moves whose
// positions no table covers stay. The order of the list is kept.
template <Color Us> void TripleBaseRootFilter(Position &pos);
