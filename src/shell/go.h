// The go command: search limits from its words, and the search launch.
#pragma once

#include "board/position.h"

void ParseGo(Position &pos, const char *line);

// Runs the whole search cycle on the position and prints bestmove.
void LaunchSearch(Position &pos);
