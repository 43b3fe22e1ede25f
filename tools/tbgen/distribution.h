// The distribution of a material's slots over the processes of a run, behind which the
// retrograde algorithm works: the deal of each table's positions, the store of the slots this
// process holds, the sink of updates of slots other processes hold, and the collectives of the
// algorithm's passes (the updates exchanged once a ply, the questions of second images, the
// tables gathered to the leader). A material made by
// one process has a distribution of one: every slot is held here and every collective is local.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tbgen/table_set.h"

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
    // positions entries are the table.
    void Undeal(int16_t *gathered) const;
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

// Updates a thread makes of slots that other processes hold, one word each, by process; handed
// to the distribution (Collect) when the thread's share of a pass is done.
struct UpdateSink {
    std::vector<std::vector<uint64_t>> words;
    // False when this process holds the slot (the caller updates it); else the word goes to the
    // slot's owner.
    bool SentAway(const SlotStore &store, uint64_t slot, uint64_t word) {
        const int owner = store.Owner(slot);
        if (owner == store.rank) return false;
        words[size_t(owner)].push_back(word);
        return true;
    }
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

// The distribution of one material: shared between the processes of the run, or this process
// alone.
struct Distribution {
    bool shared = false;
    int rank = 0, size = 1;
    std::vector<std::vector<uint64_t>> outbox; // the updates collected this ply, by process
    std::mutex outboxLock;

    explicit Distribution(bool shareBetweenProcesses);
    // Deals a table of that many positions: this process's share of its regular slots.
    void DealOut(SlotStore &store, uint64_t positions) const;
    UpdateSink NewSink() const { return UpdateSink{std::vector<std::vector<uint64_t>>(size_t(size))}; }
    SlotQuestions NewQuestions() const {
        return SlotQuestions{std::vector<std::vector<uint64_t>>(size_t(size)),
                             std::vector<std::vector<uint64_t>>(size_t(size))};
    }
    // Takes a thread's updates into the outbox (under a lock).
    void Collect(UpdateSink &sink);
    // Hands the outbox to the processes that hold its slots and applies, on the given threads,
    // every word that came here.
    void ExchangeUpdates(int threads, const std::function<void(uint64_t word)> &apply);
    // The largest value over the processes; the sum.
    int MaxAll(int value) const;
    uint64_t SumAll(uint64_t value) const;
    // What one process found stops every process, with its message.
    void StopOnFailure(bool failed, const std::string &error) const;
    // The owners answer the questions in the order asked, with answer(slot) of each slot asked
    // of them; each asking slot takes its answer.
    void Answer(SlotStore &store, const SlotQuestions &questions,
                const std::function<int16_t(uint64_t slot)> &answer) const;
    // The table's values for the files: the leader gathers the regular slots of every process
    // into the table; the others let theirs go. One process hands its own over.
    void GatherToLeader(SlotStore &store, Table &table) const;
};

}  // namespace tbgen
