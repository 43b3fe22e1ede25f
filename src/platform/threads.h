// Threads, locks and auto-reset events over POSIX threads.
#pragma once

#include <pthread.h>

struct ThreadHandle {
    pthread_t thread;
    bool started;
};

// Starts a thread running the routine with the argument.
bool StartThread(ThreadHandle &handle, void *(*routine)(void *), void *argument);
void JoinThread(ThreadHandle &handle);

struct Lock {
    pthread_mutex_t mutex;
};
void InitLock(Lock &lock);
void EnterLock(Lock &lock);
void LeaveLock(Lock &lock);

// Wakes one waiter; a signal with nobody waiting is kept until the next wait.
struct Event {
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    bool signalled;
};
void InitEvent(Event &event);
void SignalEvent(Event &event);
void WaitEvent(Event &event);
