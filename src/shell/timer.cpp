#include "shell/timer.h"

#include <cstddef>
#include <cstring>

#include "platform/platform.h"
#include "platform/threads.h"
#include "shell/input.h"
#include "shell/time_control.h"
#include "smp/threads.h"

Flag timerRunning{0};

namespace {

Flag timerStarted{0};
Event timerEvent;
ThreadHandle timerThread;

void *TimerLoop(void *) {
    for (;;) {
        // Wait for the engine to be idle, then for the next search.
        Set(timerRunning, false);
        Set(waitingForIdle, true);
        while (!Is(engineIdle)) SleepMicroseconds(HandshakeMicroseconds);
        Set(waitingForIdle, false);
        Set(timerStarted, true);
        Set(inputBlocked, false);
        do WaitEvent(timerEvent);
        while (!Is(helpersSearching));

        Set(timerRunning, true);
        // The launcher shows the engine idle for a moment while it hands over; commands read
        // before it is busy again would take the search for finished.
        while (Is(engineIdle) && Is(helpersSearching)) SleepMicroseconds(HandshakeMicroseconds);
        while (Is(helpersSearching)) {
            Set(waitingForIdle, true);
            // Every millisecond, or sooner when the hard limit is nearer than that.
            const int64_t left =
                __atomic_load_n(&limits.absoluteLimit, __ATOMIC_RELAXED) - ElapsedMicroseconds();
            SleepMicroseconds(int(left < 50 ? 50 : left < 1000 ? left : 1000));
            if (Is(helpersSearching)) TimeCheck(mainPosition, 0);
        }
    }
    return nullptr;
}

}  // namespace

void StartTimerThread() {
    InitEvent(timerEvent);
    StartThread(timerThread, TimerLoop, nullptr);
    while (!Is(timerStarted)) SleepMs(1);
    Set(multiThreaded, true);
}

void HandOverToThreads(Position &from, Position &search) {
    // The fields board .. height, the root state and its parent, and the repetition list.
    std::memcpy(&search, &from, offsetof(Position, state));
    search.state = search.stateStack + 1;
    search.stateStack[0] = from.stateStack[0];
    search.stateStack[1] = *from.state;
    std::memcpy(search.repKeys, from.repKeys, (from.repCount + 1) * sizeof(uint64_t));
    search.repCount = from.repCount;
    search.stopFlag = 0;
    search.busy = 1;
    ResetSearchCounters();
    Set(abortSearch, false);
    Set(helpersSearching, true);
    SignalEvent(timerEvent);
    // Let the timer thread pass its idle gate, then wait until it polls.
    Set(engineIdle, true);
    while (!Is(timerRunning)) {
        SleepMicroseconds(HandshakeMicroseconds);
        SignalEvent(timerEvent);
    }
    Set(engineIdle, false);
}

void EndSearchThreads() {
    EnterLock(splitLock);
    Set(helpersSearching, false);
    NoteSearchEnd();
    LeaveLock(splitLock);
}
