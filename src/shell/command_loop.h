// Start-up, the line reader and the command dispatcher.
#pragma once

#include "board/position.h"
#include "shell/input.h"

// Builds every table and default in order, then reads and dispatches lines until quit or the end
// of input.
[[noreturn]] void EngineMain();

// Builds the tables and the main position without printing or reading anything (tests use it).
void InitEngine();

// Recognises the line in lineBuffer and runs its command (the line reader's handler).
void DispatchCommand(Position &pos);
