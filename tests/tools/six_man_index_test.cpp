// Six-man tables in the generator's numbering, without making them: every sampled position of a
// table comes back to its own index, and every move and retraction the retrograde passes follow
// from it lands on a legal position of the partner table. A gap here stops a generation of
// hours with "a move leads outside the material's tables".
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "egdb/startup.h"
#include "tbgen/board.h"
#include "tbgen/tbgen.h"

namespace {

using namespace tbgen;

// The partner table's index of a board with Black to move; false when it has none.
bool PartnerIndex(const TableSet &set, int partner, const Board &b, bool pairs, uint64_t &index) {
    Board back;
    return RepresentativeIndex(set, partner, b, false, pairs ? b.pairs : 0, index) &&
           DecodeIndex(*set.tables[size_t(partner)], index, back);
}

TEST(SixManIndex, SampledPositionsTheirMovesAndRetractionsStayInTheTables) {
    InitDatabaseReaders();
    // With pawns (en passant among equal pawns, a promotion square), pawnless with four units,
    // and a blocked pair with two units.
    for (const char *text :
         {"KRPvKRP", "KPPvKPP", "KQPvKRN", "KPPPvKP", "KRRvKRR", "KQNvKRR", "ZQr", "ZPp"}) {
        Material m;
        std::string error;
        ASSERT_TRUE(ParseMaterial(text, m, error)) << text << ": " << error;
        ASSERT_EQ(MenOf(m), 6) << text;
        TableSet set;
        const std::vector<std::string> names = TableNames(m);
        for (const std::string &n : names)
            set.Add(n);
        std::mt19937_64 random(6);
        for (int k = 0; k < int(names.size()); ++k) {
            const Table &t = *set.tables[size_t(k)];
            const int partner = names.size() == 1 ? 0 : 1 - k;
            int legal = 0, moves = 0, retractions = 0;
            for (int tries = 0; tries < 400000 && legal < 300; ++tries) {
                const uint64_t x = random() % t.shape.positions;
                Board b;
                if (!DecodeIndex(t, x, b)) continue;
                ++legal;
                uint64_t own;
                ASSERT_TRUE(RepresentativeIndex(set, k, b, true, m.pairs ? b.pairs : 0, own))
                    << text << " " << t.name << " " << x;
                // Pawnless boards with both kings on the long diagonal have two images; the
                // lower one holds the value.
                if (t.shape.pawns) {
                    ASSERT_EQ(own, x) << text << " " << t.name;
                } else {
                    ASSERT_LE(own, x) << text << " " << t.name;
                }

                GenMove list[256];
                const int n = WhiteMoves(b, NoSquare, list);
                for (int i = 0; i < n; ++i) {
                    if (list[i].capture || list[i].promotion) continue;
                    Board after;
                    PlayWhite(b, list[i], after);
                    if (InCheck(after, 0)) continue;
                    uint64_t index;
                    ASSERT_TRUE(PartnerIndex(set, partner, after, m.pairs, index))
                        << text << " " << t.name << " " << x << " move " << int(list[i].from) << "-"
                        << int(list[i].to);
                    ++moves;
                }
                const int u = BlackUnmoves(b, list);
                for (int i = 0; i < u; ++i) {
                    Board before;
                    UndoBlack(b, list[i], before);
                    if (InCheck(before, 0)) continue;
                    uint64_t index;
                    ASSERT_TRUE(PartnerIndex(set, partner, before, m.pairs, index))
                        << text << " " << t.name << " " << x << " retraction " << int(list[i].from)
                        << "-" << int(list[i].to);
                    ++retractions;
                }
            }
            EXPECT_EQ(legal, 300) << text << " " << t.name;
            EXPECT_GT(moves, 1000) << text << " " << t.name;
            EXPECT_GT(retractions, 1000) << text << " " << t.name;
        }
    }
}

} // namespace
