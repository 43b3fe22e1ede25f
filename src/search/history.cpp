#include "search/history.h"

#include <cstring>

uint16_t HistoryTable[MaxThreads][16 * 64];
int16_t GainTable[MaxThreads][16 * 64 * 64];

void ResetHistory() {
    for (auto &row : HistoryTable)
        for (uint16_t &value : row) value = 2048;
}

void ClearGainTables() { std::memset(GainTable, 0, sizeof GainTable); }

#include "board/position.h"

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
