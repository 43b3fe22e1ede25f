// Per-thread move-ordering statistics: history counters, positional gains and killer moves.
#pragma once

#include <cstdint>

#include "board/types.h"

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
struct PlyState;
// After the evaluation of the position reached by a quiet move: the gain table entry of that
// piece and move becomes the new positional gain, or decays by one toward it.
void UpdateGain(const Position &pos, uint32_t move);

// A quiet move of the piece to the square failed high (or was the best move of a PV node) at
// the remaining depth in half-plies: its counter moves toward 0xFF00 by depth / 256 of the gap.
void HistoryBonus(const Position &pos, int piece, Square to, int depth);
// A quiet move was searched and failed low: its counter shrinks toward 0 by depth / 256.
void HistoryPenalty(const Position &pos, int piece, Square to, int depth);

// A quiet move failed high at the ply: it becomes the first killer, and the old first killer
// the second, unless it already is the first killer.
void UpdateKillers(PlyState *state, uint32_t move);
