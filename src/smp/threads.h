// Search threads and their Positions.
#pragma once

#include "board/position.h"

// The Position search thread 0 searches on; the launcher copies the game position into it.
extern Position threadZeroPosition;

// Allocates the search Positions and their state stacks.
void InitSearchThreads();
