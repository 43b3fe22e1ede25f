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

    void Ensure(int count) {
        while (int(threads.size()) < count)
            threads.emplace_back([this] { Work(); });
    }
    void Work() {
        uint64_t seen = 0;
        for (;;) {
            const std::function<void()> *j;
            {
                std::unique_lock<std::mutex> guard(lock);
                wake.wait(guard, [&] { return generation != seen; });
                seen = generation;
                j = job;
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
    // Threads beyond the ones asked for find no chunk left once the others have taken them all;
    // the pool only grows to the largest count asked for.
    ThePool().Run(threads, worker);
}
