// Perft totals against known values.
#include <gtest/gtest.h>

#include "board/perft.h"
#include "../support/test_position.h"

namespace {

struct PerftCase {
    const char *fen;
    std::vector<uint64_t> counts;  // depth 1, 2, ...
};

// Rows may stop at different depths, as the test takes the depth from the length of the list. The
// second test picks its position as perftCases[1], so a row inserted before that one changes what
// it runs on.
const PerftCase perftCases[] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", {20, 400, 8902, 197281, 4865609, 119060324}},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
     {48, 2039, 97862, 4085603, 193690690}},
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", {14, 191, 2812, 43238, 674624, 11030083}},
    {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
     {6, 264, 9467, 422333, 15833292}},
    {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", {44, 1486, 62379, 2103487, 89941194}},
    {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
     {46, 2079, 89890, 3894594, 164075551}},
    // The colour mirror of the fourth position.
    {"r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1",
     {6, 264, 9467, 422333}},
};

}  // namespace

TEST(Perft, KnownTotalsAtEveryDepth) {
    for (const PerftCase &c : perftCases) {
        TestPosition t;
        ASSERT_TRUE(t.Set(c.fen)) << c.fen;
        const int depth = int(c.counts.size());
        // One call to the full depth also fills the counters of the shallower depths, which are
        // read below without counting again. For the first row depth is 6, and PerftCounters[6] is
        // compared with counts[5].
        PerftCount(t.pos, depth);
        for (int d = 1; d <= depth; d++)
            EXPECT_EQ(PerftCounters[d], c.counts[d - 1]) << c.fen << " depth " << d;
    }
}

TEST(Perft, CountLeavesThePositionUnchanged) {
    TestPosition t(perftCases[1].fen);
    // A copy by value: the count may rewrite what t.pos.state points to, and a saved pointer would
    // only compare the state with itself.
    const PlyState before = *t.pos.state;
    const int index = StateIndex(t.pos);
    PerftCount(t.pos, 3);
    EXPECT_EQ(StateIndex(t.pos), index);
    EXPECT_EQ(t.pos.state->key, before.key);
    EXPECT_EQ(t.pos.state->materialIndex, before.materialIndex);
}
