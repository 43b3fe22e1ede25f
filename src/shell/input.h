// Command input: the game position the commands act on, the line buffer and the line reader.
// The command loop installs the routine the reader hands each line to, so that the parts that
// read input in the middle of a command (the search launcher, the timer thread's poll) need
// not know the command loop.
#pragma once

#include "board/position.h"

constexpr int LineBufferSize = 65536;
// Longest accepted line; longer lines are refused whole.
constexpr int MaxLineLength = LineBufferSize - 2;

// The current line, without its terminator and followed by two zero bytes.
extern char *lineBuffer;

// The main thread's position.
extern Position mainPosition;

// Runs the command in lineBuffer: the command loop's dispatcher, set at start-up.
extern void (*lineHandler)(Position &pos);

// Reads one line into lineBuffer and dispatches it; returns at once while input is blocked.
void ReadLine(Position &pos);
