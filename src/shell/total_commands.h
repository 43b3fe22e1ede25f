// TotalBase use at the root and the TotalBase diagnostic commands.
#pragma once

#include "board/position.h"

// Root preparation before a search: decides whether the evaluation probes the TripleBases
// (dbInEval) and, when a TotalBase covers the root, stores its move in rootBestMove and prints
// the depth-0 line. True when the move needs no search.
bool RootDatabaseMove(Position &pos);

// "total-lookup": "OrrelTotalValue %d" with the value byte, -100 when no table answers.
void TotalLookupCommand(Position &pos);

// "verify-triple c0 c1 c2 c3": compares the TripleBase and the TotalBase of the codes; the
// first disagreement prints the board and ends the program with code 1.
void VerifyTripleCommand(Position &pos, const char *arguments);
