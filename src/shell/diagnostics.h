// Diagnostic commands on the protocol channel: perft, perft check, the make/unmake speed test and
// the explaining evaluation.
#pragma once

#include <cstdint>

#include "board/position.h"

// Divided perft: the board, one line of counts per legal root move, and the TOTAL line.
uint64_t PerftCommand(Position &pos, int depth);

// Divided perft compared with the expected total; a mismatch ends the process with code 1.
void PerftCheckCommand(Position &pos, int depth, int64_t expected);

void MakeUndoCommand(Position &pos);
// Passes of makeundo over the move list (ten million; the fuzz harness lowers it).
extern int makeUndoRepetitions;

// The evaluation explained term by term, then checked against the evaluation and against the
// colour-mirrored position; a mismatch is printed with the mirrored position's FEN.
void EvalCommand(Position &pos);
