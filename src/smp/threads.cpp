#include "smp/threads.h"

#include <cstddef>
#include <cstring>

#include "platform/platform.h"
#include "search/history.h"
#include "search/movepick.h"
#include "search/search.h"
#include "search/search_limits.h"
#include "search/tt.h"

int threadCount = 1;
Lock splitLock;
std::atomic<uint64_t> idleMask{0};
Position SlotPositions[MaxSearchThreads][SlotsPerThread];
Flag helpersSearching{0};

namespace {

Event threadEvent[MaxSearchThreads];
ThreadHandle helperThreads[MaxSearchThreads];
int runningThreads = 1;
std::atomic<int> threadsStarted{0};
std::atomic<bool> exitRequested{false};
std::atomic<Position *> workingPosition[MaxSearchThreads];
SplitPoint SplitPoints[SplitPointCount];
// The record helpers wait with; its helper count never drops to 0.
Position idleRecord;

// Time the threads wait for work inside a search, for the benchmark: finished waits in
// micros, the start of a running wait in since (0 while the thread works).
struct alignas(64) IdleTime {
    std::atomic<uint64_t> micros{0}, since{0};
};
IdleTime idleTime[MaxSearchThreads];
std::atomic<uint64_t> searchStartedAt{0}, searchEndedAt{0};

// The part of the wait from..to that falls inside the current (or last) search.
uint64_t WaitInSearch(uint64_t from, uint64_t to) {
    const uint64_t start = searchStartedAt.load(std::memory_order_relaxed);
    const uint64_t end = searchEndedAt.load(std::memory_order_relaxed);
    if (end && to > end) to = end;
    if (from < start) from = start;
    return to > from ? to - from : 0;
}

int HelperCountOf(Position &p) {
    EnterLock(p.positionLock);
    const int n = p.helperCount;
    LeaveLock(p.positionLock);
    return n;
}

// Idle threads spin for a while before they sleep: most waits for work last well under a
// millisecond, less than waking a sleeping thread costs. Only while a search runs, and only
// when every search thread has a processor of its own.
bool spinWhileIdle = false;
constexpr uint64_t IdleSpinMicroseconds = 2000;

bool WorkOrEnd(const Position &rec, int t) {
    return workingPosition[t].load(std::memory_order_acquire) ||
           __atomic_load_n(&rec.helperCount, __ATOMIC_ACQUIRE) == 0 || exitRequested.load();
}

void SpinForWork(const Position &rec, int t) {
    if (!spinWhileIdle || !Is(helpersSearching)) return;
    const uint64_t start = TickCountMicroseconds();
    for (int i = 1; !WorkOrEnd(rec, t); i++) {
        CpuRelax();
        if ((i & 255) == 0 && TickCountMicroseconds() - start > IdleSpinMicroseconds) return;
    }
}

void SplitSearch(Position &slot);
void CopyToSlot(const Position &from, Position &slot);

// Takes a free slot of thread j for the split point of pos (under splitLock).
Position *TakeSlot(Position &pos, SplitPoint &sp, int j) {
    Position *slot = nullptr;
    for (Position &s : SlotPositions[j])
        if (!s.busy) {
            slot = &s;
            break;
        }
    if (!slot) return nullptr;
    slot->busy = 1;
    slot->stopFlag = 0;
    for (Position *&h : slot->helpers) h = nullptr;
    CopyToSlot(pos, *slot);
    slot->threadIndex = uint8_t(j);
    slot->parent = &pos;
    slot->splitPoint = &sp;
    EnterLock(pos.positionLock);
    pos.helpers[j] = slot;
    __atomic_add_fetch(&pos.helperCount, 1, __ATOMIC_RELEASE);
    LeaveLock(pos.positionLock);
    return slot;
}

// True when the work of q is part of the split of rec, so that it ends before rec's does.
bool WorksFor(const Position *q, const Position &rec) {
    for (; q; q = q->parent)
        if (q == &rec) return true;
    return false;
}

// An idle thread joins a running split point that still has moves to give, the deepest one:
// otherwise it would wait for a node to offer new work. A waiting master joins only work
// below its own split point. Under splitLock; sets workingPosition[t] on success.
void JoinRunningSplit(Position &rec, int t) {
    SplitPoint *chosen = nullptr;
    for (SplitPoint &sp : SplitPoints) {
        if (!sp.inUse || sp.cutoff.load(std::memory_order_relaxed) ||
            (chosen && sp.depth <= chosen->depth))
            continue;
        Position *master = sp.master;
        if (master->helpers[t] || master->stopFlag ||
            __atomic_load_n(&master->helperCount, __ATOMIC_ACQUIRE) == 0)
            continue;
        if (&rec != &idleRecord && !WorksFor(master, rec)) continue;
        EnterLock(sp.lock);
        const bool open = sp.picker->stage != StageDone && !sp.cutoff;
        LeaveLock(sp.lock);
        if (open) chosen = &sp;
    }
    if (!chosen) return;
    if (Position *slot = TakeSlot(*chosen->master, *chosen, t)) workingPosition[t] = slot;
}

// The body of every helper thread, and the wait of a master until its helpers are done.
void IdleLoop(Position &rec, int t) {
    for (;;) {
        // A thread that has work already (a master's own slot) is not advertised as idle.
        EnterLock(splitLock);
        if (!workingPosition[t].load() && Is(helpersSearching)) JoinRunningSplit(rec, t);
        if (!workingPosition[t].load()) idleMask.fetch_or(uint64_t(1) << t);
        LeaveLock(splitLock);
        const uint64_t waitStart = TickCountMicroseconds();
        idleTime[t].since.store(waitStart, std::memory_order_relaxed);
        SpinForWork(rec, t);
        while (!workingPosition[t].load() && HelperCountOf(rec) != 0 && !exitRequested.load())
            WaitEvent(threadEvent[t]);
        idleTime[t].since.store(0, std::memory_order_relaxed);
        idleTime[t].micros.fetch_add(WaitInSearch(waitStart, TickCountMicroseconds()),
                                     std::memory_order_relaxed);
        EnterLock(splitLock);
        idleMask.fetch_and(~(uint64_t(1) << t));
        Position *q = workingPosition[t].load();
        if (!q) {
            if (&rec != &idleRecord && HelperCountOf(rec) == 0) {
                workingPosition[t] = &rec;
                LeaveLock(splitLock);
                return;
            }
            const bool leave = exitRequested.load();
            LeaveLock(splitLock);
            if (leave) return;
            continue;
        }
        LeaveLock(splitLock);
        SplitSearch(*q);

        EnterLock(splitLock);
        Position *parent = q->parent;
        EnterLock(parent->positionLock);
        SplitPoint *sp = q->splitPoint;
        EnterLock(sp->lock);
        const uint16_t refutation = uint16_t(sp->best >= sp->beta ? sp->refutation : 0);
        LeaveLock(sp->lock);
        parent->state->move = refutation;
        if (__atomic_sub_fetch(&parent->helperCount, 1, __ATOMIC_RELEASE) == 0)
            SignalEvent(threadEvent[parent->threadIndex]);
        parent->helpers[t] = nullptr;
        LeaveLock(parent->positionLock);
        workingPosition[t] = nullptr;
        q->busy = 0;
        LeaveLock(splitLock);
    }
}

void *HelperMain(void *argument) {
    const int t = int(reinterpret_cast<intptr_t>(argument));
    EnterLock(splitLock);
    threadsStarted++;
    LeaveLock(splitLock);
    IdleLoop(idleRecord, t);
    return nullptr;
}

// Copies the node into a slot: the board part, the current and the previous state, the
// repetition list.
void CopyToSlot(const Position &from, Position &slot) {
    std::memcpy(&slot, &from, offsetof(Position, state));
    slot.state = slot.stateStack + 1;
    slot.stateStack[0] = *(from.state - 1);
    slot.stateStack[1] = *from.state;
    std::memcpy(slot.repKeys, from.repKeys, (from.repCount + 1) * sizeof(uint64_t));
    slot.repCount = from.repCount;
}

// Closes a split point after its last worker, unless a cut-off or a stop ended it.
void SplitSearch(Position &slot) {
    SplitPoint &sp = *slot.splitPoint;
    EnterLock(sp.lock);
    sp.workers++;
    LeaveLock(sp.lock);
    const bool white = slot.whiteToMove;
    switch (sp.kind) {
    case SplitKindPv: white ? SplitPv<White>(slot) : SplitPv<Black>(slot); break;
    case SplitKindAll: white ? SplitAll<White>(slot) : SplitAll<Black>(slot); break;
    default: white ? SplitCut<White>(slot) : SplitCut<Black>(slot); break;
    }
    EnterLock(sp.lock);
    const bool last = --sp.workers == 0;
    if (last && !sp.cutoff && !slot.stopFlag) {
        const uint64_t key = slot.state->key;
        if (sp.kind == SplitKindAll) {
            StoreUpper(key, sp.depth, sp.best, 0);
        } else if (sp.kind == SplitKindCut) {
            StoreCutUpper(key, sp.depth, sp.best);
        } else if (sp.bestMove) {
            StoreExact(key, sp.bestMove, sp.depth, sp.best, TT_EXACT);
            const Move m = sp.bestMove;
            if (!slot.board[ToSq(m)] && !(m & 0x6000))
                HistoryBonus(slot, slot.board[FromSq(m)], ToSq(m), sp.depth);
        } else {
            StoreUpper(key, sp.depth, sp.best, 0);
        }
    }
    LeaveLock(sp.lock);
}

// Called under splitLock, which every change of the helper lists holds.
void StopTree(Position &q) {
    q.stopFlag = 1;
    for (Position *h : q.helpers)
        if (h) StopTree(*h);
}

void StopThreads() {
    exitRequested = true;
    for (int t = 1; t < runningThreads; t++) SignalEvent(threadEvent[t]);
    for (int t = 1; t < runningThreads; t++) JoinThread(helperThreads[t]);
    exitRequested = false;
    runningThreads = 1;
}

}  // namespace

void InitSearchThreads() {
    static bool done = false;
    if (done) return;
    done = true;
    InitLock(splitLock);
    for (int t = 0; t < MaxSearchThreads; t++) {
        InitEvent(threadEvent[t]);
        workingPosition[t] = nullptr;
        for (int s = 0; s < SlotsPerThread; s++) {
            Position &p = SlotPositions[t][s];
            AllocateStateStack(p);
            p.threadIndex = uint8_t(t);
            p.slotIndex = uint8_t(s);
            InitLock(p.positionLock);
        }
    }
    for (SplitPoint &sp : SplitPoints) {
        InitLock(sp.lock);
        sp.inUse = 0;
    }
    InitLock(idleRecord.positionLock);
    idleRecord.helperCount = 123;
}

int StartThreads(int n) {
    n = n < 1 ? 1 : n > MaxSearchThreads ? MaxSearchThreads : n;
    StopThreads();
    Set(abortSearch, false);
    idleMask = 0;
    for (auto &thread : SlotPositions)
        for (Position &p : thread) {
            p.busy = 0;
            p.stopFlag = 0;
            p.nodes = p.tbHits = 0;
        }
    for (SplitPoint &sp : SplitPoints) sp.inUse = 0;
    for (auto &w : workingPosition) w = nullptr;
    idleRecord.helperCount = 123;
    threadCount = n;
    spinWhileIdle = n > 1 && n <= ProcessorCount();
    threadsStarted = 1;
    for (int t = 1; t < n; t++)
        StartThread(helperThreads[t], HelperMain, reinterpret_cast<void *>(intptr_t(t)));
    while (threadsStarted.load() < n) SleepMs(1);
    runningThreads = n;
    return n;
}

bool Split(Position &pos, MovePicker &picker, int depth, int beta, int alphaOrBeta, int kind,
           int searched, int &result) {
    const int t = pos.threadIndex;
    // Step 1. An idle thread, a running search.
    EnterLock(splitLock);
    bool idle = false;
    for (int j = 0; j < threadCount && !idle; j++) idle = !workingPosition[j].load();
    if (!idle || pos.stopFlag) {
        LeaveLock(splitLock);
        return false;
    }
    // Step 2-3. A split point record.
    workingPosition[t] = nullptr;
    __atomic_store_n(&pos.helperCount, 0, __ATOMIC_RELEASE);
    SplitPoint *sp = nullptr;
    for (SplitPoint &candidate : SplitPoints)
        if (!candidate.inUse) {
            sp = &candidate;
            break;
        }
    if (!sp) {
        workingPosition[t] = &pos;
        LeaveLock(splitLock);
        return false;
    }
    EnterLock(sp->lock);
    sp->alpha = alphaOrBeta;
    sp->beta = beta;
    sp->depth = depth;
    sp->kind = kind;
    sp->best = kind == SplitKindPv ? alphaOrBeta : beta - 1;
    sp->refutation = sp->bestMove = 0;
    sp->workers = 0;
    sp->searched = searched;
    sp->picker = &picker;
    sp->master = &pos;
    sp->cutoff = 0;
    sp->inUse = 1;
    LeaveLock(sp->lock);

    // Step 4. A slot of every idle thread, this one included.
    int taken = 0;
    for (int j = 0; j < threadCount && taken < 8; j++)
        if (!workingPosition[j].load() && TakeSlot(pos, *sp, j)) taken++;
    // Step 5. Wake them and work as one of them until all are done.
    if (taken > 0) {
        for (int j = 0; j < threadCount; j++)
            if (pos.helpers[j]) {
                workingPosition[j] = pos.helpers[j];
                SignalEvent(threadEvent[j]);
            }
        LeaveLock(splitLock);
        IdleLoop(pos, t);
        EnterLock(splitLock);
        EnterLock(sp->lock);
        result = sp->best;
        sp->inUse = 0;
        LeaveLock(sp->lock);
        LeaveLock(splitLock);
        return true;
    }
    // Step 6. Nobody joined.
    for (int j = 0; j < threadCount; j++)
        if (pos.helpers[j]) {
            pos.helpers[j]->busy = 0;
            pos.helpers[j] = nullptr;
        }
    __atomic_store_n(&pos.helperCount, 0, __ATOMIC_RELEASE);
    workingPosition[t] = &pos;
    sp->inUse = 0;
    LeaveLock(splitLock);
    return false;
}

void FailHighAtSplit(SplitPoint &sp, Position &slot, uint32_t move) {
    EnterLock(sp.lock);
    if (sp.cutoff || slot.stopFlag) {
        LeaveLock(sp.lock);
        return;
    }
    sp.cutoff = 1;
    sp.refutation = move;
    sp.best = sp.beta;
    const int kind = sp.kind, depth = sp.depth, beta = sp.beta;
    LeaveLock(sp.lock);
    if (!slot.board[ToSq(move)] && !(move & 0x6000))
        HistoryBonus(slot, slot.board[FromSq(move)], ToSq(move), depth);
    if (kind == SplitKindAll) StoreAllLower(slot.state->key, move, depth, beta);
    else StoreLower(slot.state->key, move, depth, beta, 0);
    // Every other worker of the split point stops, with all the work below it.
    EnterLock(splitLock);
    if (!slot.stopFlag)
        for (Position *h : slot.parent->helpers)
            if (h && h != &slot) StopTree(*h);
    LeaveLock(splitLock);
}

void HaltAll() {
    Set(abortSearch, true);
    for (;;) {
        for (int t = 0; t < MaxSearchThreads; t++) SignalEvent(threadEvent[t]);
        for (auto &thread : SlotPositions)
            for (Position &p : thread) p.stopFlag = 1;
        EnterLock(splitLock);
        const bool running = Is(helpersSearching);
        LeaveLock(splitLock);
        if (!running) break;
        SleepMicroseconds(100);
    }
    EnterLock(splitLock);
    for (auto &thread : SlotPositions)
        for (Position &p : thread) p.busy = 0;
    for (SplitPoint &sp : SplitPoints) sp.inUse = 0;
    LeaveLock(splitLock);
}

void StopAllSearches() {
    for (auto &thread : SlotPositions)
        for (Position &p : thread) p.stopFlag = 1;
}

void ResetSearchCounters() {
    for (auto &thread : SlotPositions)
        for (Position &p : thread) p.nodes = p.tbHits = 0;
    for (IdleTime &i : idleTime) i.micros.store(0, std::memory_order_relaxed);
    searchEndedAt.store(0, std::memory_order_relaxed);
    searchStartedAt.store(TickCountMicroseconds(), std::memory_order_relaxed);
}

void NoteSearchEnd() { searchEndedAt.store(TickCountMicroseconds(), std::memory_order_relaxed); }

uint64_t TotalIdleMicroseconds() {
    const uint64_t now = TickCountMicroseconds();
    uint64_t n = 0;
    for (int t = 0; t < threadCount; t++) {
        n += idleTime[t].micros.load(std::memory_order_relaxed);
        if (const uint64_t since = idleTime[t].since.load(std::memory_order_relaxed))
            n += WaitInSearch(since, now);
    }
    return n;
}

uint64_t TotalNodes() {
    uint64_t n = 0;
    for (int t = 0; t < threadCount; t++)
        for (const Position &p : SlotPositions[t]) n += __atomic_load_n(&p.nodes, __ATOMIC_RELAXED);
    return n;
}

uint64_t TotalTbHits() {
    uint64_t n = 0;
    for (int t = 0; t < threadCount; t++)
        for (const Position &p : SlotPositions[t]) n += __atomic_load_n(&p.tbHits, __ATOMIC_RELAXED);
    return n;
}
