// What the search forgets when a new game starts.
#include "search/history.h"
#include "search/search.h"
#include "search/tt.h"

void ResetSearch() {
    lastSearchDepth = 1000;
    instantMoveAllowed = false;
    ClearTransTable();
    ClearPvHash();
    ResetHistory();
    ClearGainTables();
}
