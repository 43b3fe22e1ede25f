// Threads, locks and auto-reset events over POSIX threads.
#pragma once

#include <pthread.h>

#include <cstdint>

struct ThreadHandle {
    pthread_t thread;
    bool started;
};

// Starts a thread running the routine with the argument.
bool StartThread(ThreadHandle &handle, void *(*routine)(void *), void *argument);
void JoinThread(ThreadHandle &handle);

// Tells the processor that this thread is spinning on a memory word.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Gives the processor to another ready thread.
void YieldProcessor();

// A spin lock: the search holds its locks for a few hundred instructions at most, far less than
// putting a thread to sleep and waking it costs. A waiter yields its processor after a while,
// so that more threads than processors still make progress.
struct Lock {
    uint8_t held;  // used only through the atomic builtins
};
void InitLock(Lock &lock);
inline void EnterLock(Lock &lock) {
    for (;;) {
        if (!__atomic_exchange_n(&lock.held, uint8_t(1), __ATOMIC_ACQUIRE)) return;
        for (int spins = 0; __atomic_load_n(&lock.held, __ATOMIC_RELAXED); spins++) {
            CpuRelax();
            if (spins >= 1000) {
                YieldProcessor();
                spins = 0;
            }
        }
    }
}
inline void LeaveLock(Lock &lock) { __atomic_store_n(&lock.held, uint8_t(0), __ATOMIC_RELEASE); }

// Wakes one waiter; a signal with nobody waiting is kept until the next wait.
struct Event {
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    bool signalled;
};
void InitEvent(Event &event);
void SignalEvent(Event &event);
void WaitEvent(Event &event);
