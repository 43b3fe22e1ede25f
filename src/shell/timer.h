// The timer thread: during a search it runs the stop test and reads commands every millisecond.
#pragma once

#include "board/position.h"
#include "shell/control.h"

// The hand-over waits between the launcher and the timer thread poll this often, so that a
// search costs little more than its own time (games with milliseconds left).
constexpr int HandshakeMicroseconds = 100;

extern Flag timerRunning;  // the timer thread is inside its polling loop

void StartTimerThread();

// Copies the game position to the search Position, marks the search as running and waits
// until the timer thread polls.
void HandOverToThreads(Position &from, Position &search);

// Marks the search threads as done.
void EndSearchThreads();
