// The updates of a pass sent between the processes of a run while the pass goes on. Each thread's
// sink fills one buffer of fixed size per destination; a full buffer goes to the process's sender,
// which sends it at once, and the thread goes on with an empty one from a bounded pool (it waits
// when the pool is empty, applying meanwhile the updates that came here). The threads apply the
// buffers that come here between their blocks. At the end of the pass each process sends every
// other one an end mark; a process's pass ends once its own buffers are sent and the mark of
// every other process has come, with everything sent before it applied.
//
// During the pass the sender is the only thread that calls the process layer (cluster.h); the
// thread that started the pass only waits for its workers then.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tbgen {

struct UpdateSink;

// What an exchange moved, for the timing report.
struct ExchangeCounts {
    uint64_t words = 0;   // sent to other processes
    uint64_t buffers = 0; // messages of words sent
    uint64_t waits = 0;   // times a thread waited for an empty buffer
};

struct UpdateExchange {
    using ApplyFn = std::function<void(uint64_t word)>;

    // Words of a buffer: TAVRINN_TBGEN_EXCHANGE_WORDS when set (1 to 2^24, for tests that fill
    // many buffers in a ply), else 32768.
    static uint32_t BufferWords();
    // The bytes of buffers a process holds with that many threads: one a destination for each
    // thread, and the spare and receiving buffers of each other process. 0 for one process.
    static uint64_t Bytes(int threads, int processes);

    UpdateExchange(int rank, int size);
    ~UpdateExchange();

    // Begins a pass: the sender starts, the words that come are given to apply.
    void Start(const ApplyFn &apply);
    // A sink for a thread's share of the pass (kept by the exchange, with its buffers, for the
    // passes to come); given back when that share is done.
    UpdateSink &TakeSink();
    void PutBack(UpdateSink &sink);
    // Applies one buffer that came here, if any: cheap when none did.
    void ApplyArrived();
    // Sends the sink's buffer for that process and gives it an empty one.
    void Ship(UpdateSink &sink, int to);
    // Ends the pass, once every sink is back: sends what the sinks hold and the marks, applies
    // on that many threads what comes until every mark, and stops the sender.
    void Finish(int threads);

    const ExchangeCounts &Counts() const { return counts; }

  private:
    struct Outgoing {
        uint64_t *words;
        uint32_t count;
        int to;
    };
    struct Incoming {
        uint64_t *words;
        uint32_t count;
    };

    uint64_t *NewBuffer();
    uint64_t *TakeEmpty(std::unique_lock<std::mutex> &guard);
    void ApplyOne(std::unique_lock<std::mutex> &guard);
    void Send();

    int rank, size;
    uint32_t capacity;
    ApplyFn apply;
    std::vector<std::unique_ptr<uint64_t[]>> storage;
    std::vector<std::unique_ptr<UpdateSink>> sinks;

    std::mutex lock; // guards everything below but the counter arrived
    std::condition_variable changed; // for the threads: a buffer freed, words came, the end
    std::condition_variable work;    // for the sender: a buffer to send, room to receive, the end
    std::vector<uint64_t *> freeSend, freeReceive;
    std::vector<UpdateSink *> idle;
    std::vector<Outgoing> queued;
    std::vector<Incoming> inbox;
    std::atomic<uint32_t> arrived{0}; // inbox.size(), read without the lock
    bool passDone = false, senderDone = false;
    uint64_t waits = 0;
    ExchangeCounts counts;
    std::thread sender;
};

} // namespace tbgen
