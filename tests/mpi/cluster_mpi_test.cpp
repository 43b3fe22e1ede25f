// The generator's process layer under mpirun: ctest starts this program with 1 to 4 processes
// through scripts/mpirun-local. Every process runs every test (the calls are collective); process
// 0 prints the usual report and the others print only their failures. With --die-on-rank=K,
// process K kills itself while the others wait in a collective (--abort-on-rank=K: it calls
// Abort), for the test that mpirun then ends them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tbgen/cluster.h"
#include "tbgen/distribution.h"
#include "tbgen/shared_files.h"
#include "tbgen/triple_states.h"
#include "tbgen/values.h"
#include "work_pool.h"

namespace cluster = tbgen::cluster;
using tbgen::Deal;

namespace {

// Restores the default round size when a test is done with a small one.
struct ChunkLimit {
    explicit ChunkLimit(uint64_t elements) { cluster::SetChunkLimit(elements); }
    ~ChunkLimit() { cluster::SetChunkLimit(0); }
};

TEST(Cluster, RankAndSizeAreMpirunsOnes) {
    EXPECT_TRUE(cluster::Built());
    EXPECT_EQ(cluster::Size(), std::atoi(std::getenv("OMPI_COMM_WORLD_SIZE")));
    EXPECT_EQ(cluster::Rank(), std::atoi(std::getenv("OMPI_COMM_WORLD_RANK")));
    // The deal of a table of three blocks and a bit: every position owned once.
    const uint64_t total = 3 * 4096 + 11;
    const Deal deal = Deal(total, cluster::Rank(), cluster::Size());
    uint64_t owned = 0;
    for (uint64_t local = 0; local < deal.Own(); ++local)
        if (deal.Position(local) != Deal::NoPosition) {
            EXPECT_EQ(deal.Owner(deal.Position(local)), cluster::Rank());
            ++owned;
        }
    EXPECT_EQ(cluster::SumAll(owned), total);
}

TEST(Cluster, Reductions) {
    const uint64_t n = cluster::Size(), me = cluster::Rank();
    EXPECT_EQ(cluster::SumAll(me + 1), n * (n + 1) / 2);
    EXPECT_EQ(cluster::SumAll(uint64_t(1) << 40), n << 40);
    EXPECT_EQ(cluster::MaxAll(me == 0 ? 7 : me * 1000), n == 1 ? 7 : (n - 1) * 1000);
    EXPECT_TRUE(cluster::AnyAll(me == n - 1));
    EXPECT_FALSE(cluster::AnyAll(false));
    EXPECT_TRUE(cluster::AnyAll(true));
    cluster::Barrier();
}

// The word process s sends to process d at position i, and how many it sends: some parts empty,
// one (from the last process to process 0) far longer than the others.
uint64_t Word(int s, int d, uint64_t i) {
    return uint64_t(s) << 48 | uint64_t(d) << 32 | i;
}
uint64_t Length(int s, int d, int n) {
    if (s == n - 1 && d == 0) return 257;
    return (s * 7 + d * 3) % 5 == 0 ? 0 : (s * 5 + d * 11) % 23;
}

TEST(Cluster, ExchangeDeliversEveryPartInOrder) {
    const int n = cluster::Size(), me = cluster::Rank();
    // Rounds of one word per destination, of a few words, and the default (one round).
    for (uint64_t chunk : {1, 5, 64, 0}) {
        ChunkLimit limit(chunk);
        std::vector<std::vector<uint64_t>> out(n), in;
        for (int d = 0; d < n; ++d)
            for (uint64_t i = 0; i < Length(me, d, n); ++i)
                out[d].push_back(Word(me, d, i));
        std::string error;
        ASSERT_TRUE(cluster::Exchange(out, in, error)) << error;
        ASSERT_EQ(in.size(), size_t(n));
        for (int s = 0; s < n; ++s) {
            ASSERT_EQ(in[s].size(), Length(s, me, n)) << "chunk " << chunk << " from " << s;
            for (uint64_t i = 0; i < in[s].size(); ++i)
                ASSERT_EQ(in[s][i], Word(s, me, i)) << "chunk " << chunk << " from " << s;
        }
    }
}

TEST(Cluster, ExchangeOfNothing) {
    const int n = cluster::Size();
    std::vector<std::vector<uint64_t>> out(n), in(3, {1});
    std::string error;
    ASSERT_TRUE(cluster::Exchange(out, in, error)) << error;
    EXPECT_EQ(in, out);
}

// Passes of updates sent while they run, in buffers of a few words (thousands of messages a
// pass, threads waiting for empty buffers): every word sent to a slot's owner arrives there once,
// within its own pass, and the words of slots held here are never sent.
TEST(Cluster, PassesDeliverEveryUpdateOnceWithinThePass) {
    const int n = cluster::Size(), me = cluster::Rank();
    setenv("TAVRINN_TBGEN_EXCHANGE_WORDS", "5", 1);
    tbgen::Distribution dist(true);
    tbgen::SlotStore store;
    const uint64_t positions = uint64_t(n) * 8 * 4096 + 77;
    dist.DealOut(store, positions);
    // Process s sends, in pass p, a word for every slot x with x % 7 == (s + p) % 7: x, p, s.
    auto sends = [](uint64_t x, int s, int p) { return x % 7 == uint64_t(s + p) % 7; };
    const int threads = 3;
    for (int pass = 0; pass < 4; ++pass) {
        std::vector<std::atomic<uint64_t>> count(n), sum(n);
        for (int s = 0; s < n; ++s)
            count[s] = sum[s] = 0;
        std::atomic<uint64_t> strays{0};
        dist.StartPass([&](uint64_t word) {
            const uint64_t x = word >> 8;
            const int p = int(word >> 4 & 15), s = int(word & 15);
            if (p != pass || s >= n || store.Owner(x) != me || !sends(x, s, pass)) ++strays;
            if (s < n) {
                ++count[s];
                sum[s] += x;
            }
        });
        std::atomic<uint64_t> keptHere{0};
        ParallelFor(
            positions, threads,
            [&](uint64_t begin, uint64_t end) {
                tbgen::UpdateSink &sink = dist.TakeSink();
                for (uint64_t x = begin; x < end; ++x) {
                    if (x % 64 == 0) dist.ApplyArrived();
                    if (!sends(x, me, pass)) continue;
                    if (!sink.SentAway(store, x, x << 8 | uint64_t(pass) << 4 | uint64_t(me)))
                        ++keptHere;
                }
                dist.PutBack(sink);
            },
            1000);
        dist.FinishPass(threads);
        EXPECT_EQ(strays.load(), 0u) << "pass " << pass;
        for (int s = 0; s < n; ++s) {
            uint64_t wantCount = 0, wantSum = 0;
            for (uint64_t x = 0; x < positions; ++x)
                if (s != me && store.Owner(x) == me && sends(x, s, pass)) {
                    ++wantCount;
                    wantSum += x;
                }
            EXPECT_EQ(count[s].load(), wantCount) << "pass " << pass << " from " << s;
            EXPECT_EQ(sum[s].load(), wantSum) << "pass " << pass << " from " << s;
        }
        uint64_t wantKept = 0;
        for (uint64_t x = 0; x < positions; ++x)
            wantKept += store.Owner(x) == me && sends(x, me, pass);
        EXPECT_EQ(keptHere.load(), wantKept) << "pass " << pass;
    }
    unsetenv("TAVRINN_TBGEN_EXCHANGE_WORDS");
}

int16_t Value(uint64_t slot) {
    return int16_t(int(slot * 7919 % 60001) - 30000);
}

// Process 0 receives every slice of uneven splits: the dealt blocks (undealt after), and one
// where the slices are of very different lengths (some empty), also in place and in small
// messages.
TEST(Cluster, GatherAssemblesTheWholeArray) {
    const int n = cluster::Size(), me = cluster::Rank();
    struct Case {
        const char *name;
        uint64_t total;
        bool owned; // the dealt blocks, else slices of length 3 * rank * rank
        uint64_t chunk;
        bool inPlace;
    };
    uint64_t squares = 0;
    for (int r = 0; r < n; ++r)
        squares += 3 * r * r;
    const Case cases[] = {
        {"empty", 0, true, 0, false},
        {"fewer slots than processes", 2, true, 0, false},
        {"dealt blocks", 3 * 4096 + 1001, true, 0, false},
        {"dealt, small messages", 4096 + 1001, true, 7, false},
        {"dealt, in place", 2 * 4096 + 3, true, 5, true},
        {"uneven slices", squares, false, 4, false},
    };
    for (const Case &c : cases) {
        ChunkLimit limit(c.chunk);
        const Deal deal = Deal(c.total, cluster::Rank(), cluster::Size());
        uint64_t first, end, length = c.total;
        std::vector<int16_t> slice;
        if (c.owned) {
            first = deal.GatheredAt();
            end = first + deal.Own();
            length = deal.Gathered();
            for (uint64_t local = 0; local < deal.Own(); ++local)
                slice.push_back(deal.Position(local) == Deal::NoPosition
                                    ? int16_t(-1)
                                    : Value(deal.Position(local)));
        } else {
            first = 0;
            for (int r = 0; r < me; ++r)
                first += 3 * r * r;
            end = first + 3 * uint64_t(me) * me;
            for (uint64_t s = first; s < end; ++s)
                slice.push_back(Value(s));
        }
        std::vector<int16_t> whole(me == 0 ? length : 0, 0);
        const int16_t *from = slice.data();
        if (c.inPlace && me == 0) {
            std::copy(slice.begin(), slice.end(), whole.begin() + first);
            from = whole.data() + first;
        }
        std::string error;
        ASSERT_TRUE(cluster::GatherToFirst(from, end - first, first, length,
                                           me == 0 ? whole.data() : nullptr, error))
            << c.name << ": " << error;
        if (me == 0) {
            if (c.owned) deal.Undeal(whole.data());
            for (uint64_t s = 0; s < c.total; ++s)
                ASSERT_EQ(whole[s], Value(s)) << c.name << " at " << s;
        }
    }
}

TEST(Cluster, GatherRefusesSlicesThatDoNotTile) {
    const int n = cluster::Size(), me = cluster::Rank();
    // Every process claims the first slot: with more than one process they overlap.
    const uint64_t total = n == 1 ? 2 : 1;
    int16_t value = 1;
    std::vector<int16_t> whole(total);
    std::string error;
    EXPECT_FALSE(
        cluster::GatherToFirst(&value, 1, 0, total, me == 0 ? whole.data() : nullptr, error));
    EXPECT_NE(error.find("do not tile"), std::string::npos) << error;
    // Process 0 without its array.
    const Deal deal = Deal(4, cluster::Rank(), cluster::Size());
    std::vector<int16_t> slice(deal.Own(), 2);
    EXPECT_FALSE(cluster::GatherToFirst(slice.data(), deal.Own(), deal.GatheredAt(),
                                        deal.Gathered(), nullptr, error));
    EXPECT_NE(error.find("no array"), std::string::npos) << error;
}

TEST(Cluster, BroadcastGivesEveryProcessTheFirstOnesBytes) {
    const int me = cluster::Rank();
    for (uint64_t chunk : {0, 7}) {
        ChunkLimit limit(chunk);
        for (size_t size : {0, 1, 1000}) {
            std::vector<uint8_t> bytes(me == 0 ? size : 3 + me, uint8_t(me + 1));
            if (me == 0)
                for (size_t i = 0; i < size; ++i)
                    bytes[i] = uint8_t(i * 13);
            std::string error;
            ASSERT_TRUE(cluster::BroadcastFromFirst(bytes, error)) << error;
            ASSERT_EQ(bytes.size(), size);
            for (size_t i = 0; i < size; ++i)
                ASSERT_EQ(bytes[i], uint8_t(i * 13));
        }
    }
}

TEST(Cluster, SameArgumentsNamesTheFirstProcessThatDiffers) {
    const int n = cluster::Size(), me = cluster::Rank();
    std::string error;
    EXPECT_TRUE(cluster::SameArguments({"-o", "tables", "KQvK"}, error)) << error;
    if (n == 1) return;
    // The last process has one more argument; then processes 1 onwards join two into one, which
    // must not look the same.
    std::vector<std::string> args = {"-o", "tables", "KQvK"};
    if (me == n - 1) args.push_back("KRvK");
    EXPECT_FALSE(cluster::SameArguments(args, error));
    EXPECT_EQ(error, "process " + std::to_string(n - 1) +
                         " was started with other arguments than process 0");
    std::vector<std::string> joined = {"-o", "tables", "KQvK"};
    if (me >= 1) joined = {"-otables", "KQvK"};
    EXPECT_FALSE(cluster::SameArguments(joined, error));
    EXPECT_EQ(error, "process 1 was started with other arguments than process 0");
}

// A table of runs of wins, draws, losses and no positions, with capture outcomes that leave some
// positions a choice of states (runs shorter and longer than a block of the deal, so that the
// choice of one block depends on the next and on the one before); the same on every process.
tbgen::Table SyntheticTable(uint64_t positions, uint32_t seed, bool allDraws) {
    tbgen::Table t;
    t.value.resize(positions);
    t.captures.assign(tbgen::CaptureOutcomeBytes(positions), 0);
    const int16_t kinds[4] = {int16_t(tbgen::MateValue - 7), 0, int16_t(-(tbgen::MateValue - 4)),
                              tbgen::Illegal};
    uint32_t r = seed;
    auto next = [&r] { return r = r * 1103515245u + 12345u, r >> 8; };
    for (uint64_t x = 0; x < positions;) {
        const uint64_t run = 1 + next() % (next() % 4 == 0 ? 9000 : 300);
        const int16_t v = allDraws ? 0 : kinds[next() % 4];
        for (uint64_t i = 0; i < run && x < positions; ++i, ++x) {
            t.value[x] = v;
            if (!allDraws) tbgen::SetCaptureOutcome(t.captures.data(), x, int(next() % 7 % 4));
        }
    }
    return t;
}

// This process's share of a whole table, as the generation leaves it.
tbgen::TableShare ShareOf(const tbgen::Table &t) {
    tbgen::TableShare share;
    share.deal = Deal(t.value.size(), cluster::Rank(), cluster::Size());
    share.value.assign(share.deal.Own(), tbgen::Illegal);
    share.captures.assign(tbgen::CaptureOutcomeBytes(share.deal.Own()), 0);
    for (uint64_t l = 0; l < share.deal.Own(); ++l) {
        const uint64_t x = share.deal.Position(l);
        if (x == Deal::NoPosition) continue;
        share.value[l] = t.value[x];
        tbgen::SetCaptureOutcome(share.captures.data(), l,
                                 tbgen::CaptureOutcomeAt(t.captures.data(), x));
    }
    return share;
}

// The TripleBase file made from the processes' shares is the one of the whole table, whatever
// the number of blocks each process takes at once and whether the table ends inside a block.
TEST(SharedFiles, TripleFileOfTheSharesIsTheWholeTablesFile) {
    struct Case {
        uint64_t positions;
        uint32_t seed;
        bool allDraws;
        uint64_t blocksAtOnce;
    };
    const Case cases[] = {{13 * 4096 + 123, 1, false, 1}, {13 * 4096 + 123, 2, false, 3},
                          {40 * 4096, 3, false, 0},        {4096 - 5, 4, false, 1},
                          {9 * 4096 + 1, 5, true, 2}};
    for (const Case &c : cases) {
        const tbgen::Table whole = SyntheticTable(c.positions, c.seed, c.allDraws);
        const tbgen::TableShare share = ShareOf(whole);
        const TripleFile file = tbgen::SharedTripleFile(share, 2, c.blocksAtOnce);
        if (cluster::Rank() != 0) {
            EXPECT_TRUE(file.bytes.empty());
            continue;
        }
        const TripleFile expected = tbgen::TripleFileOf(whole, 2);
        EXPECT_EQ(file.singleValue, expected.singleValue) << c.seed;
        EXPECT_TRUE(file.bytes == expected.bytes) << "seed " << c.seed << ": " << file.bytes.size()
                                                  << " bytes, expected " << expected.bytes.size();
    }
}

// The values streamed to process 0 are the table's, in index order.
TEST(SharedFiles, StreamToLeaderGivesTheTableInOrder) {
    const tbgen::Table whole = SyntheticTable(70 * 4096 + 77, 9, false);
    std::vector<int16_t> got;
    tbgen::StreamToLeader(ShareOf(whole), [&](const int16_t *v, uint64_t n) {
        got.insert(got.end(), v, v + n);
    });
    if (cluster::Rank() == 0) EXPECT_TRUE(got == whole.value);
    else EXPECT_TRUE(got.empty());
}

// Prints only failed parts, with the process number, for the processes other than 0.
class FailurePrinter : public testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult &result) override {
        if (!result.failed()) return;
        std::fprintf(stderr, "process %d: %s:%d: %s\n", cluster::Rank(),
                     result.file_name() ? result.file_name() : "?", result.line_number(),
                     result.message());
    }
};

} // namespace

int main(int argc, char **argv) {
    std::string error;
    if (!cluster::Start(argc, argv, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (!cluster::StartedByMpirun()) {
        std::fprintf(stderr, "start this program under mpirun (scripts/mpirun-local)\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const bool die = std::strncmp(argv[i], "--die-on-rank=", 14) == 0;
        const bool abort = std::strncmp(argv[i], "--abort-on-rank=", 16) == 0;
        if (!die && !abort) continue;
        const int victim = std::atoi(std::strchr(argv[i], '=') + 1);
        if (cluster::Rank() == victim) {
            // Let the others reach the collective first.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (abort) cluster::Abort("process " + std::to_string(victim) + " gives up", 4);
            std::raise(SIGKILL);
        }
        cluster::Barrier();
        std::fprintf(stderr, "process %d passed the barrier of a dead process\n", cluster::Rank());
        cluster::Stop();
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    if (cluster::Rank() != 0) {
        testing::TestEventListeners &listeners = testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
        listeners.Append(new FailurePrinter);
    }
    const bool failed = RUN_ALL_TESTS() != 0;
    // Every process exits with the verdict of all.
    const bool anyFailed = cluster::AnyAll(failed);
    cluster::Stop();
    return anyFailed ? 1 : 0;
}
