// Time management: the limits of a search from the clock values, and the stop tests.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/position.h"

constexpr int64_t InfiniteTime = 0x07FFFFFFFFFFFFFFLL;

struct TimeLimits {
    int64_t absoluteLimit = InfiniteTime;
    int64_t desiredTime = InfiniteTime;
    int64_t easyTime = InfiniteTime, battleTime = InfiniteTime, ordinaryTime = InfiniteTime;
    int64_t increment = 0;
    float timeFactor = 1.0f;
    int depthLimit = 255;
    uint64_t nodeLimit = 0;  // 0: none
    int mateLimit = 0;       // 0: none; otherwise stop at a mate in at most this many moves
};
extern TimeLimits limits;
extern int64_t searchStart;  // microseconds of the tick counter at the launch
extern uint64_t searchStartCpu;
extern std::atomic<int64_t> lastInfoTime;
extern std::atomic<bool> newPonderhit, increasedDepth;

int64_t ElapsedMicroseconds();

// Own time T, moves to go m (0: the rest of the game), in microseconds.
void OrdinaryAllocator(int64_t ownTime, int movesToGo);
void AlternativeAllocator(int64_t reserve, int64_t ownTime, int movesToGo, int storedMovesToGo);

// The stop test: depth 0 from the timer thread, the completed iteration's depth in plies from
// iterative deepening. Also polls the input when called with depth 0.
void TimeCheck(Position &pos, int depth);

void PonderhitHandler();
