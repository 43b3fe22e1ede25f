#include "smp/threads.h"

#include "search/search.h"

Position threadZeroPosition;

void InitSearchThreads() {
    if (!threadZeroPosition.stateStack) AllocateStateStack(threadZeroPosition);
    threadZeroPosition.threadIndex = 0;
    threadZeroPosition.slotIndex = 0;
}

uint64_t TotalNodes() { return threadZeroPosition.nodes; }
