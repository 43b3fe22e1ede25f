// Text forms of moves for the protocol and the diagnostics.
#pragma once

#include "board/types.h"

// Coordinate text ("e2e4", "e7e8q"); the move 0 is "NULL". The buffer needs 6 bytes.
char *MoveText(Move move, char *buffer);
