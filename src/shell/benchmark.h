// The built-in benchmark: a fixed search on sixteen stored positions.
#pragma once

#include "board/position.h"

void BenchmarkCommand(Position &pos, const char *goCommand);
