// Start-up, the line reader and the command dispatcher.
#pragma once

#include "board/position.h"

constexpr int LineBufferSize = 65536;
// Longest accepted line; longer lines are refused whole.
constexpr int MaxLineLength = LineBufferSize - 2;

// The current line, without its terminator and followed by two zero bytes.
extern char *lineBuffer;

// The main thread's position.
extern Position mainPosition;

// Builds every table and default in order, then reads and dispatches lines until quit or the end
// of input.
[[noreturn]] void EngineMain();

// Builds the tables and the main position without printing or reading anything (tests use it).
void InitEngine();

// Reads one line into lineBuffer and dispatches it; returns at once while input is blocked.
void ReadLine(Position &pos);

// Recognises the line in lineBuffer and runs its command.
void DispatchCommand(Position &pos);
