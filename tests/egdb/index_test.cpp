#include "egdb/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "egdb/total_files.h"
#include "support/test_position.h"
#include "total_table.h"

namespace {

// A table registered as number 0, with its shape.
struct OneTable {
    DbRegistry registry;
    TableShape shapes[1];
    explicit OneTable(const char *name) {
        ClearRegistry(registry);
        EXPECT_TRUE(TableShapeFromName(name, IndexFamily::Triple, shapes[0])) << name;
        RegisterTable(registry, 0, shapes[0]);
    }
};

bool Lookup(const OneTable &t, const Position &pos, Bitboard pairs, uint64_t &index) {
    Signature sig;
    int table = -1;
    return BuildSignature(pos, pairs, sig) && SignatureToTable(t.registry, t.shapes, sig, table, index) &&
           table == 0;
}

TEST(DatabaseIndex, KingPairCountsAndInverseLists) {
    InitEngine();
    int pawnless = 0, pawn = 0;
    for (int k1 = 0; k1 < 64; ++k1)
        for (int k2 = 0; k2 < 64; ++k2) {
            if (PawnlessKings[k1][k2] >= 0) {
                ++pawnless;
                EXPECT_EQ(PawnlessKingSquares[PawnlessKings[k1][k2]][0], k1);
                EXPECT_EQ(PawnlessKingSquares[PawnlessKings[k1][k2]][1], k2);
            }
            if (PawnKings[k1][k2] >= 0) {
                ++pawn;
                EXPECT_EQ(PawnKingSquares[PawnKings[k1][k2]][0], k1);
                EXPECT_EQ(PawnKingSquares[PawnKings[k1][k2]][1], k2);
            }
        }
    EXPECT_EQ(pawnless, PawnlessKingPairs);
    EXPECT_EQ(pawn, PawnKingPairs);
    // Numbered by other king, then king to move, ascending.
    EXPECT_EQ(PawnlessKings[0][2], 0);   // a1, c1
    EXPECT_EQ(PawnKings[0][2], 0);
    EXPECT_EQ(PawnlessKings[0][8], -1);  // a2 has rank > file with the other king on a1
    EXPECT_EQ(PawnlessKings[0][1], -1);  // adjacent
    EXPECT_EQ(PawnKings[4][20], -1);     // e-file other king
}

TEST(DatabaseIndex, OrdersArePermutationsWithInverses) {
    InitEngine();
    struct Order { const uint8_t *list; int n; const uint8_t *inverse; int lo; };
    const Order orders[] = {{PieceOrder, 64, PieceOrderIndex, 0},
                            {BishopOrder, 64, BishopOrderIndex, 0},
                            {PawnOrderUp, 48, PawnOrderUpIndex, 8},
                            {PawnOrderDown, 48, PawnOrderDownIndex, 8},
                            {PairOrder, 40, PairOrderIndex, 8}};
    for (const Order &o : orders) {
        std::set<int> seen;
        for (int i = 0; i < o.n; ++i) {
            EXPECT_GE(o.list[i], o.lo);
            EXPECT_LT(o.list[i], o.lo + o.n);
            seen.insert(o.list[i]);
            EXPECT_EQ(o.inverse[o.list[i]], i);
        }
        EXPECT_EQ(int(seen.size()), o.n);
    }
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(IsDark(BishopOrder[i])) << i;
    EXPECT_EQ(PawnOrderDown[0], 48);   // a7
    EXPECT_EQ(PawnOrderDown[47], 15);  // h2
    EXPECT_EQ(PieceOrder[63], 36);     // e5
}

TEST(DatabaseIndex, TransformsFormTheSymmetryGroup) {
    InitEngine();
    // Every composition is one of the eight, each has an inverse, and all keep adjacency.
    for (int a = 0; a < 8; ++a) {
        int inverses = 0;
        for (int b = 0; b < 8; ++b) {
            int matches = 0;
            for (int c = 0; c < 8; ++c) {
                bool same = true;
                for (Square s = 0; s < 64; ++s)
                    same &= TransformSquare(TransformSquare(s, a), b) == TransformSquare(s, c);
                matches += same;
            }
            EXPECT_EQ(matches, 1) << a << " then " << b;
            bool identity = true;
            for (Square s = 0; s < 64; ++s) identity &= TransformSquare(TransformSquare(s, a), b) == s;
            inverses += identity;
        }
        EXPECT_EQ(inverses, 1);
    }
    EXPECT_EQ(TransformSquare(1, 4), 6);   // b1 -> g1
    EXPECT_EQ(TransformSquare(1, 2), 57);  // b1 -> b8
    EXPECT_EQ(TransformSquare(1, 1), 8);   // b1 -> a2
    // The chosen symmetry brings every king pair into the numbered set.
    for (Square k1 = 0; k1 < 64; ++k1)
        for (Square k2 = 0; k2 < 64; ++k2) {
            int df = FileOf(k1) - FileOf(k2), dr = RankOf(k1) - RankOf(k2);
            if (df * df <= 1 && dr * dr <= 1) continue;
            int t = SymmetryChoice[k1][k2];
            EXPECT_GE(PawnlessKings[TransformSquare(k1, t)][TransformSquare(k2, t)], 0);
        }
}

TEST(DatabaseIndex, NamesAndShapes) {
    InitEngine();
    char out[MaxUnits + 1];
    struct Case { const char *name; bool ok; const char *normal; };
    const Case cases[] = {{"Kwqbr", true, "Qr"}, {"kwrwpbr", true, "RPr"}, {"Qr", true, "Qr"},
                          {"Kwq", true, "Q"},   {"K", true, ""},  {"", false, ""},         {"Kxq", false, ""},
                          {"QRrnb", false, ""}};
    for (const Case &c : cases) {
        EXPECT_EQ(NormaliseTableName(c.name, out), c.ok) << c.name;
        if (c.ok) {
            EXPECT_STREQ(out, c.normal) << c.name;
        }
    }
    TableShape shape;
    ASSERT_TRUE(TableShapeFromName("Qr", IndexFamily::Triple, shape));
    EXPECT_EQ(shape.positions, 462ULL * 64 * 64);
    EXPECT_FALSE(shape.pawns);
    ASSERT_TRUE(TableShapeFromName("NNN", IndexFamily::Triple, shape));
    EXPECT_EQ(shape.radix[0], 41664u);  // binom(64, 3)
    EXPECT_EQ(shape.radix[1], 1u);
    ASSERT_TRUE(TableShapeFromName("RPP", IndexFamily::Triple, shape));
    EXPECT_EQ(shape.radix[1], 1128u);  // binom(48, 2)
    EXPECT_EQ(shape.positions, 1806ULL * 64 * 1128);
    ASSERT_TRUE(TableShapeFromName("Zp", IndexFamily::Triple, shape));
    EXPECT_TRUE(shape.pawns);
    EXPECT_EQ(shape.positions, 1806ULL * 40 * 48);
    EXPECT_FALSE(TableShapeFromName("Qx", IndexFamily::Triple, shape));
    ASSERT_TRUE(TableShapeFromName("", IndexFamily::Triple, shape)); // the bare kings
    EXPECT_EQ(shape.positions, 462u);
}

TEST(DatabaseIndex, RegistryEntriesPermuteBackToTheTableSlots) {
    InitEngine();
    // Triple tables are found under every order of their first three units, Total tables
    // under every order of all four.
    for (IndexFamily family : {IndexFamily::Triple, IndexFamily::Total}) {
        DbRegistry registry;
        ClearRegistry(registry);
        TableShape shape;
        ASSERT_TRUE(TableShapeFromName("QRnP", family, shape));
        const uint8_t *code = shape.code;
        RegisterTable(registry, 17, shape);
        int order[MaxUnits] = {0, 1, 2, 3}, keys = 0;
        do {
            const uint8_t key[MaxUnits] = {code[order[0]], code[order[1]], code[order[2]],
                                           code[order[3]]};
            const int32_t entry = registry.entry[RegistryKey(key)];
            const bool registered = family == IndexFamily::Total || order[3] == 3;
            ASSERT_EQ(entry >= 0, registered) << order[0] << order[1] << order[2] << order[3];
            if (!registered) continue;
            ++keys;
            EXPECT_EQ(entry & 0xFFFF, 17);
            for (int i = 0; i < MaxUnits; ++i)
                EXPECT_EQ(key[(entry >> (16 + 2 * i)) & 3], code[i]);
        } while (std::next_permutation(order, order + MaxUnits));
        EXPECT_EQ(keys, family == IndexFamily::Total ? 24 : 6);
        EXPECT_EQ(registry.entry[RegistryKey(code)] >> 16, 0xE4);
    }
}

// Every table shape of up to four units (identical units next to each other, as names list
// them) in both families: a sample of indices, each turned into its placement and the
// signature a reader builds for it, comes back through the frame as the same table and index.
TEST(DatabaseIndex, EveryShapeRoundTripsThroughTheFrame) {
    InitEngine();
    const std::string letters = "QRBNPZqrbnp";
    std::vector<std::string> names;
    std::function<void(const std::string &, size_t)> extend = [&](const std::string &name,
                                                                  size_t from) {
        if (!name.empty()) names.push_back(name);
        if (name.size() == size_t(MaxUnits)) return;
        for (size_t i = from; i < letters.size(); ++i)
            extend(name + letters[i], i);
    };
    extend("", 0);
    EXPECT_EQ(names.size(), 1364u);
    std::mt19937_64 random(5);
    uint64_t compared = 0;
    for (IndexFamily family : {IndexFamily::Triple, IndexFamily::Total}) {
        for (const std::string &name : names) {
            DbRegistry registry;
            ClearRegistry(registry);
            TableShape shape;
            ASSERT_TRUE(TableShapeFromName(name.c_str(), family, shape)) << name;
            RegisterTable(registry, 3, shape);
            const TableShape shapes[4] = {shape, shape, shape, shape};
            for (int k = 0; k < 48; ++k) {
                // The first and last indices, then random ones.
                const uint64_t index = k == 0   ? 0
                                       : k == 1 ? shape.positions - 1
                                                : random() % shape.positions;
                TablePlacement pl;
                IndexToPlacement(shape, index, pl);
                Signature sig;
                if (!PlacementSignature(shape.code, pl, sig)) continue;
                // A Triple table finds its fourth unit only when it comes last in square order.
                if (family == IndexFamily::Triple && sig.count == MaxUnits &&
                    sig.square[3] != pl.square[3])
                    continue;
                int table = -1;
                uint64_t back = ~0ULL;
                ASSERT_TRUE(SignatureToTable(registry, shapes, sig, table, back))
                    << name << " " << index;
                ASSERT_EQ(table, 3);
                ASSERT_EQ(back, index)
                    << name << (family == IndexFamily::Total ? " total" : " triple");
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 60000u);
}

TEST(DatabaseIndex, PairCandidatesAreFirstAndThirdOfEachChain) {
    TestPosition t("4k3/8/2ppp3/2PPP3/8/8/8/4K3 w - - 0 1");
    EXPECT_EQ(PairCandidates(t.pos), Bit(34) | Bit(36));  // c5 and e5, not d5
    TestPosition t2("4k3/8/p1ppppp1/P1PPPPP1/8/8/8/4K3 w - - 0 1");
    // a5 alone; c5 .. g5: c5 and e5 (first and third), not d5, f5, g5.
    EXPECT_EQ(PairCandidates(t2.pos), Bit(32) | Bit(34) | Bit(36));
    TestPosition t3("4k3/8/8/3p4/2P5/8/8/4K3 w - - 0 1");
    EXPECT_EQ(PairCandidates(t3.pos), 0u);
    Signature sig;
    // The c- and e-pairs as Z, the d-pawns as pawns, in square order.
    ASSERT_TRUE(BuildSignature(t.pos, Bit(34) | Bit(36), sig));
    ASSERT_EQ(sig.count, 4);
    const int codes[4] = {CodePair, CodePawn, CodePair, CodePawn | CodeOpponent};
    const int squares[4] = {34, 35, 36, 43};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sig.code[i], codes[i]);
        EXPECT_EQ(sig.square[i], squares[i]);
    }
    EXPECT_TRUE(sig.pawns);
    EXPECT_FALSE(BuildSignature(t.pos, Bit(34), sig));  // five units
    EXPECT_FALSE(BuildSignature(t.pos, 0, sig));        // six
}

// Every index of the table maps to a placement that, set up as a legal position with either
// colour to move, gives the index back.
void CheckRoundTrip(const char *name, int samples) {
    OneTable t(name);
    TestPosition holder;
    std::mt19937_64 random(12345);
    const TableShape &shape = t.shapes[0];
    uint64_t legal = 0;
    uint64_t count = samples ? uint64_t(samples) : shape.positions;
    for (uint64_t k = 0; k < count; ++k) {
        uint64_t index = samples ? random() % shape.positions : k;
        TablePlacement pl;
        IndexToPlacement(shape, index, pl);
        for (bool white : {true, false}) {
            Bitboard pairs;
            if (!SetPlacement(holder.pos, shape, pl, white, &pairs)) continue;
            ++legal;
            uint64_t back = ~0ULL;
            Signature sig;
            ASSERT_TRUE(BuildSignature(holder.pos, pairs, sig));
            // A fourth unit is found only when it comes last in square order.
            if (sig.count == 4 && (white ? sig.code[3] : FlipCode(sig.code[3])) != shape.code[3])
                continue;
            ASSERT_TRUE(Lookup(t, holder.pos, pairs, back)) << name << " " << index;
            ASSERT_EQ(back, index) << name << (white ? " white" : " black");
        }
    }
    EXPECT_GT(legal, count / 8) << name;
}

TEST(DatabaseIndex, RoundTripOverWholeSmallTables) {
    for (const char *name : {"Q", "b", "P", "p", "Z"}) CheckRoundTrip(name, 0);
}

TEST(DatabaseIndex, RoundTripOverRandomIndices) {
    for (const char *name : {"Qr", "NN", "Pp", "RPr", "BBB", "rPP", "ZN", "Zp", "ZZ", "NNNr", "QRbp"})
        CheckRoundTrip(name, 3000);
}

TEST(DatabaseIndex, ColourFlippedMirrorGivesTheSameIndex) {
    OneTable t("RPr");
    TestPosition a, b;
    std::mt19937_64 random(99);
    int tested = 0;
    for (int k = 0; k < 20000 && tested < 2000; ++k) {
        uint64_t index = random() % t.shapes[0].positions;
        TablePlacement pl;
        IndexToPlacement(t.shapes[0], index, pl);
        Bitboard pa, pb;
        if (!SetPlacement(a.pos, t.shapes[0], pl, true, &pa)) continue;
        // The same position with colours exchanged and the board flipped, set up from scratch.
        std::memset(b.pos.board, 0, 64);
        b.pos.state = b.pos.stateStack + 1;
        std::memset(b.pos.state, 0, sizeof *b.pos.state);
        for (Square s = 0; s < 64; ++s) {
            int piece = a.pos.board[s];
            if (!piece) continue;
            if ((piece & 7) == LightBishop || (piece & 7) == DarkBishop) piece ^= 1;  // square colour flips
            b.pos.board[s ^ 56] = uint8_t(piece ^ BlackBit);
        }
        b.pos.whiteToMove = 0;
        ASSERT_TRUE(SetupPosition(b.pos).ok);
        // A pair's white pawn on s stands, after the flip, on the square of its black pawn.
        pb = 0;
        for (Bitboard rest = pa; rest;) pb |= Bit((PopLsb(rest) + 8) ^ 56);
        uint64_t ia, ib;
        ASSERT_TRUE(Lookup(t, a.pos, pa, ia));
        ASSERT_TRUE(Lookup(t, b.pos, pb, ib));
        EXPECT_EQ(ia, ib);
        EXPECT_EQ(ia, index);
        ++tested;
    }
    EXPECT_GT(tested, 1000);
}

TEST(DatabaseIndex, PawnlessSymmetriesShareOneIndex) {
    // The eight images of a pawnless position give one index (the kings avoid the diagonals,
    // where two images of the same king pair exist).
    OneTable t("Rn");
    TestPosition p("8/8/8/2n5/8/1k6/8/3K2R1 w - - 0 1");
    uint64_t first;
    ASSERT_TRUE(Lookup(t, p.pos, 0, first));
    for (int tr = 1; tr < 8; ++tr) {
        TestPosition q;
        std::memset(q.pos.board, 0, 64);
        q.pos.state = q.pos.stateStack + 1;
        std::memset(q.pos.state, 0, sizeof *q.pos.state);
        for (Square s = 0; s < 64; ++s) q.pos.board[TransformSquare(s, tr)] = p.pos.board[s];
        q.pos.whiteToMove = 1;
        ASSERT_TRUE(SetupPosition(q.pos).ok);
        uint64_t index;
        ASSERT_TRUE(Lookup(t, q.pos, 0, index));
        EXPECT_EQ(index, first) << tr;
    }
}

}  // namespace
