// The built-in benchmark: a fixed search on sixteen stored positions.
#pragma once

#include "board/position.h"

// The sixteen stored positions, in the order the benchmark searches them.
extern const char BenchmarkPositions[16][128];

void BenchmarkCommand(Position &pos, const char *goCommand);
