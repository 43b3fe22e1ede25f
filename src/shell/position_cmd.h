// The position command, FEN reading and writing, and the board diagram.
#pragma once

#include "board/position.h"

constexpr const char *StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Sets up the position from the text after "position ". On any error the messages are printed,
// the position is left as it was and positionValid is cleared.
void PositionCommand(Position &pos, const char *text);

// Reads a FEN into the position. Returns the text after the FEN, or nullptr after printing the
// error (the position is then half-built and must be discarded). shortFen, when given, tells
// whether the move counters were missing.
const char *ReadFen(Position &pos, const char *text, bool *shortFen = nullptr);

// Applies blank-separated coordinate moves; false after printing the error.
bool ApplyMoves(Position &pos, const char *text);

// Writes the FEN of the position into the buffer (at least 100 bytes) and returns it.
char *WriteFen(const Position &pos, char *buffer);

// The "drawboard" diagram followed by the FEN.
void DrawBoard(const Position &pos);

// Scratch position used to build positions before they replace the main one.
void InitPositionCommand();
