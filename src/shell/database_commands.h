// Diagnostic commands of the endgame databases.
#pragma once

#include "board/position.h"

// "triple-lookup": the TripleBase value of the position, "OrrelTripleValue %d" (-100 when no
// table answers).
void TripleLookupCommand(Position &pos);
