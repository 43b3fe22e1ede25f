// Time management: the limits of a search from the clock values, and the stop tests.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/position.h"
#include "search/search_limits.h"  // InfiniteTime, TimeLimits, limits
extern int64_t searchStart;  // microseconds of the tick counter at the launch
extern uint64_t searchStartCpu;
extern std::atomic<int64_t> lastInfoTime;
extern std::atomic<bool> newPonderhit, increasedDepth;
// The periodic "info time ... nodes" line, which the time check prints about once a second; the
// reports install it at start-up.
extern void (*periodicInfo)(int64_t elapsed);

int64_t ElapsedMicroseconds();

// Clock values of a go command are clamped to this many milliseconds (over eleven days), so that
// the allocation's products fit 64 bits.
constexpr int64_t MaxClockMs = 1000000000;

// The number of a go word ("wtime", "depth", ...), clamped to lo..hi (read as below when under
// lo). A number out of range, or a text that is no number, is named in an info string; false for
// no number, and value is then left as it was.
bool ReadGoNumber(const char *name, const char *text, int64_t lo, int64_t hi, int64_t below,
                  int64_t &value);

// The hard limit of go movetime N: N milliseconds less a reserve for the reply, so that bestmove
// reaches the interface within N as it measures it. Stopping eight threads on a busy machine with
// two processors took up to 24 ms; on an idle one well under 1 ms. The reserve is the engine's
// own: BufferTime keeps a clock's reserve and would leave little of a short movetime. It is at
// most a fifth of N.
constexpr int64_t MoveTimeReplyReserve = 30000; // microseconds
int64_t MoveTimeLimit(int64_t milliseconds);

// Own time T, moves to go m (0: the rest of the game), in microseconds.
void OrdinaryAllocator(int64_t ownTime, int movesToGo);
void AlternativeAllocator(int64_t reserve, int64_t ownTime, int movesToGo, int storedMovesToGo);

// The stop test: depth 0 from the timer thread, the completed iteration's depth in plies from
// iterative deepening. Also polls the input when called with depth 0.
void TimeCheck(Position &pos, int depth);

void PonderhitHandler();
