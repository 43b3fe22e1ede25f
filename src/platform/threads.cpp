/*
 * Wraps POSIX threads; an event is a flag guarded by a mutex, with a condition variable to sleep
 * on, and needs InitEvent before use.
 */
#include "platform/threads.h"

#include <sched.h>

bool StartThread(ThreadHandle &handle, void *(*routine)(void *), void *argument) {
    handle.started = pthread_create(&handle.thread, nullptr, routine, argument) == 0;
    return handle.started;
}

void JoinThread(ThreadHandle &handle) {
    // Clearing started below turns a second join into a no-op.
    if (handle.started) pthread_join(handle.thread, nullptr);
    handle.started = false;
}

void InitLock(Lock &lock) { __atomic_store_n(&lock.held, uint8_t(0), __ATOMIC_RELAXED); }
void YieldProcessor() { sched_yield(); }

void InitEvent(Event &event) {
    pthread_mutex_init(&event.mutex, nullptr);
    pthread_cond_init(&event.condition, nullptr);
    event.signalled = false;
}

void SignalEvent(Event &event) {
    pthread_mutex_lock(&event.mutex);
    event.signalled = true;
    pthread_cond_signal(&event.condition);
    pthread_mutex_unlock(&event.mutex);
}

void WaitEvent(Event &event) {
    pthread_mutex_lock(&event.mutex);
    while (!event.signalled) pthread_cond_wait(&event.condition, &event.mutex);
    // Reset under the mutex, so one signal releases one wait; two signals before a wait count as
    // one.
    event.signalled = false;
    pthread_mutex_unlock(&event.mutex);
}
