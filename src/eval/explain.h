// The explaining evaluation behind the "eval" command.
#pragma once

#include "board/position.h"

// Prints every term of the evaluation of the position and stores its result as the evaluation
// would.
void EvalExplanation(Position &pos);

// Mirrors the position top to bottom with the colours exchanged (white to move becomes black to
// move), so that its evaluation must be the same for the side to move.
void InvertBoard(Position &pos);
