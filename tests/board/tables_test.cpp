// Attack tables, rotated occupancies and keys.
#include <gtest/gtest.h>

#include "board/tables.h"
#include "../support/test_position.h"

namespace {

// Squares count along the rank from a1 = 0, so e5 is 4 + 8 * 4 = 36. Nothing checks the name: it
// must be a letter a-h and a digit 1-8.
Square Sq(const char *name) { return (name[0] - 'a') + 8 * (name[1] - '1'); }

Bitboard Squares(std::initializer_list<const char *> names) {
    Bitboard b = 0;
    for (const char *n : names) b |= Bit(Sq(n));
    return b;
}

// Slider attacks computed by walking the board, for comparison with the table lookups.
Bitboard Walk(const Position &pos, Square s, const int (*dirs)[2], int count) {
    Bitboard attacks = 0;
    for (int i = 0; i < count; i++) {
        int f = FileOf(s) + dirs[i][0], r = RankOf(s) + dirs[i][1];
        for (; f >= 0 && f < 8 && r >= 0 && r < 8; f += dirs[i][0], r += dirs[i][1]) {
            // The square is added before the occupancy test, so the first blocker of either colour
            // counts as attacked and the squares behind it do not.
            attacks |= Bit(r * 8 + f);
            if (pos.occupied & Bit(r * 8 + f)) break;
        }
    }
    return attacks;
}

}  // namespace

TEST(Tables, RotationMapsAndLineTypes) {
    InitEngine();
    // Lines are numbered from the a1 corner and hold 1, 2, 3, ... squares: a4-d1 comes after 1 + 2
    // + 3 = 6 others, so d1, the last of its four, gets 9.
    EXPECT_EQ(AntiDiagonalMap[Sq("a1")], 0);
    EXPECT_EQ(AntiDiagonalMap[Sq("d1")], 9);
    EXPECT_EQ(AntiDiagonalMap[Sq("f1")], 20);
    EXPECT_EQ(AntiDiagonalMap[Sq("h1")], 35);
    EXPECT_EQ(AntiDiagonalMap[Sq("h8")], 63);
    // This numbering starts at the h1 corner, and the first-rank square heads its line: d1 follows
    // lines of 1 + 2 + 3 + 4 = 10 squares.
    EXPECT_EQ(DiagonalMap[Sq("h1")], 0);
    EXPECT_EQ(DiagonalMap[Sq("f1")], 3);
    EXPECT_EQ(DiagonalMap[Sq("d1")], 10);
    EXPECT_EQ(DiagonalMap[Sq("a1")], 28);
    EXPECT_EQ(DiagonalMap[Sq("a8")], 63);
    EXPECT_EQ(FilesMap[Sq("a8")], 0);
    EXPECT_EQ(FilesMap[Sq("h1")], 63);
    EXPECT_EQ(LineType[Sq("e1") * 64 + Sq("a5")], LineAntiDiagonal);
    EXPECT_EQ(LineType[Sq("e1") * 64 + Sq("h4")], LineDiagonal);
    EXPECT_EQ(LineType[Sq("a1") * 64 + Sq("h1")], LineRank);
    EXPECT_EQ(LineType[Sq("a1") * 64 + Sq("a8")], LineFile);
    EXPECT_EQ(LineType[Sq("a1") * 64 + Sq("a1")], LineNone);
    EXPECT_EQ(LineType[Sq("a1") * 64 + Sq("b3")], LineNone);
}

TEST(Tables, SliderLookupsMatchABoardWalk) {
    static const int rookDirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    static const int bishopDirs[4][2] = {{1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
    TestPosition t("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
    TestPosition e("4k3/8/8/8/8/8/8/4K3 w - - 0 1");
    for (const Position *pos : {&t.pos, &e.pos}) {
        for (Square s = 0; s < 64; s++) {
            EXPECT_EQ(RookAttacksOf(*pos, s), Walk(*pos, s, rookDirs, 4)) << s;
            EXPECT_EQ(BishopAttacksOf(*pos, s), Walk(*pos, s, bishopDirs, 4)) << s;
        }
    }
    TestPosition r("4k3/8/8/8/8/8/8/R1N1K3 w - - 0 1");
    EXPECT_EQ(RankAttacksOf(r.pos, Sq("a1")), Squares({"b1", "c1"}));
    TestPosition d("7k/8/8/8/3p4/8/8/B6K w - - 0 1");
    // The other diagonal through a1 is that corner alone, so the union holds just the ray up to
    // and including the pawn on d4.
    EXPECT_EQ(DiagonalAttacksOf(d.pos, Sq("a1")) | AntiDiagonalAttacksOf(d.pos, Sq("a1")),
              Squares({"b2", "c3", "d4"}));
}

TEST(Tables, MasksAndKeys) {
    InitEngine();
    EXPECT_EQ(CastleKey[15], CastleKey[1] ^ CastleKey[2] ^ CastleKey[4] ^ CastleKey[8]);
    EXPECT_EQ(CastleKey[0], 0u);
    EXPECT_NE(SideKey, 0u);
    // Rook check from e8 on a king on e1: neither e2 nor the square behind is an escape.
    EXPECT_EQ(KingEvasionMask[Sq("e1") * 64 + Sq("e8")], Squares({"d1", "f1", "d2", "f2"}));
    // An adjacent checker may be taken.
    EXPECT_EQ(KingEvasionMask[Sq("e1") * 64 + Sq("e2")], Squares({"d1", "f1", "d2", "e2", "f2"}));
    // The checker's own square belongs to the mask, because taking it also ends the check. Against
    // a knight, as on f3 below, it is the only square left.
    EXPECT_EQ(InterposeMask[Sq("e1") * 64 + Sq("e5")], Squares({"e2", "e3", "e4", "e5"}));
    EXPECT_EQ(InterposeMask[Sq("e1") * 64 + Sq("f3")], Squares({"f3"}));
    EXPECT_EQ(WhitePassedSpan[Sq("a6")], Squares({"a7", "b7", "a8", "b8"}));
}
