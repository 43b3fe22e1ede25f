// The update exchange of a pass: the sinks' buffers, the pool, the sender and the end marks.
#include "tbgen/update_exchange.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include "tbgen/cluster.h"
#include "tbgen/distribution.h"
#include "work_pool.h"

namespace tbgen {

namespace {

constexpr uint32_t DefaultBufferWords = uint32_t(1) << 15;
constexpr uint32_t MaxBufferWords = uint32_t(1) << 24;
// Per other process: the empty buffers beyond those the sinks hold, and the buffers that
// receive.
constexpr int SpareBuffers = 2, ReceiveBuffers = 2;
// The sender's idle rounds before it sleeps between polls, and its sleeps.
constexpr int SpinRounds = 64;
constexpr auto ShortSleep = std::chrono::microseconds(20);
constexpr auto LongSleep = std::chrono::microseconds(200);

} // namespace

void UpdateSink::ShipFull(size_t to) {
    exchange->Ship(*this, int(to));
}

uint32_t UpdateExchange::BufferWords() {
    if (const char *text = std::getenv("TAVRINN_TBGEN_EXCHANGE_WORDS")) {
        const unsigned long long n = std::strtoull(text, nullptr, 10);
        if (n >= 1 && n <= MaxBufferWords) return uint32_t(n);
    }
    return DefaultBufferWords;
}

uint64_t UpdateExchange::Bytes(int threads, int processes) {
    if (processes <= 1) return 0;
    const uint64_t buffers =
        uint64_t(threads + SpareBuffers + ReceiveBuffers) * uint64_t(processes - 1);
    return buffers * BufferWords() * sizeof(uint64_t);
}

UpdateExchange::UpdateExchange(int rank_, int size_)
    : rank(rank_), size(size_), capacity(BufferWords()) {
    for (int i = 0; i < SpareBuffers * (size - 1); ++i)
        freeSend.push_back(NewBuffer());
    for (int i = 0; i < ReceiveBuffers * (size - 1); ++i)
        freeReceive.push_back(NewBuffer());
}

UpdateExchange::~UpdateExchange() {
    if (sender.joinable()) sender.join();
}

uint64_t *UpdateExchange::NewBuffer() {
    storage.emplace_back(new uint64_t[capacity]);
    return storage.back().get();
}

void UpdateExchange::Start(const ApplyFn &applyWord) {
    apply = applyWord;
    passDone = senderDone = false;
    sender = std::thread([this] { Send(); });
}

UpdateSink &UpdateExchange::TakeSink() {
    std::lock_guard<std::mutex> guard(lock);
    if (!idle.empty()) {
        UpdateSink *sink = idle.back();
        idle.pop_back();
        return *sink;
    }
    // A thread more than the pass had so far: its own buffers, one for each other process.
    sinks.emplace_back(new UpdateSink);
    UpdateSink &sink = *sinks.back();
    sink.exchange = this;
    sink.capacity = capacity;
    sink.buffer.assign(size_t(size), nullptr);
    sink.fill.assign(size_t(size), 0);
    for (int r = 0; r < size; ++r)
        if (r != rank) sink.buffer[size_t(r)] = NewBuffer();
    return sink;
}

void UpdateExchange::PutBack(UpdateSink &sink) {
    std::lock_guard<std::mutex> guard(lock);
    idle.push_back(&sink);
}

void UpdateExchange::ApplyArrived() {
    if (arrived.load(std::memory_order_relaxed) == 0) return;
    std::unique_lock<std::mutex> guard(lock);
    if (!inbox.empty()) ApplyOne(guard);
}

void UpdateExchange::ApplyOne(std::unique_lock<std::mutex> &guard) {
    const Incoming in = inbox.back();
    inbox.pop_back();
    arrived.store(uint32_t(inbox.size()), std::memory_order_relaxed);
    guard.unlock();
    for (uint32_t i = 0; i < in.count; ++i)
        apply(in.words[i]);
    guard.lock();
    freeReceive.push_back(in.words);
    work.notify_one();
}

uint64_t *UpdateExchange::TakeEmpty(std::unique_lock<std::mutex> &guard) {
    // Applying what came keeps the other processes' sends, and so this one's pool, moving.
    while (freeSend.empty()) {
        if (!inbox.empty()) {
            ApplyOne(guard);
            continue;
        }
        ++waits;
        changed.wait(guard);
    }
    uint64_t *words = freeSend.back();
    freeSend.pop_back();
    return words;
}

void UpdateExchange::Ship(UpdateSink &sink, int to) {
    const size_t d = size_t(to);
    std::unique_lock<std::mutex> guard(lock);
    queued.push_back({sink.buffer[d], sink.fill[d], to});
    work.notify_one();
    sink.buffer[d] = TakeEmpty(guard);
    sink.fill[d] = 0;
}

void UpdateExchange::Finish(int threads) {
    {
        std::unique_lock<std::mutex> guard(lock);
        for (auto &sink : sinks)
            for (size_t d = 0; d < sink->fill.size(); ++d)
                if (sink->fill[d]) {
                    queued.push_back({sink->buffer[d], sink->fill[d], int(d)});
                    sink->buffer[d] = TakeEmpty(guard);
                    sink->fill[d] = 0;
                }
        passDone = true;
        work.notify_one();
    }
    // What comes until the last mark is applied on the pass's threads.
    ParallelFor(
        uint64_t(threads), threads,
        [&](uint64_t, uint64_t) {
            std::unique_lock<std::mutex> guard(lock);
            for (;;) {
                if (!inbox.empty())
                    ApplyOne(guard);
                else if (senderDone)
                    return;
                else
                    changed.wait(guard);
            }
        },
        1);
    sender.join();
    counts.waits = waits;
}

// The sender: posts the queued buffers, takes back those sent, receives into free buffers, and
// once the pass is done sends the marks and waits for every other process's.
void UpdateExchange::Send() {
    struct InFlight {
        int ticket;
        uint64_t *words; // nullptr for a mark
    };
    static const uint64_t NoWords = 0;
    std::vector<InFlight> inFlight;
    std::vector<Outgoing> posting;
    std::vector<uint64_t *> sent;
    std::vector<bool> markIn(size_t(size), false);
    markIn[size_t(rank)] = true;
    int marksIn = 0, idleRounds = 0;
    bool marksSent = false;
    for (;;) {
        bool active = false, ended;
        {
            std::lock_guard<std::mutex> guard(lock);
            posting.swap(queued);
            ended = passDone;
        }
        // Posted in the order queued; everything queued before the end of the pass goes ahead
        // of the marks, and one process's messages arrive in the order sent.
        for (const Outgoing &o : posting) {
            inFlight.push_back({cluster::SendWords(o.words, o.count, o.to), o.words});
            counts.words += o.count;
            ++counts.buffers;
        }
        active |= !posting.empty();
        posting.clear();
        if (ended && !marksSent) {
            for (int r = 0; r < size; ++r)
                if (r != rank) inFlight.push_back({cluster::SendWords(&NoWords, 0, r), nullptr});
            marksSent = active = true;
        }

        for (size_t i = 0; i < inFlight.size();) {
            if (!cluster::Sent(inFlight[i].ticket)) {
                ++i;
                continue;
            }
            if (inFlight[i].words) sent.push_back(inFlight[i].words);
            inFlight[i] = inFlight.back();
            inFlight.pop_back();
        }
        if (!sent.empty()) {
            std::lock_guard<std::mutex> guard(lock);
            freeSend.insert(freeSend.end(), sent.begin(), sent.end());
            changed.notify_all();
            sent.clear();
            active = true;
        }

        // A process's messages after its mark belong to its next pass: they wait until this
        // process has ended the pass too.
        for (int from = 0; from < size; ++from) {
            uint64_t count;
            while (!markIn[size_t(from)] && cluster::Arrived(from, count)) {
                if (count == 0) {
                    cluster::Receive(nullptr, 0, from);
                    markIn[size_t(from)] = true;
                    ++marksIn;
                    active = true;
                    break;
                }
                if (count > capacity)
                    cluster::Abort("a process sent " + std::to_string(count) +
                                       " update words in one buffer of " +
                                       std::to_string(capacity),
                                   3);
                uint64_t *words = nullptr;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    if (!freeReceive.empty()) {
                        words = freeReceive.back();
                        freeReceive.pop_back();
                    }
                }
                if (!words) break; // the threads give a buffer back once they applied it
                cluster::Receive(words, count, from);
                std::lock_guard<std::mutex> guard(lock);
                inbox.push_back({words, uint32_t(count)});
                arrived.store(uint32_t(inbox.size()), std::memory_order_relaxed);
                changed.notify_all();
                active = true;
            }
        }

        if (marksSent && marksIn == size - 1 && inFlight.empty()) {
            std::lock_guard<std::mutex> guard(lock);
            senderDone = true;
            changed.notify_all();
            return;
        }
        if (active) {
            idleRounds = 0;
            continue;
        }
        if (++idleRounds < SpinRounds) {
            std::this_thread::yield();
            continue;
        }
        // Nothing to do here: a queued buffer wakes the sender at once, the other processes'
        // messages at the next poll.
        std::unique_lock<std::mutex> guard(lock);
        if (queued.empty() && passDone == ended)
            work.wait_for(guard, idleRounds < 16 * SpinRounds ? ShortSleep : LongSleep);
    }
}

} // namespace tbgen
