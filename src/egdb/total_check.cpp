// The checksums of the TotalBase data files that a manifest lists. A data file is hashed whole
// before its table is used: small ones while they are registered, larger ones (a six-man file
// holds gigabytes) by a thread of their own, so that neither a button press nor a search waits
// for them. The verdict of a table is one atomic word per table, written by the checker with a
// compare-and-swap and read by the main thread before it reads the file.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "egdb/total.h"
#include "platform/directory.h"
#include "platform/platform.h"
#include "platform/threads.h"

namespace {

// The word of a table: (generation << 2) | verdict. A new registration in a table's place
// takes the next generation, so that a check of the file before it cannot set its verdict.
std::atomic<uint32_t> Verdicts[MaxTotalTables];

uint32_t Word(uint32_t generation, DataVerdict verdict) { return generation << 2 | verdict; }

struct CheckJob {
    std::string path;
    uint64_t size;
    Hash128 hash;
    int table;
    uint32_t generation;
    uint32_t epoch;  // of StopDataChecks when it was queued
};

// Shared between the main thread and the checker, under the lock. Made once and never freed:
// the checker may still run when the process ends.
struct Checker {
    Lock lock;
    Event wake;
    ThreadHandle thread;
    bool started;
    std::deque<CheckJob> queue;
    int running;  // jobs taken from the queue and not yet ended
    bool paused;  // the checker thread takes no job
};
Checker *checker = nullptr;
std::atomic<uint32_t> epoch{0};

constexpr size_t HashPiece = 1 << 20;

// Hashes the file in pieces; false when it differs from the job's size or checksum. A stop
// of the checks ends it early (stopped set).
bool FileMatches(const CheckJob &job, uint8_t *buffer, bool &stopped) {
    stopped = false;
    long long size;
    const char *why;
    std::FILE *file = OpenRegularFile(job.path.c_str(), size, why);
    if (!file) return false;
    bool same = uint64_t(size) == job.size;
    StreamHash h;
    HashStart(h);
    for (uint64_t left = job.size; same && left > 0;) {
        if (epoch.load(std::memory_order_relaxed) != job.epoch) {
            stopped = true;
            break;
        }
        const size_t want = size_t(left < HashPiece ? left : HashPiece);
        same = std::fread(buffer, 1, want, file) == want;
        HashAdd(h, buffer, want);
        left -= want;
    }
    std::fclose(file);
    return same && !stopped && HashEnd(h) == job.hash;
}

void Publish(const CheckJob &job, DataVerdict verdict) {
    uint32_t expected = Word(job.generation, DataPending);
    Verdicts[job.table].compare_exchange_strong(expected, Word(job.generation, verdict),
                                                std::memory_order_acq_rel);
}

// Takes the next queued job and runs it; false when the queue is empty (or paused, for the
// checker thread).
bool RunOneJob(uint8_t *buffer, bool checkerThread) {
    EnterLock(checker->lock);
    if (checker->queue.empty() || (checkerThread && checker->paused)) {
        LeaveLock(checker->lock);
        return false;
    }
    const CheckJob job = checker->queue.front();
    checker->queue.pop_front();
    checker->running++;
    LeaveLock(checker->lock);
    bool stopped;
    const bool good = FileMatches(job, buffer, stopped);
    if (!stopped) Publish(job, good ? DataGood : DataBad);
    EnterLock(checker->lock);
    checker->running--;
    LeaveLock(checker->lock);
    return true;
}

void *CheckerLoop(void *) {
    uint8_t *buffer = new uint8_t[HashPiece];
    for (;;) {
        WaitEvent(checker->wake);
        while (RunOneJob(buffer, true)) {
        }
    }
    return nullptr;
}

// Waits until no job runs; the queue is the caller's to empty first.
void WaitUntilIdle() {
    for (;;) {
        EnterLock(checker->lock);
        const bool idle = checker->queue.empty() && checker->running == 0;
        LeaveLock(checker->lock);
        if (idle) return;
        SleepMs(1);
    }
}

void MakeChecker() {
    if (checker) return;
    checker = new Checker();
    InitLock(checker->lock);
    InitEvent(checker->wake);
    checker->started = false;
    checker->running = 0;
    checker->paused = false;
}

}  // namespace

DataVerdict DataCheckOf(int table) {
    return DataVerdict(Verdicts[table].load(std::memory_order_acquire) & 3);
}

void NewDataCheck(int table, DataVerdict verdict) {
    const uint32_t word = Verdicts[table].load(std::memory_order_relaxed);
    Verdicts[table].store(Word((word >> 2) + 1, verdict), std::memory_order_release);
}

bool CheckDataFileNow(const std::string &path, uint64_t size, const Hash128 &hash) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[HashPiece]);
    const CheckJob job{path, size, hash, 0, 0, epoch.load(std::memory_order_relaxed)};
    bool stopped;
    return FileMatches(job, buffer.get(), stopped);
}

void QueueDataCheck(int table, const std::string &path, uint64_t size, const Hash128 &hash) {
    MakeChecker();
    const uint32_t generation = (Verdicts[table].load(std::memory_order_relaxed) >> 2) + 1;
    Verdicts[table].store(Word(generation, DataPending), std::memory_order_release);
    EnterLock(checker->lock);
    checker->queue.push_back(
        {path, size, hash, table, generation, epoch.load(std::memory_order_relaxed)});
    LeaveLock(checker->lock);
    if (!checker->started) checker->started = StartThread(checker->thread, CheckerLoop, nullptr);
    if (checker->started) {
        SignalEvent(checker->wake);
        return;
    }
    // No thread to be had: the check runs here, as for a small file.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[HashPiece]);
    while (RunOneJob(buffer.get(), false)) {
    }
}

void PauseDataChecks(bool paused) {
    MakeChecker();
    EnterLock(checker->lock);
    checker->paused = paused;
    LeaveLock(checker->lock);
    if (!paused && checker->started) SignalEvent(checker->wake);
}

void WaitForDataChecks() {
    if (!checker) return;
    // The waiting thread takes queued jobs itself, beside the checker.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[HashPiece]);
    while (RunOneJob(buffer.get(), false)) {
    }
    WaitUntilIdle();
}

void StopDataChecks() {
    if (!checker) return;
    epoch.fetch_add(1, std::memory_order_relaxed);
    EnterLock(checker->lock);
    checker->queue.clear();
    checker->paused = false;
    LeaveLock(checker->lock);
    WaitUntilIdle();
    for (std::atomic<uint32_t> &v : Verdicts)
        v.store(Word((v.load(std::memory_order_relaxed) >> 2) + 1, DataUnchecked),
                std::memory_order_release);
}
