#include "search/history.h"

#include <cstring>

uint16_t HistoryTable[MaxThreads][16 * 64];
int16_t GainTable[MaxThreads][16 * 64 * 64];

void ResetHistory() {
    for (auto &row : HistoryTable)
        for (uint16_t &value : row) value = 2048;
}

void ClearGainTables() { std::memset(GainTable, 0, sizeof GainTable); }
