// Per-thread move-ordering statistics read by the move generators.
#pragma once

#include <cstdint>

constexpr int MaxThreads = 8;

// [thread][piece code * 64 + to-square]: success counters of quiet moves.
extern uint16_t HistoryTable[MaxThreads][16 * 64];
// [thread][(piece code * 64 + from) * 64 + to]: learned positional gain of quiet moves.
extern int16_t GainTable[MaxThreads][16 * 64 * 64];

// Every history counter back to its neutral value.
void ResetHistory();
// Every gain of every thread back to zero.
void ClearGainTables();

struct Position;
// After the evaluation of the position reached by a quiet move: the gain table entry of that
// piece and move becomes the new positional gain, or decays by one toward it.
void UpdateGain(const Position &pos, uint32_t move);
