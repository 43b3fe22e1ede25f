// The files of shared tables, each process encoding its part. The work goes in rounds: every
// process takes a few blocks, the exchanges of the round carry what the blocks need from the
// other processes and the encoded bytes to process 0, which writes them in order.
#include "tbgen/shared_files.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "egdb/block_decode.h"
#include "egdb/total.h"
#include "egdb/triple_layout.h"
#include "tbgen/cluster.h"
#include "tbgen/total_values.h"
#include "tbgen/values.h"
#include "total_table.h"
#include "work_pool.h"

namespace tbgen {

namespace {

constexpr uint64_t DealBlock = uint64_t(1) << Deal::Shift;

void Exchange(const std::vector<std::vector<uint64_t>> &out,
              std::vector<std::vector<uint64_t>> &in) {
    std::string error;
    if (!cluster::Exchange(out, in, error)) cluster::Abort(error, 1);
}

// Bytes carried in words: the count, then the bytes eight a word.
void PutBytes(std::vector<uint64_t> &words, const uint8_t *bytes, uint64_t n) {
    words.push_back(n);
    const size_t at = words.size();
    words.resize(at + size_t((n + 7) / 8), 0);
    if (n) std::memcpy(&words[at], bytes, size_t(n));
}
// Reads what PutBytes wrote at words[at]; returns the place after it.
size_t GetBytes(const std::vector<uint64_t> &words, size_t at, std::vector<uint8_t> &bytes) {
    const uint64_t n = words[at++];
    bytes.resize(size_t(n));
    if (n) std::memcpy(bytes.data(), &words[at], size_t(n));
    return at + size_t((n + 7) / 8);
}

// A failure of one process ends every process with its message.
void StopOnAnyFailure(bool failed, const std::string &message) {
    if (cluster::AnyAll(failed)) {
        if (failed) cluster::Abort(message, 1);
        cluster::Barrier();
    }
}

// Step 1 of a TripleBase file: the allowed states of the positions of own block j, as
// TripleFileOf gives them; the count of positions in the block (0 past the own blocks).
uint64_t AllowedStates(const TableShare &share, uint64_t j, uint8_t *allowed) {
    const Deal &deal = share.deal;
    if (j >= deal.BlocksOf(deal.rank)) return 0;
    const uint64_t first = (j * uint64_t(deal.size) + uint64_t(deal.rank)) << Deal::Shift;
    const uint64_t n = std::min(DealBlock, deal.positions - first);
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t l = (j << Deal::Shift) + i;
        const int v = share.value[l];
        const int captures = CaptureOutcomeAt(share.captures.data(), l);
        const int bestCapture = captures == CaptureWins    ? TripleWin
                                : captures == CaptureDraws ? TripleDraw
                                                           : TripleNoCapture;
        const int own = IsWin(v) ? TripleWin : v == 0 ? TripleDraw : TripleLoss;
        allowed[i] = v == Illegal || captures == CaptureUnneeded
                         ? AnyTripleState
                         : AllowedTripleStates(own, bestCapture);
    }
    return n;
}

// The allowed states of the own blocks [first, last) with the block after each (held by the
// next process): window[b] holds the block's states, then those of the next block, count[b]
// and ahead[b] how many of each.
struct Windows {
    std::vector<uint8_t> window;
    std::vector<uint64_t> count, ahead;
    uint8_t *At(uint64_t b) { return &window[size_t(b * 2 * DealBlock)]; }
};

// The windows of the own blocks of a round, from block from on (none past the own blocks).
void MakeWindows(const TableShare &share, uint64_t from, uint64_t perRound, int threads,
                 Windows &w) {
    const int rank = share.deal.rank, size = share.deal.size;
    const uint64_t own = share.deal.BlocksOf(rank);
    const uint64_t n = std::min(own, from + perRound) - std::min(own, from);
    w.window.assign(size_t(n * 2 * DealBlock), 0);
    w.count.assign(size_t(n), 0);
    w.ahead.assign(size_t(n), 0);
    ParallelFor(
        n, threads, [&](uint64_t begin, uint64_t end) {
            for (uint64_t b = begin; b < end; ++b)
                w.count[size_t(b)] = AllowedStates(share, from + b, w.At(b));
        },
        1);
    // The block after own block j is block j of the next process, or block j + 1 of process 0
    // after the last process: each process sends the previous one its blocks of the round.
    const int previous = (rank + size - 1) % size;
    const uint64_t shift = rank == 0 ? 1 : 0;
    std::vector<std::vector<uint64_t>> out(static_cast<size_t>(size)), in;
    std::vector<uint8_t> states(DealBlock);
    for (uint64_t j = from + shift; j < from + perRound + shift; ++j) {
        const uint64_t count = AllowedStates(share, j, states.data());
        PutBytes(out[size_t(previous)], states.data(), count);
    }
    Exchange(out, in);
    const std::vector<uint64_t> &next = in[size_t((rank + 1) % size)];
    size_t at = 0;
    for (uint64_t b = 0; b < n; ++b) {
        at = GetBytes(next, at, states);
        w.ahead[size_t(b)] = states.size();
        std::memcpy(w.At(b) + DealBlock, states.data(), states.size());
    }
}

// The state chosen at each position of a window's block after the state entering it.
template <typename Each>
int ChooseAlong(const uint8_t *window, uint64_t count, uint64_t ahead, int entry, Each &&each) {
    // The block is followed by a whole block, or it ends the table.
    const uint64_t n = count < DealBlock ? count : count + ahead;
    int current = entry;
    for (uint64_t i = 0; i < count; ++i) {
        current = ChooseTripleState(current, window + i, n - i);
        each(current);
    }
    return current;
}

// The state leaving a block for each state entering it (1 to 3; 0 for the table's first
// block): runs from the three entries until they meet, then once.
void ExitStates(const uint8_t *window, uint64_t count, uint64_t ahead, bool first,
                uint8_t exit[3]) {
    const uint64_t n = count < DealBlock ? count : count + ahead;
    int cur[3] = {1, 2, 3};
    if (first) cur[0] = cur[1] = cur[2] = 0;
    uint64_t i = 0;
    for (; i < count && !(cur[0] == cur[1] && cur[1] == cur[2]); ++i)
        for (int &c : cur)
            c = ChooseTripleState(c, window + i, n - i);
    if (i < count) {
        for (; i < count; ++i)
            cur[0] = ChooseTripleState(cur[0], window + i, n - i);
        cur[1] = cur[2] = cur[0];
    }
    for (int e = 0; e < 3; ++e)
        exit[e] = uint8_t(cur[e]);
}

uint64_t RoundBlocks(uint64_t blocksAtOnce, int threads) {
    return blocksAtOnce ? blocksAtOnce : uint64_t(std::max(1, threads)) * 16;
}

}  // namespace

TripleFile SharedTripleFile(const TableShare &share, int threads, uint64_t blocksAtOnce) {
    const Deal &deal = share.deal;
    const int rank = deal.rank, size = deal.size;
    const uint64_t own = deal.BlocksOf(rank), blocks = deal.Blocks();
    const uint64_t perRound = RoundBlocks(blocksAtOnce, threads);
    // Every process has as many rounds as process 0, which has the most blocks.
    const uint64_t rounds = (deal.BlocksOf(0) + perRound - 1) / perRound;
    auto global = [&](uint64_t j, int r) { return j * uint64_t(size) + uint64_t(r); };

    // Step 1. Each own block's exit state for each entry, and the states allowed everywhere.
    std::vector<uint8_t> exits(size_t(own * 3));
    uint8_t common = AnyTripleState;
    Windows w;
    for (uint64_t round = 0; round < rounds; ++round) {
        const uint64_t first = std::min(own, round * perRound);
        const uint64_t last = std::min(own, first + perRound);
        MakeWindows(share, round * perRound, perRound, threads, w);
        for (uint64_t b = 0; b < last - first; ++b)
            for (uint64_t i = 0; i < w.count[size_t(b)]; ++i)
                common &= w.At(b)[i];
        ParallelFor(
            last - first, threads, [&](uint64_t begin, uint64_t end) {
                for (uint64_t b = begin; b < end; ++b)
                    ExitStates(w.At(b), w.count[size_t(b)], w.ahead[size_t(b)],
                               global(first + b, rank) == 0, &exits[size_t((first + b) * 3)]);
            },
            1);
    }
    for (int s = 0; s < 3; ++s)
        if (cluster::AnyAll(!(common >> s & 1))) common &= uint8_t(~(1 << s));

    // Step 2. The entry state of every own block, along the whole table from every process's
    // exits.
    std::vector<std::vector<uint64_t>> out(static_cast<size_t>(size)), in;
    for (int r = 0; r < size; ++r)
        PutBytes(out[size_t(r)], exits.data(), exits.size());
    Exchange(out, in);
    std::vector<std::vector<uint8_t>> exitsOf(static_cast<size_t>(size));
    for (int r = 0; r < size; ++r)
        GetBytes(in[size_t(r)], 0, exitsOf[size_t(r)]);
    std::vector<uint8_t> entry(static_cast<size_t>(own));
    int state = 0;
    for (uint64_t g = 0; g < blocks; ++g) {
        const int r = int(g % uint64_t(size));
        const uint64_t j = g / uint64_t(size);
        if (r == rank) entry[size_t(j)] = uint8_t(state);
        state = exitsOf[size_t(r)][size_t(j * 3 + uint64_t(state ? state - 1 : 0))];
    }
    std::vector<std::vector<uint8_t>>().swap(exitsOf);

    // Step 3. The runs of chosen states of each block go to process 0, which encodes them in
    // index order. A table of one state everywhere needs none.
    TripleEncoder encoder(TripleGeneratorBlockSize);
    for (uint64_t round = 0; round < rounds && !common; ++round) {
        const uint64_t first = std::min(own, round * perRound);
        const uint64_t last = std::min(own, first + perRound);
        MakeWindows(share, round * perRound, perRound, threads, w);
        // A run: its state in the top two bits of 16, its length (at most a block) below.
        std::vector<std::vector<uint16_t>> runs(size_t(last - first));
        ParallelFor(
            last - first, threads, [&](uint64_t begin, uint64_t end) {
                for (uint64_t b = begin; b < end; ++b) {
                    std::vector<uint16_t> &list = runs[size_t(b)];
                    int previous = 0;
                    ChooseAlong(w.At(b), w.count[size_t(b)], w.ahead[size_t(b)],
                                entry[size_t(first + b)], [&](int s) {
                                    if (s == previous) {
                                        ++list.back();
                                        return;
                                    }
                                    list.push_back(uint16_t(s << 14 | 1));
                                    previous = s;
                                });
                }
            },
            1);
        std::vector<std::vector<uint64_t>> send(static_cast<size_t>(size)), got;
        for (const std::vector<uint16_t> &list : runs)
            PutBytes(send[0], reinterpret_cast<const uint8_t *>(list.data()), list.size() * 2);
        Exchange(send, got);
        if (rank != 0) continue;
        // Block j of process r is block j x size + r of the table.
        std::vector<size_t> at(size_t(size), 0);
        std::vector<uint8_t> bytes;
        for (uint64_t j = round * perRound; j < (round + 1) * perRound; ++j)
            for (int r = 0; r < size; ++r) {
                if (j >= deal.BlocksOf(r)) continue;
                at[size_t(r)] = GetBytes(got[size_t(r)], at[size_t(r)], bytes);
                for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
                    const uint16_t run = uint16_t(bytes[i] | bytes[i + 1] << 8);
                    encoder.AddRun(uint8_t(run >> 14), run & 0x3FFF);
                }
            }
    }
    if (rank != 0) return TripleFile{{}, false};
    return encoder.FinishRuns(deal.positions, common);
}

bool WriteSharedTotal(const TableSet &set, const std::vector<TableShare> &shares,
                      const std::string &directory, const char *shortName, int threads, bool write,
                      TotalWriteStats &stats, std::string &message, uint64_t blocksAtOnce) {
    stats = TotalWriteStats{};
    const int rank = cluster::Rank(), size = cluster::Size();
    TotalTable table;
    std::memset(&table, 0, sizeof table);
    if (!TotalShapeFromName(shortName, table)) {
        message = std::string("no TotalBase table is named ") + shortName;
        return false;
    }
    char display[16];
    TotalDisplayName(shortName, display);
    const uint64_t count = table.positions, blocks = TotalBlocks(count);
    // Each round, process r encodes the perRound blocks after those of the processes before it.
    const uint64_t perRound = blocksAtOnce ? blocksAtOnce : uint64_t(std::max(1, threads)) * 2;
    const uint64_t roundBlocks = perRound * uint64_t(size);
    const uint64_t rounds = (blocks + roundBlocks - 1) / roundBlocks;
    // A position asked of its owner: the share's number in the low bit, the index above. An
    // answer comes back into the position's place in the round's values.
    constexpr uint64_t Resolved = uint64_t(1) << 63;
    std::vector<uint8_t> values(size_t(perRound * BlockPositions));
    std::vector<uint64_t> question(values.size());
    std::vector<std::vector<uint8_t>> encoded(static_cast<size_t>(perRound));
    std::vector<std::string> failures(static_cast<size_t>(perRound));
    bool failed = false, writing = write && rank == 0;
    std::string failure;
    TotalDataFile file;
    for (bool super = TotalSuperBlocks(count, BlockLayout::Automatic);; super = false) {
        if (writing && !file.Open(directory, display, count, super, message)) writing = false;
        bool tooLarge = false;
        uint8_t carry = 0; // the last value byte before the round
        for (uint64_t round = 0; round < rounds; ++round) {
            const uint64_t base = round * roundBlocks;
            const uint64_t first = std::min(blocks, base + uint64_t(rank) * perRound);
            const uint64_t last = std::min(blocks, first + perRound);
            const uint64_t start = first * BlockPositions;
            const uint64_t n = first < last ? std::min(count, last * BlockPositions) - start : 0;
            // Step 1. Each position's value byte where this process holds it; the others asked.
            ParallelFor(
                n, threads,
                [&](uint64_t begin, uint64_t end) {
                    for (uint64_t i = begin; i < end; i++) {
                        TablePlacement placement;
                        IndexToPlacement(table, start + i, placement);
                        Signature sig;
                        int number;
                        uint64_t index;
                        values[i] = 0;
                        question[i] = Resolved;
                        if (!PlacementSignature(table.code, placement, sig) ||
                            !SignatureToTable(*set.registry, set.shapes.data(), sig, number,
                                              index))
                            continue;
                        const Table *t = set.tables[size_t(number)];
                        size_t k = 0;
                        while (k < shares.size() && shares[k].table != t)
                            ++k;
                        if (k == shares.size()) {
                            values[i] = TotalValueOf(set, sig);
                            continue;
                        }
                        const Deal &deal = shares[k].deal;
                        if (index >= deal.positions) continue;
                        if (deal.Owner(index) == rank)
                            values[i] = TotalByteOf(shares[k].value[deal.Local(index)]);
                        else
                            question[i] = index << 1 | uint64_t(k);
                    }
                },
                BlockPositions);
            std::vector<std::vector<uint64_t>> asked(static_cast<size_t>(size)), asking(static_cast<size_t>(size)), in;
            for (uint64_t i = 0; i < n; i++)
                if (question[i] != Resolved) {
                    const uint64_t q = question[i];
                    const int owner = shares[size_t(q & 1)].deal.Owner(q >> 1);
                    asked[size_t(owner)].push_back(q);
                    asking[size_t(owner)].push_back(i);
                }
            Exchange(asked, in);
            std::vector<std::vector<uint64_t>>().swap(asked);
            std::vector<std::vector<uint64_t>> answers(static_cast<size_t>(size)), replies;
            for (int r = 0; r < size; ++r) {
                answers[size_t(r)].reserve(in[size_t(r)].size());
                for (uint64_t q : in[size_t(r)]) {
                    const TableShare &s = shares[size_t(q & 1)];
                    answers[size_t(r)].push_back(TotalByteOf(s.value[s.deal.Local(q >> 1)]));
                }
            }
            std::vector<std::vector<uint64_t>>().swap(in);
            Exchange(answers, replies);
            for (int r = 0; r < size; ++r)
                for (size_t a = 0; a < replies[size_t(r)].size(); ++a)
                    values[size_t(asking[size_t(r)][a])] = uint8_t(replies[size_t(r)][a]);

            // Step 2. Positions of no value continue the run before them (as WriteTotalTable
            // stores them): inside each block, then a block's leading run takes the last byte
            // before it, over the blocks of every process in order.
            const uint64_t mine = last - first;
            std::vector<uint64_t> lastOf(size_t(perRound), 0);
            for (uint64_t b = 0; b < mine; ++b) {
                const uint64_t lo = b * BlockPositions, hi = std::min(n, lo + BlockPositions);
                for (uint64_t i = lo + 1; i < hi; ++i)
                    if (!values[size_t(i)]) values[size_t(i)] = values[size_t(i - 1)];
                // 256: no value in the whole block.
                lastOf[size_t(b)] = values[size_t(hi - 1)] ? values[size_t(hi - 1)] : 256;
            }
            std::vector<std::vector<uint64_t>> lasts(size_t(size), lastOf), all;
            Exchange(lasts, all);
            uint8_t before = carry;
            for (int r = 0; r < size; ++r)
                for (uint64_t b = 0; b < perRound; ++b) {
                    const uint64_t g = base + uint64_t(r) * perRound + b;
                    if (r == rank && g < blocks) {
                        const uint64_t lo = b * BlockPositions, hi = std::min(n, lo + BlockPositions);
                        for (uint64_t i = lo; i < hi && !values[size_t(i)]; ++i)
                            values[size_t(i)] = before;
                    }
                    if (g < blocks && all[size_t(r)][size_t(b)] != 256)
                        before = uint8_t(all[size_t(r)][size_t(b)]);
                }
            carry = before;

            // Step 3. The blocks encoded here go to process 0, which writes them in order.
            if (!failed && !CheckTotalValues(display, values.data(), start, n, failure))
                failed = true;
            ParallelFor(
                mine, threads,
                [&](uint64_t begin, uint64_t end) {
                    for (uint64_t b = begin; b < end; ++b) {
                        const uint64_t lo = b * BlockPositions;
                        const uint32_t len = uint32_t(std::min(n, lo + BlockPositions) - lo);
                        failures[size_t(b)].clear();
                        EncodeCheckedBlock(&values[size_t(lo)], len, first + b,
                                           encoded[size_t(b)], failures[size_t(b)]);
                    }
                },
                1);
            for (uint64_t b = 0; b < mine && !failed; ++b)
                if (!failures[size_t(b)].empty()) failed = true, failure = failures[size_t(b)];
            std::vector<std::vector<uint64_t>> send(static_cast<size_t>(size)), got;
            for (uint64_t b = 0; b < mine; ++b)
                PutBytes(send[0], encoded[size_t(b)].data(), encoded[size_t(b)].size());
            Exchange(send, got);
            if (rank != 0) continue;
            std::vector<uint8_t> block;
            for (int r = 0; r < size; ++r) {
                size_t at = 0;
                while (at < got[size_t(r)].size()) {
                    at = GetBytes(got[size_t(r)], at, block);
                    if (!writing || tooLarge) continue;
                    const TotalOutcome o = file.Add(block, message);
                    if (o == TotalOutcome::TooLarge) tooLarge = true;
                    if (o == TotalOutcome::Failed) writing = false;
                }
            }
        }
        StopOnAnyFailure(failed, failure);
        if (writing && !tooLarge) {
            const TotalOutcome o = file.Finish(message);
            if (o == TotalOutcome::TooLarge) tooLarge = true;
            if (o == TotalOutcome::Failed) writing = false;
        }
        // A super-block too large for the reader: the whole table again in single blocks.
        if (!cluster::AnyAll(tooLarge && super)) break;
        file.data.Abandon();
    }
    if (rank != 0) return true;
    if (!writing) {
        file.data.Abandon();
        return !write;
    }
    return file.Commit(stats, message);
}

void StreamToLeader(const TableShare &share,
                    const std::function<void(const int16_t *values, uint64_t n)> &take) {
    const Deal &deal = share.deal;
    const int rank = deal.rank, size = deal.size;
    const uint64_t perRound = 64;
    const uint64_t rounds = (deal.BlocksOf(0) + perRound - 1) / perRound;
    std::vector<uint8_t> bytes;
    for (uint64_t round = 0; round < rounds; ++round) {
        const uint64_t first = std::min(deal.BlocksOf(rank), round * perRound);
        const uint64_t last = std::min(deal.BlocksOf(rank), first + perRound);
        std::vector<std::vector<uint64_t>> send(static_cast<size_t>(size)), got;
        // The own blocks are whole but for the table's last one when there is one process.
        const uint64_t from = std::min<uint64_t>(share.value.size(), first * DealBlock);
        const uint64_t to = std::min<uint64_t>(share.value.size(), last * DealBlock);
        PutBytes(send[0], reinterpret_cast<const uint8_t *>(share.value.data() + from),
                 (to - from) * sizeof(int16_t));
        Exchange(send, got);
        if (rank != 0) continue;
        // Block j of process r, the round's (j - round x perRound)-th in its message.
        for (uint64_t j = round * perRound; j < (round + 1) * perRound; ++j)
            for (int r = 0; r < size; ++r) {
                if (j >= deal.BlocksOf(r)) continue;
                const uint64_t g = j * uint64_t(size) + uint64_t(r);
                const uint64_t n = std::min(DealBlock, deal.positions - (g << Deal::Shift));
                const uint64_t *words = got[size_t(r)].data() + 1;
                take(reinterpret_cast<const int16_t *>(words) + (j - round * perRound) * DealBlock,
                     n);
            }
    }
}

TableCounts CountsOf(const int16_t *values, uint64_t n) {
    TableCounts c;
    for (uint64_t i = 0; i < n; ++i) {
        const int v = values[i];
        if (v == Illegal) continue;
        if (IsWin(v)) {
            ++c.win;
            c.longest = std::max(c.longest, PliesOf(v));
        } else if (v == 0) {
            ++c.draw;
        } else {
            ++c.loss;
        }
    }
    return c;
}

TableCounts SharedCounts(const TableShare &share) {
    TableCounts c = CountsOf(share.value.data(), share.value.size());
    c.win = cluster::SumAll(c.win);
    c.draw = cluster::SumAll(c.draw);
    c.loss = cluster::SumAll(c.loss);
    c.longest = int(cluster::MaxAll(uint64_t(c.longest)));
    return c;
}

}  // namespace tbgen
