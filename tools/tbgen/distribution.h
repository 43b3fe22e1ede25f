// The distribution of a material's slots over the processes of a run, behind which the
// retrograde algorithm works: the deal of each table's positions, the store of the slots this
// process holds, the sink of updates of slots other processes hold (sent while the pass goes
// on, see update_exchange.h), and the collectives of the algorithm's passes (the questions of
// second images, the shares handed over for the files). A material made by one process has a
// distribution of one: every slot is held here and every collective is local.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tbgen/table_set.h"
#include "tbgen/update_exchange.h"

namespace tbgen {

// How a table's positions are dealt out to the processes: in blocks of 4096, block b to process
// b % size, so that each process gets its share of every part of the table (the positions
// decided at one ply cluster by king placement). A process keeps its own blocks one after the
// other, the last one padded to a whole block; gathered on process 0 in rank order, Undeal puts
// them back in their places. With one process the local entries are the positions themselves.
struct Deal {
    static constexpr int Shift = 12;
    static constexpr uint64_t Mask = (uint64_t(1) << Shift) - 1;
    static constexpr uint64_t NoPosition = ~uint64_t(0);
    uint64_t positions = 0;
    int rank = 0, size = 1;
    // Quotient and remainder of a block by size from a multiplication: an update of the plies
    // pass asks for both (exact for blocks below 2^32, tables below 2^44 positions).
    uint64_t reciprocal = 0;

    Deal() = default;
    Deal(uint64_t positions, int rank, int size);
    uint64_t Blocks() const { return (positions + Mask) >> Shift; }
    // Blocks of process r.
    uint64_t BlocksOf(int r) const { return (Blocks() + uint64_t(size - 1 - r)) / uint64_t(size); }
    // Local entries of this process, the padding included.
    uint64_t Own() const { return size == 1 ? positions : BlocksOf(rank) << Shift; }
    int Owner(uint64_t x) const {
        if (size == 1) return 0;
        return int((unsigned __int128)(reciprocal * (x >> Shift)) * uint64_t(size) >> 64);
    }
    // The local entry of a position this process owns.
    uint64_t Local(uint64_t x) const {
        if (size == 1) return x;
        return uint64_t((unsigned __int128)reciprocal * (x >> Shift) >> 64) << Shift | (x & Mask);
    }
    // The position of a local entry; NoPosition for the padding.
    uint64_t Position(uint64_t local) const {
        if (size == 1) return local < positions ? local : NoPosition;
        const uint64_t x =
            ((local >> Shift) * uint64_t(size) + uint64_t(rank)) << Shift | (local & Mask);
        return x < positions ? x : NoPosition;
    }
    // Where this process's entries start in the array gathered in rank order, and that array's
    // length.
    uint64_t GatheredAt() const;
    uint64_t Gathered() const { return size == 1 ? positions : Blocks() << Shift; }
    // The gathered array (Gathered() entries) with every block moved to its place: its first
    // positions entries are the table. Also for arrays of blockBytes bytes a block.
    void Undeal(int16_t *gathered) const;
    void Undeal(uint8_t *gathered, size_t blockBytes) const;
};

constexpr uint64_t NoSlot = Deal::NoPosition;

// The slots of one table held by this process: a code per regular position, then the
// en-passant states (a position just after a black double push that White can take en passant),
// keyed index * 8 + file, with codes of their own. Under mpirun a process holds its own blocks of
// the deal and the en-passant states of their positions, and knows no other process's states:
// an update of another process's position goes to its owner, which applies it to the position's
// en-passant states as well. The local layout is the own blocks, then the own en-passant states.
struct SlotStore {
    uint64_t positions = 0;
    int rank = 0;
    Deal deal;
    uint64_t own = 0; // local entries of regular positions
    std::vector<uint64_t> epKeys; // of the own positions, sorted
    std::vector<int16_t> value;   // own
    std::vector<int16_t> epValue; // epKeys.size()
    // The CaptureOutcome of each own regular slot, 2 bits a slot, in tables with a TripleBase
    // file (else empty).
    std::vector<uint8_t> captures;

    uint64_t LocalSlots() const { return own + epKeys.size(); }
    int Owner(uint64_t slot) const { return slot < positions ? deal.Owner(slot) : rank; }
    // Whether this process holds (and decides) the slot.
    bool Holds(uint64_t slot) const { return Owner(slot) == rank; }
    uint64_t Local(uint64_t slot) const {
        return slot < positions ? deal.Local(slot) : own + (slot - positions);
    }
    // The slot of a local entry; NoSlot for the padding of the last own block.
    uint64_t SlotOfLocal(uint64_t local) const {
        return local < own ? deal.Position(local) : positions + (local - own);
    }
    int16_t &At(uint64_t slot) {
        return slot < positions ? value[Local(slot)] : epValue[slot - positions];
    }
    int16_t &AtLocal(uint64_t local) { return local < own ? value[local] : epValue[local - own]; }
    // Slot of an en-passant state of an own position, or -1 (also for another process's
    // position).
    int64_t EpSlot(uint64_t index, int file) const {
        uint64_t key = index * 8 + uint64_t(file);
        auto it = std::lower_bound(epKeys.begin(), epKeys.end(), key);
        return it != epKeys.end() && *it == key ? int64_t(positions + uint64_t(it - epKeys.begin()))
                                                : -1;
    }
};

// Updates a thread makes of slots that other processes hold, one word each, in a buffer of
// fixed size per process that goes to the exchange when full (see update_exchange.h). The sink
// of one process holds no buffers: every slot is held here.
struct UpdateSink {
    UpdateExchange *exchange = nullptr;
    uint32_t capacity = 0;
    std::vector<uint64_t *> buffer; // by process (none for this one)
    std::vector<uint32_t> fill;
    // False when this process holds the slot (the caller updates it); else the word goes to the
    // slot's owner.
    bool SentAway(const SlotStore &store, uint64_t slot, uint64_t word) {
        const int owner = store.Owner(slot);
        if (owner == store.rank) return false;
        const size_t to = size_t(owner);
        buffer[to][fill[to]++] = word;
        if (fill[to] == capacity) ShipFull(to);
        return true;
    }
    void ShipFull(size_t to);
};

// Slots asked of their owners (the first image of a second image another process holds), each
// with the slot that asks, by process.
struct SlotQuestions {
    std::vector<std::vector<uint64_t>> asked, asking;
    // False when this process holds the slot (the caller reads it); else the slot is asked of
    // its owner for the asking slot.
    bool AskedAway(const SlotStore &store, uint64_t slot, uint64_t askingSlot) {
        const int owner = store.Owner(slot);
        if (owner == store.rank) return false;
        asked[size_t(owner)].push_back(slot);
        asking[size_t(owner)].push_back(askingSlot);
        return true;
    }
    void Add(const SlotQuestions &more) {
        for (size_t r = 0; r < asked.size(); ++r) {
            asked[r].insert(asked[r].end(), more.asked[r].begin(), more.asked[r].end());
            asking[r].insert(asking[r].end(), more.asking[r].begin(), more.asking[r].end());
        }
    }
};

// What a process keeps of a table made by the processes together, for its files: its own blocks
// of the deal (the values and, with a TripleBase file, the capture outcomes, 2 bits a slot).
// No process holds the whole table; the files are encoded where the values are.
struct TableShare {
    Table *table = nullptr;
    Deal deal;
    std::vector<int16_t> value;   // deal.Own() entries, Illegal in the padding
    std::vector<uint8_t> captures; // empty without a TripleBase file
};

// The distribution of one material: shared between the processes of the run, or this process
// alone.
struct Distribution {
    bool shared = false;
    int rank = 0, size = 1;
    std::unique_ptr<UpdateExchange> exchange; // while the plies are made, shared
    UpdateSink local;                         // the sink of one process

    explicit Distribution(bool shareBetweenProcesses);
    // Deals a table of that many positions: this process's share of its regular slots.
    void DealOut(SlotStore &store, uint64_t positions) const;
    // A pass whose updates of other processes' slots go out while it runs: one thread calls
    // StartPass before the pass's loops and FinishPass after them; each share of the loops
    // takes a sink and gives it back, and calls ApplyArrived between its pieces of work. The
    // words that come here are given to apply (on any thread of the pass, beside the pass's
    // own updates); those another process sends in its next pass wait for this one's end. One
    // process: the sink keeps nothing and the rest does nothing.
    void StartPass(const UpdateExchange::ApplyFn &apply);
    UpdateSink &TakeSink() { return exchange ? exchange->TakeSink() : local; }
    void PutBack(UpdateSink &sink) {
        if (exchange) exchange->PutBack(sink);
    }
    void ApplyArrived() {
        if (exchange) exchange->ApplyArrived();
    }
    // Ends the pass: every process has what was sent to it, applied on that many threads.
    void FinishPass(int threads);
    SlotQuestions NewQuestions() const {
        return SlotQuestions{std::vector<std::vector<uint64_t>>(size_t(size)),
                             std::vector<std::vector<uint64_t>>(size_t(size))};
    }
    // The largest value over the processes; the sum.
    int MaxAll(int value) const;
    uint64_t SumAll(uint64_t value) const;
    // What one process found stops every process, with its message.
    void StopOnFailure(bool failed, const std::string &error) const;
    // The owners answer the questions in the order asked, with answer(slot) of each slot asked
    // of them; take(asking slot, answer) hands each answer to the slot that asked.
    void Answer(const SlotQuestions &questions, const std::function<uint64_t(uint64_t slot)> &answer,
                const std::function<void(uint64_t askingSlot, uint64_t answer)> &take) const;
    // The table's values and capture outcomes for the files. Shared, each process keeps its own
    // regular slots in a share (added to shares); one process hands the whole table over to
    // it. The exchange's buffers go first.
    void HandOver(SlotStore &store, Table &table, std::vector<TableShare> &shares);
};

}  // namespace tbgen
