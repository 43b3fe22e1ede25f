// The distribution of a material's slots: the deal, the exchanges, the gather, and the
// single-process case where each is local.
#include "tbgen/distribution.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tbgen/cluster.h"
#include "tbgen/values.h"

namespace tbgen {

// The reciprocal is 2^64 / size rounded up: for 3 processes 0x5555555555555555 + 1. With one
// process that sum would wrap to 0, the value given here directly.
Deal::Deal(uint64_t positions_, int rank_, int size_)
    : positions(positions_), rank(rank_), size(size_),
      reciprocal(size_ == 1 ? 0 : ~uint64_t(0) / uint64_t(size_) + 1) {}

// Where this process's part starts once the parts are laid end to end in rank order: the blocks of
// all lower ranks, counted as whole blocks of 1 << Shift slots.
uint64_t Deal::GatheredAt() const {
    uint64_t at = 0;
    for (int r = 0; r < rank; ++r)
        at += BlocksOf(r) << Shift;
    return at;
}

void Deal::Undeal(int16_t *data) const {
    Undeal(reinterpret_cast<uint8_t *>(data), (size_t(1) << Shift) * sizeof(int16_t));
}

// Puts gathered data back into index order in place. The data must have room for Blocks() full
// blocks of the given size, since a short last block is moved whole too.
void Deal::Undeal(uint8_t *data, size_t bytes) const {
    if (size == 1) return;
    // Block by block along the cycles of the permutation, with one block of room.
    const uint64_t blocks = Blocks(), n = uint64_t(size);
    std::vector<uint64_t> first(n + 1, 0); // gathered place of each process's first block
    for (int r = 0; r < size; ++r)
        first[size_t(r) + 1] = first[size_t(r)] + BlocksOf(r);
    // Block b was dealt to process b % n as its block b / n. With 5 blocks and 2 processes the
    // gathered order is 0 2 4 1 3 and first is 0, 3, 5, so block 3 is fetched from place 3 + 1 =
    // 4.
    auto from = [&](uint64_t b) { return first[b % n] + b / n; };
    std::vector<bool> placed(blocks, false);
    std::vector<uint8_t> room(bytes);
    for (uint64_t start = 0; start < blocks; ++start) {
        if (placed[start] || from(start) == start) continue;
        std::memcpy(room.data(), &data[start * bytes], bytes);
        uint64_t at = start;
        for (;;) {
            placed[at] = true;
            const uint64_t src = from(at);
            // The cycle closes: the block at start was overwritten by the first copy, so its
            // content comes from room. In the example above the places are filled in the order 1,
            // 3, 4, 2.
            if (src == start) {
                std::memcpy(&data[at * bytes], room.data(), bytes);
                break;
            }
            std::memcpy(&data[at * bytes], &data[src * bytes], bytes);
            at = src;
        }
    }
}

// Unshared, this is rank 0 of 1, so the deal leaves every block in place.
Distribution::Distribution(bool shareBetweenProcesses)
    : shared(shareBetweenProcesses && cluster::Size() > 1), rank(shared ? cluster::Rank() : 0),
      size(shared ? cluster::Size() : 1) {}

void Distribution::DealOut(SlotStore &store, uint64_t positions) const {
    store.positions = positions;
    store.rank = rank;
    store.deal = Deal(positions, rank, size);
    store.own = store.deal.Own();
}

// The exchange is made at the first shared pass and kept for the later ones, until HandOver drops
// it.
void Distribution::StartPass(const UpdateExchange::ApplyFn &apply) {
    if (!shared) return;
    if (!exchange) exchange.reset(new UpdateExchange(rank, size));
    exchange->Start(apply);
}

void Distribution::FinishPass(int threads) {
    if (exchange) exchange->Finish(threads);
}

// The value must not be negative: widened to unsigned it would beat every real maximum.
int Distribution::MaxAll(int value) const {
    return shared ? int(cluster::MaxAll(uint64_t(value))) : value;
}

uint64_t Distribution::SumAll(uint64_t value) const {
    return shared ? cluster::SumAll(value) : value;
}

// Unshared, this does nothing even on failure, so the caller still has to handle the error itself.
void Distribution::StopOnFailure(bool failed, const std::string &error) const {
    if (shared && cluster::AnyAll(failed)) {
        if (failed) cluster::Abort(error, 1);
        cluster::Barrier(); // the failing process ends the run
    }
}

void Distribution::Answer(const SlotQuestions &q, const std::function<uint64_t(uint64_t)> &answer,
                          const std::function<void(uint64_t, uint64_t)> &take) const {
    if (!shared) return;
    std::vector<std::vector<uint64_t>> questions, answers(q.asked.size()), replies;
    std::string error;
    if (!cluster::Exchange(q.asked, questions, error)) cluster::Abort(error, 1);
    // Answers are appended in the order of the questions, so reply i from process r belongs to
    // asking[r][i]; asked and asking must therefore run parallel.
    for (size_t r = 0; r < questions.size(); ++r)
        for (uint64_t slot : questions[r])
            answers[r].push_back(answer(slot));
    if (!cluster::Exchange(answers, replies, error)) cluster::Abort(error, 1);
    for (size_t r = 0; r < replies.size(); ++r)
        for (size_t i = 0; i < replies[r].size(); ++i)
            take(q.asking[r][i], replies[r][i]);
}

void Distribution::HandOver(SlotStore &store, Table &table, std::vector<TableShare> &shares) {
    if (exchange) {
        if (std::getenv("TBGEN_TIMING")) {
            const ExchangeCounts &c = exchange->Counts();
            std::fprintf(stderr,
                         "[exchange: process %d sent %llu words in %llu buffers, waited %llu "
                         "times for an empty one]\n",
                         rank, (unsigned long long)c.words, (unsigned long long)c.buffers,
                         (unsigned long long)c.waits);
        }
        exchange.reset();
    }
    if (!shared) {
        table.value.swap(store.value);
        table.captures.swap(store.captures);
        return;
    }
    // A share holds only this process's blocks, with the deal that tells their places, and points
    // to the table, which must outlive it.
    shares.emplace_back();
    TableShare &share = shares.back();
    share.table = &table;
    share.deal = store.deal;
    share.value.swap(store.value);
    share.captures.swap(store.captures);
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<int16_t>().swap(store.epValue);
}

}  // namespace tbgen
