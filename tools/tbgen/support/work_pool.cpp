#include "work_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Worker threads kept for the whole run: starting threads for every pass costs more than the
// short passes of small tables.
struct Pool {
    std::mutex lock;
    std::condition_variable wake, finished;
    std::vector<std::thread> threads;
    const std::function<void()> *job = nullptr;
    uint64_t generation = 0;
    int running = 0;
    int active = 0; // the threads of the pool that take part in the job: those below this

    void Ensure(int count) {
        while (int(threads.size()) < count) {
            const int index = int(threads.size());
            threads.emplace_back([this, index] { Work(index); });
        }
    }
    void Work(int index) {
        uint64_t seen = 0;
        for (;;) {
            const std::function<void()> *j;
            {
                std::unique_lock<std::mutex> guard(lock);
                wake.wait(guard, [&] { return generation != seen; });
                seen = generation;
                j = index < active ? job : nullptr;
            }
            if (j) (*j)();
            std::lock_guard<std::mutex> guard(lock);
            if (--running == 0) finished.notify_all();
        }
    }
    void Run(int count, const std::function<void()> &body) {
        Ensure(count);
        std::unique_lock<std::mutex> guard(lock);
        job = &body;
        active = count;
        running = int(threads.size());
        ++generation;
        wake.notify_all();
        finished.wait(guard, [&] { return running == 0; });
        job = nullptr;
    }
};

Pool &ThePool() {
    static Pool *pool = new Pool; // never destroyed: its threads wait until the process ends
    return *pool;
}

} // namespace

void ParallelFor(uint64_t n, int threads, const std::function<void(uint64_t, uint64_t)> &body,
                 uint64_t chunk) {
    std::atomic<uint64_t> next{0};
    std::function<void()> worker = [&]() {
        for (;;) {
            uint64_t begin = next.fetch_add(chunk);
            if (begin >= n) return;
            body(begin, std::min(n, begin + chunk));
        }
    };
    if (threads <= 1 || n <= chunk) {
        worker();
        return;
    }
    // The pool grows to the largest count asked for; a pass runs on as many as it asks.
    ThePool().Run(threads, worker);
}
