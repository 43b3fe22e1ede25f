/*
 * Checks the material evaluation table from the outside: index decoding, phase interpolation, win
 * weights, the finished entries and the formula used for material that has no index. Expected
 * numbers are written out by hand, and two sweeps over the whole table compare it with its colour
 * mirror and with entries built singly. The options and the table are globals shared by the whole
 * program, so a changed option has an effect only after a rebuild, and the fixture restores the
 * defaults around each of its tests. Material is written as letter strings that leave the kings
 * out.
 */
#include "eval/material_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Piece letters of one side: Q, R, L (light-square bishop), D (dark-square bishop), N, P.
SideMaterial Side(const char *pieces) {
    // Value initialisation sets all counts to zero, so an empty string stands for a bare king.
    // Order does not matter and repeated letters add up: "RRP" gives two rooks and a pawn.
    SideMaterial s{};
    for (const char *c = pieces; *c; c++) {
        switch (*c) {
        case 'Q':
            s.queens++;
            break;
        case 'R':
            s.rooks++;
            break;
        case 'L':
            s.lightBishops++;
            break;
        case 'D':
            s.darkBishops++;
            break;
        case 'N':
            s.knights++;
            break;
        case 'P':
            s.pawns++;
            break;
        default:
            // A non-fatal failure: the test is marked as failed, the letter is not counted and the
            // rest of the string is still read.
            ADD_FAILURE() << "bad piece letter " << *c;
        }
    }
    return s;
}

// Uses EXPECT rather than ASSERT so that one wrong digit in a decoded index does not hide the
// other counts.
void ExpectSide(const SideMaterial &got, const SideMaterial &want, const char *what) {
    EXPECT_EQ(got.queens, want.queens) << what;
    EXPECT_EQ(got.rooks, want.rooks) << what;
    EXPECT_EQ(got.lightBishops, want.lightBishops) << what;
    EXPECT_EQ(got.darkBishops, want.darkBishops) << what;
    EXPECT_EQ(got.knights, want.knights) << what;
    EXPECT_EQ(got.pawns, want.pawns) << what;
}

// Index of the same material with the colours exchanged (bishops keep their square colour).
int SwapColours(int index) {
    // Decodes and then encodes again with the two sides' weights exchanged. For 5200 (a rook and
    // pawn against a rook) the rooks give 4 + 12 and the pawn moves from weight 5184 to 46656, so
    // the result is 46672. The weights must follow the index layout of the table, or the symmetry
    // test compares unrelated entries.
    const MaterialCounts c = DecodeMaterialIndex(index);
    const SideMaterial &w = c.side[White], &b = c.side[Black];
    return b.queens + 2 * w.queens + 4 * b.rooks + 12 * w.rooks + 36 * b.lightBishops +
           72 * b.darkBishops + 144 * w.lightBishops + 288 * w.darkBishops + 576 * b.knights +
           1728 * w.knights + 5184 * b.pawns + 46656 * w.pawns;
}

class MaterialTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The defaults have to be in place before the build, since the build reads the options. A
        // fatal failure here makes the framework skip the test body, so no test reads a table that
        // failed to build.
        SetMaterialDefaults();
        ASSERT_EQ(BuildMaterialTable(), 0);
    }
    // Later tests and other suites expect the default table.
    void TearDown() override {
        SetMaterialDefaults();
        BuildMaterialTable();
    }
};

// Needs no fixture, because decoding and phase are checked without reading the table.
TEST(MaterialDecode, IndexDigitsAndPhase) {
    struct Case {
        int index;
        const char *white, *black;
        int phase;
    };
    // Each index is a sum of piece counts times fixed weights. 109188 is 2 * 46656 for the black
    // pawns, 3 * 5184 for the white ones, 288 for the black dark-square bishop and 36 for the
    // white light-square one. The phases fit 6 for a queen, 3 for a rook and 1 for a minor piece,
    // with pawns adding nothing: a queen against two knights gives 8, the full set 32.
    const Case cases[] = {
        {0, "", "", 0},
        {419903, "QRRLDNNPPPPPPPP", "QRRLDNNPPPPPPPP", 32},
        {5200, "RP", "R", 6},
        {109188, "LPPP", "DPP", 2},
        {1872, "", "LN", 2},
        {3457, "Q", "NN", 8},
        {373247, "QRRLDNNPPPPPPPP", "QRRLDNNPPPPPPP", 32},
    };
    for (const Case &c : cases) {
        const MaterialCounts got = DecodeMaterialIndex(c.index);
        const std::string what = "index " + std::to_string(c.index);
        ExpectSide(got.side[White], Side(c.white), what.c_str());
        ExpectSide(got.side[Black], Side(c.black), what.c_str());
        EXPECT_EQ(MaterialPhase(got), c.phase) << what;
    }
}

TEST_F(MaterialTableTest, PhaseSumsAndInterpolation) {
    struct Case {
        const char *name;
        int index;
        int sums[4];
        int phase, interpolated;
    };
    // The expected results fit sums that belong to phases 0, 8, 24 and 32, with a straight line
    // between neighbours and the fraction dropped. KRR-KQ has phase 12, a quarter of the way from
    // 53 at 8 to 35 at 24: 48.5 becomes 48. At phase 8 or 32 the slot's own sum comes out
    // unchanged, as for KQ-KNN with 415.
    const Case cases[] = {
        {"KRP-KR", 5200, {125, 108, 86, 75}, 6, 112},
        {"KRR-KQ", 10, {22, 53, 35, 36}, 12, 48},
        {"KQ-KNN", 3457, {485, 415, 320, 250}, 8, 415},
        {"KRL-KNN", 3496, {305, 275, 210, 160}, 6, 282},
        {"KLD-K", 108, {780, 710, 645, 615}, 2, 762},
        {"KNN-KP", 47808, {540, 500, 465, 470}, 2, 530},
        {"initial minus black pawn", 373247, {135, 114, 86, 70}, 32, 70},
        {"initial minus black queen", 419901, {1150, 1025, 875, 800}, 26, 856},
    };
    for (const Case &c : cases) {
        const MaterialBalance b = ComputeMaterialBalance(DecodeMaterialIndex(c.index));
        for (int p = 0; p < 4; p++)
            EXPECT_EQ(b.phaseSums[p], c.sums[p]) << c.name << " phase slot " << p;
        EXPECT_EQ(b.phase, c.phase) << c.name;
        EXPECT_EQ(b.interpolated, c.interpolated) << c.name;
    }
}

TEST_F(MaterialTableTest, EntryValues) {
    struct Case {
        const char *name;
        int index;
        int value;
    };
    // These values include the win weight in tenths on top of the interpolated balance. KRP-KR
    // interpolates to 112 and has weight 8, so 89.6 is cut to 89; KRR-KQ has 48 with weight 1 and
    // keeps 4. Truncation toward zero makes the swapped pairs exact negatives at the default
    // weighting. KN-K and KNN-K come to 0 although one side is ahead in material.
    const Case cases[] = {
        {"initial position", 419903, 0},
        {"initial minus black pawn", 373247, 70},
        {"initial minus black queen", 419901, 856},
        {"KNP-K", 5760, 459},
        {"K-KNP", 48384, -459},
        {"KN-K", 576, 0},
        {"KNN-K", 1152, 0},
        {"K-KNN", 3456, 0},
        {"KNN-KP", 47808, 159},
        {"KP-KNN", 8640, -159},
        {"KRP-KR", 5200, 89},
        {"KR-KRP", 46672, -89},
        {"KLPPP-KDPP", 109188, 121},
        {"KLN-K", 612, 680},
        {"K-KLN", 1872, -680},
        {"KLD-K", 108, 762},
        {"KRR-KQ", 10, 4},
        {"KQ-KRR", 25, -4},
        {"KQ-KNN", 3457, 83},
        {"KNN-KQ", 1154, -83},
        {"KRL-KNN", 3496, 169},
        {"KP-K", 5184, 125},
        {"KP-KR", 5196, -471},
        {"KR-KP", 46660, 471},
        {"K8P-K", 41472, 1000},
        {"KPPP-KPP", 108864, 125},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MaterialTable[c.index].value, c.value) << c.name;
}

TEST_F(MaterialTableTest, TokensAndFlags) {
    struct Case {
        const char *name;
        int index;
        int token, flags;
    };
    // Both colours of a lone pawn against a bare king share the code 0x1C, yet KP-KR and KR-KP
    // differ in more than the side bits: 0x1D against 0x02. In KLN-K and K-KLN the low bits tell
    // the side, 0x82 against 0x81.
    const Case cases[] = {
        {"initial position", 419903, 128, 0x03},
        {"bare kings", 0, 192, 0x00},
        {"KP-K single pawn", 5184, 184, 0x1C},
        {"K-KP single pawn", 46656, 184, 0x1C},
        {"KP-KR single pawn, black rook ignored", 5196, 128, 0x1D},
        {"KR-KP", 46660, 128, 0x02},
        {"KP-KN", 6912, 128, 0x40},
        {"K8P-K", 41472, 128, 0x00},
        {"KPPP-KPP", 108864, 168, 0x00},
        {"KNP-K", 5760, 128, 0x20},
        {"K-KNP", 48384, 128, 0x40},
        {"KNN-K", 1152, 128, 0x02},
        {"KRP-KR", 5200, 98, 0x0B},
        {"KR-KRP", 46672, 98, 0x0B},
        {"KQPP-KQPPP", 150339, 115, 0x07},
        {"KNPPPP-KNP", 69696, 132, 0x74},
        {"KN5P-KNP", 74880, 133, 0x77},
        {"KLPP-KLPP", 103860, 124, 0x6C},
        {"KD-KD", 360, 120, 0x6C},
        {"KLPPP-KDPP", 109188, 60, 0x70},
        {"KD-KL", 216, 48, 0x70},
        {"KNP-KDP", 52704, 128, 0x78},
        {"KRL6P-KRDPP", 124756, 118, 0x03},
        {"KRL-KRL", 196, 128, 0x03},
        {"KLN-K", 612, 128, 0x82},
        {"K-KLN", 1872, 128, 0x81},
        {"KLN-KP", 47268, 128, 0x02},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MaterialTable[c.index].token, c.token) << c.name;
        EXPECT_EQ(MaterialTable[c.index].flags, c.flags) << c.name;
    }
}

// Exchanging the colours negates the value, keeps the token and exchanges the side flags. The
// single-pawn kind is the one deliberately one-sided code.
TEST_F(MaterialTableTest, ColourSwapSymmetry) {
    using namespace MaterialFlag;
    // Builds the flags the mirrored entry should have. Bits not named here are dropped from the
    // result, so a flag added to the table must be added here too, or entries that carry it will
    // be reported as mismatches.
    auto swapBits = [](int f) {
        int g = f & (endgameKind | bnMate);
        if (f & whitePieces) g |= blackPieces;
        if (f & blackPieces) g |= whitePieces;
        if (f & whiteSingleMinor) g |= blackSingleMinor;
        if (f & blackSingleMinor) g |= whiteSingleMinor;
        return g;
    };
    int failures = 0;
    // Covers the whole index range, so each pair is compared in both directions. The limit of ten
    // failures keeps a systematic error from flooding the output.
    for (int i = 0; i < MaterialTableSize && failures < 10; i++) {
        const MaterialEntry &a = MaterialTable[i];
        const MaterialEntry &b = MaterialTable[SwapColours(i)];
        int fa = swapBits(a.flags), fb = b.flags;
        // The kind is cleared on both sides as soon as one of them is the single-pawn kind. KP-KR
        // has that kind while its mirror KR-KP does not, so comparing the kind bits would fail
        // there; the other flags, the value and the token are still compared.
        if (EndgameKindOf(fa) == EndgameSinglePawn || EndgameKindOf(fb) == EndgameSinglePawn) {
            fa &= ~endgameKind;
            fb &= ~endgameKind;
        }
        if (a.value != -b.value || a.token != b.token || fa != fb) {
            ADD_FAILURE() << "index " << i << ": " << a.value << "/" << int(a.token) << "/"
                          << int(a.flags) << " against " << b.value << "/" << int(b.token) << "/"
                          << int(b.flags);
            failures++;
        }
    }
}

TEST(WinWeightRules, Rows) {
    struct Case {
        const char *strong, *other;
        int weight;
    };
    // The groups without pawns count a queen as four points, a rook as two and a minor piece as
    // one, for the stronger side only. From seven points on the difference in 3/5/9 units decides:
    // QRR against RRLN is 19 to 16 and gives 4, QRLN against RRLN is 20 to 16 and gives 7.
    const Case cases[] = {
        // The stronger side has two pawns or more.
        {"PP", "QRRLDNN", 10},
        // One pawn.
        {"NP", "", 10},
        {"NP", "L", 3},
        {"RP", "N", 7},
        {"NNP", "L", 3},
        {"NNP", "LP", 5},
        {"QP", "N", 10},
        {"RP", "R", 8},
        {"LDP", "R", 10},
        {"RP", "NN", 4},
        {"QP", "LN", 10},
        {"QP", "Q", 7},
        {"RNP", "LDN", 3},
        {"QP", "RR", 5},
        {"QRP", "Q", 10},
        // No pawn, up to three points.
        {"", "PPP", 10},
        {"N", "PPP", 0},
        {"NN", "", 0},
        {"NN", "P", 3},
        {"LN", "", 10},
        {"LD", "N", 8},
        {"R", "N", 2},
        {"R", "L", 1},
        {"LD", "R", 1},
        {"R", "QN", 10},
        {"LDN", "R", 7},
        {"LNN", "R", 2},
        {"LDN", "NN", 4},
        {"LDN", "LN", 2},
        {"RN", "R", 1},
        {"RL", "NN", 6},
        {"RN", "NN", 2},
        {"RL", "DN", 7},
        {"RL", "LN", 2},
        {"RN", "LDN", 2},
        {"RN", "", 10},
        // Four points.
        {"Q", "NN", 2},
        {"Q", "LN", 8},
        {"Q", "LD", 7},
        {"Q", "R", 7},
        {"Q", "RN", 1},
        {"Q", "N", 10},
        {"RR", "LN", 7},
        {"RR", "R", 10},
        {"RR", "Q", 1},
        {"LDNN", "RN", 4},
        {"LDNN", "LDN", 2},
        {"LDNN", "Q", 8},
        {"LDNN", "RR", 1},
        {"RLN", "RL", 3},
        {"RLN", "Q", 2},
        // Five points.
        {"QL", "RR", 7},
        {"QN", "RR", 3},
        {"QN", "Q", 2},
        {"QN", "QN", 1},
        {"QN", "RN", 10},
        {"RLDN", "Q", 9},
        {"RLDN", "LDNN", 1},
        {"RLDN", "QN", 2},
        {"RRN", "Q", 7},
        {"RRL", "Q", 8},
        {"RRN", "RRL", 1},
        // Six points.
        {"QR", "RLN", 6},
        {"QR", "Q", 10},
        {"QR", "QN", 1},
        {"QR", "QR", 1},
        {"QLN", "LDNN", 5},
        {"QLN", "RR", 10},
        {"QLN", "RLDN", 1},
        {"RLDNN", "QN", 9},
        {"RLDNN", "RRLN", 1},
        {"RLDNN", "QR", 4},
        {"RLDNN", "RR", 10},
        {"RRLN", "QN", 7},
        {"RRLN", "QLN", 1},
        // Seven points or more, by the difference of 3/5/9 units.
        {"QRN", "", 9},
        {"QRR", "QRL", 2},
        {"QRR", "RRLN", 4},
        {"QRLN", "RRLN", 7},
        {"QRLDNN", "QRRLDN", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WinWeight(Side(c.strong), Side(c.other)), c.weight)
            << c.strong << " against " << c.other;
}

// The shift rounds toward minus infinity, so the two colours differ by one after halving.
TEST_F(MaterialTableTest, WeightingHalvesValuesWithFloor) {
    // 1024 is the neutral weighting, so 512 halves. The value 89 of KRP-KR becomes 44, while -89
    // for the swapped colours becomes -45.
    MaterialOptions.materialWeighting = 512;
    ASSERT_EQ(BuildMaterialTable(), 0);
    EXPECT_EQ(MaterialTable[5200].value, 44);
    EXPECT_EQ(MaterialTable[46672].value, -45);
    EXPECT_EQ(MaterialTable[41472].value, 500);
    EXPECT_EQ(MaterialTable[419903].value, 0);
}

// Each side's pieces take that side's options, and the two bishop kinds their own ones.
TEST_F(MaterialTableTest, EntryFollowsItsSidesOptions) {
    MaterialOptions.blackPawn = 50;
    MaterialOptions.whiteLightBishop = 400;
    MaterialOptions.blackDarkBishop = 200;
    // Rebuilds just the six entries under test; the rest of the table still holds values made from
    // the default options until TearDown builds it again.
    for (int index : {46656, 5184, 10404, 10440, 93600, 93456})
        BuildMaterialEntry(index);
    EXPECT_EQ(MaterialTable[46656].value, -62);  // K-KP, 50 * 125 / 100 truncated
    EXPECT_EQ(MaterialTable[5184].value, 125);   // KP-K
    EXPECT_EQ(MaterialTable[10404].value, 710);  // KLPP-K
    EXPECT_EQ(MaterialTable[10440].value, 607);  // KDPP-K
    EXPECT_EQ(MaterialTable[93600].value, -357); // K-KDPP
    EXPECT_EQ(MaterialTable[93456].value, -483); // K-KLPP
}

// Sets the options only. The caller has to rebuild the table or an entry before reading values.
void SetMaximumOptions() {
    MaterialOptionSet &o = MaterialOptions;
    o.whitePawn = o.blackPawn = 200;
    o.whiteKnight = o.blackKnight = 500;
    o.whiteLightBishop = o.blackLightBishop = 500;
    o.whiteDarkBishop = o.blackDarkBishop = 500;
    o.whiteRook = o.blackRook = 700;
    o.whiteQueen = o.blackQueen = 1500;
    o.whiteBishopPair = o.blackBishopPair = 150;
    o.materialWeighting = 2048;
}

// The largest material sums must survive the four-field arithmetic.
TEST_F(MaterialTableTest, LargestValuesAtMaximumOptions) {
    SetMaximumOptions();
    ASSERT_EQ(BuildMaterialTable(), 0);
    // The weighting of 2048 doubles the value exactly, 2 * 6623, so no rounding occurs and the two
    // colours are exact negatives here.
    EXPECT_EQ(MaterialTable[42741].value, 13246);   // KQRRLDNN8P-K
    EXPECT_EQ(MaterialTable[377162].value, -13246); // K-KQRRLDNN8P
}

// Single entries and the whole-table build agree, also away from the defaults.
TEST_F(MaterialTableTest, SingleEntriesMatchTableBuild) {
    // The changed options differ between the colours and 777 is no power of two, so the comparison
    // also covers uneven piece values and rounding.
    SetMaximumOptions();
    MaterialOptions.whiteKnight = 333;
    MaterialOptions.blackLightBishop = 271;
    MaterialOptions.blackBishopPair = 7;
    MaterialOptions.materialWeighting = 777;
    ASSERT_EQ(BuildMaterialTable(), 0);
    // Static because an array of over four hundred thousand entries is too large for the stack.
    // The copy must be taken before the loop, which overwrites the table one entry at a time.
    static MaterialEntry built[MaterialTableSize];
    std::copy(MaterialTable, MaterialTable + MaterialTableSize, built);
    int failures = 0;
    for (int i = 0; i < MaterialTableSize && failures < 10; i++) {
        BuildMaterialEntry(i);
        const MaterialEntry &a = MaterialTable[i], &b = built[i];
        if (a.value != b.value || a.token != b.token || a.flags != b.flags) {
            ADD_FAILURE() << "index " << i;
            failures++;
        }
    }
}

TEST_F(MaterialTableTest, FallbackFormula) {
    struct Case {
        const char *white, *black;
        int full, half;
    };
    const Case cases[] = {
        {"QQ", "", 1950, 975},
        {"", "QQ", -1950, -975},
        {"QQRRLDNNPPPPPPP", "QRRLDNNPPPPPPPP", 875, 437},
        {"", "NNNLD", -1675, -838},
        {"LLD", "", 1025, 512},
        {"RRR", "P", 1400, 700},
    };
    for (const Case &c : cases) {
        // The boards are filled by piece type on consecutive squares, with no kings and no regard
        // for square colour, so a light-square bishop may stand on a dark square. The formula is
        // expected to go by the number of pieces on each board alone.
        uint64_t bb[16] = {};
        const SideMaterial sides[2] = {Side(c.white), Side(c.black)};
        Square next = 0;
        for (int colour = 0; colour < 2; colour++) {
            const SideMaterial &s = sides[colour];
            const int base = colour == White ? 0 : BlackBit;
            const int counts[][2] = {{Pawn, s.pawns},
                                     {Knight, s.knights},
                                     {LightBishop, s.lightBishops},
                                     {DarkBishop, s.darkBishops},
                                     {Rook, s.rooks},
                                     {Queen, s.queens}};
            for (const auto &pc : counts)
                for (int k = 0; k < pc[1]; k++)
                    bb[base + pc[0]] |= Bit(next++);
        }
        // The scaled value follows the weighting and the unscaled one must not. At 512 the total
        // -1675 is -837.5 and rounds down to -838, while 875 gives 437; the unscaled result stays
        // at the full value both times.
        MaterialOptions.materialWeighting = 1024;
        EXPECT_EQ(FallbackMaterialValue(bb), c.full) << c.white << " against " << c.black;
        EXPECT_EQ(FallbackMaterialUnscaled(bb), c.full) << c.white << " against " << c.black;
        MaterialOptions.materialWeighting = 512;
        EXPECT_EQ(FallbackMaterialValue(bb), c.half) << c.white << " against " << c.black;
        EXPECT_EQ(FallbackMaterialUnscaled(bb), c.full) << c.white << " against " << c.black;
    }
}

} // namespace
