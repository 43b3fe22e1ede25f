#include "search/history.h"

#include <cstring>

#include "board/position.h"

uint16_t HistoryTable[MaxThreads][16 * 64];
int16_t GainTable[MaxThreads][16 * 64 * 64];

void ResetHistory() {
    for (auto &row : HistoryTable)
        for (uint16_t &value : row) value = 2048;
}

void ClearGainTables() { std::memset(GainTable, 0, sizeof GainTable); }

void UpdateGain(const Position &pos, uint32_t move) {
    const PlyState *st = pos.state;
    // The side that made the move is the one not to move now; margins are white's view.
    int gain = st->evalMargin - (st - 1)->evalMargin;
    if (pos.whiteToMove) gain = -gain;
    if (gain > 32767) gain = 32767;
    if (gain < -32768) gain = -32768;
    int16_t &entry = GainTable[pos.threadIndex][pos.board[move & 63] * 4096 + (move & 0xFFF)];
    entry = entry > gain ? int16_t(entry - 1) : int16_t(gain);
}

// Both updates are exact for depths up to 255; deeper nodes count as 255 so that a counter
// never wraps around its 16 bits.
static int HistoryDepth(int depth) { return depth < 255 ? depth : 255; }

void HistoryBonus(const Position &pos, int piece, Square to, int depth) {
    uint16_t &entry = HistoryTable[pos.threadIndex][piece * 64 + to];
    const int h = entry;
    entry = uint16_t(h + (((0xFF00 - h) * HistoryDepth(depth)) >> 8));
}

void HistoryPenalty(const Position &pos, int piece, Square to, int depth) {
    uint16_t &entry = HistoryTable[pos.threadIndex][piece * 64 + to];
    const int h = entry;
    entry = uint16_t(h - ((h * HistoryDepth(depth)) >> 8));
}

void UpdateKillers(PlyState *state, uint32_t move) {
    const uint16_t m = uint16_t(move & MoveMask);
    if (m == state->killer1) return;
    state->killer2 = state->killer1;
    state->killer1 = m;
}
