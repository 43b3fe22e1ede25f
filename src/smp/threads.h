// Search threads and split points: idle threads join nodes that offer their remaining moves.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/position.h"
#include "platform/threads.h"
#include "search/search_limits.h"

struct MovePicker;

constexpr int MaxSearchThreads = 8;
constexpr int SlotsPerThread = 8;
constexpr int SplitPointCount = 16;

enum SplitKind { SplitKindPv = 1, SplitKindAll = 2, SplitKindCut = 3 };

struct SplitPoint {
    int alpha;  // PV: the node's alpha, raised by the workers; other kinds: beta
    int beta;
    int depth;
    int kind;
    int best;
    uint32_t refutation;
    uint32_t bestMove;
    int workers;
    int searched;  // PV: moves searched at the node so far, for the late-move reduction
    MovePicker *picker;
    Position *master;  // the Position that split
    std::atomic<uint8_t> cutoff;  // polled by the workers without the lock
    uint8_t inUse;
    Lock lock;
};

extern int threadCount;
extern Lock splitLock;
extern std::atomic<uint64_t> idleMask;  // bit t: thread t waits for work
extern Position SlotPositions[MaxSearchThreads][SlotsPerThread];
// The search threads are working on a search: set by the hand-over of a search, cleared under
// splitLock once the root driver has returned.
extern Flag helpersSearching;

// The Position the search launch hands the game to: thread 0's first slot.
inline Position &RootSearchPosition() { return SlotPositions[0][0]; }

// Allocates the slot Positions, their stacks and locks.
void InitSearchThreads();

// Stops running helpers and starts n - 1 new ones; returns n (at most 8, at least 1).
int StartThreads(int n);

// Offers the node to idle threads; false when no split happened. On a split, result is the
// node's final score. searched: the moves the node has searched (PV nodes reduce by it).
bool Split(Position &pos, MovePicker &picker, int depth, int beta, int alphaOrBeta, int kind,
           int searched, int &result);

// Every search Position unwinds; returns once the search threads have left the search.
void HaltAll();

// Makes every search Position unwind (a search limit was reached), without waiting.
void StopAllSearches();

// Clears the node counters of every slot and the idle times before a search.
void ResetSearchCounters();

// The search threads have left the search: waits from now on are not counted as idle time.
void NoteSearchEnd();

// The cut-off found at a split point by one of its workers.
void FailHighAtSplit(SplitPoint &sp, Position &slot, uint32_t move);

// The searches of a worker at a split point (one per kind).
template <Color Us> void SplitPv(Position &slot);
template <Color Us> void SplitCut(Position &slot);
template <Color Us> void SplitAll(Position &slot);

uint64_t TotalTbHits();

// Microseconds the search threads together waited for work in the current or last search.
uint64_t TotalIdleMicroseconds();
