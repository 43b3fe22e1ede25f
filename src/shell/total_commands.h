// The TotalBase diagnostic commands (the database move at the root is the search's:
// search/root_database.h).
#pragma once

#include "board/position.h"

// "total-lookup": "OrrelTotalValue %d" with the value byte, -100 when no table answers.
void TotalLookupCommand(Position &pos);

// "verify-triple c0 c1 c2 c3": compares the TripleBase and the TotalBase of the codes; the
// first disagreement prints the board and ends the program with code 1.
void VerifyTripleCommand(Position &pos, const char *arguments);
