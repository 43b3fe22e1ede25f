#include "eval/pawns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "board/tables.h"
#include "eval/shelter.h"
#include "support/test_position.h"
#include "support/fen_text.h"

namespace {

constexpr const char *StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

class PawnsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        InitEngine();
        BuildShelterTable();
        AllocatePawnHash(2);
    }
    void SetUp() override {
        pawnsWeighting = 1024;
        ClearPawnHash();
    }
    void TearDown() override {
        pawnsWeighting = 1024;
        ClearPawnHash();
    }
};

// The position with ranks flipped and colours, side to move and castling rights exchanged.
std::string MirrorFen(const std::string &fen) {
    std::istringstream in(fen);
    std::string board, side, castling, ep, rest;
    in >> board >> side >> castling >> ep;
    std::getline(in, rest);
    std::vector<std::string> ranks;
    std::stringstream rankStream(board);
    for (std::string rank; std::getline(rankStream, rank, '/');) ranks.push_back(rank);
    std::reverse(ranks.begin(), ranks.end());
    std::string mirrored;
    for (const std::string &rank : ranks) {
        if (!mirrored.empty()) mirrored += '/';
        for (char c : rank)
            mirrored += std::isupper(c) ? char(std::tolower(c)) : char(std::toupper(c));
    }
    std::string rights;
    for (char c : std::string("KQkq"))
        if (castling.find(std::isupper(c) ? char(std::tolower(c)) : char(std::toupper(c))) !=
            std::string::npos)
            rights += c;
    if (rights.empty()) rights = "-";
    if (ep != "-") ep[1] = ep[1] == '3' ? '6' : '3';
    return mirrored + " " + (side == "w" ? "b" : "w") + " " + rights + " " + ep + rest;
}

std::pair<int, int> Unpacked(PackedScore v) { return {OpeningOf(v), EndgameOf(v)}; }

PawnEntry Evaluate(const std::string &fen) {
    TestPosition t(fen);
    EXPECT_TRUE(positionValid) << fen;
    PawnEntry entry;
    EvaluatePawns(t.pos, entry);
    return entry;
}

// Hand-computed entries. The comment of each case names what it exercises.
struct EntryCase {
    const char *fen;
    int opening, endgame; // pawnScore
    int whiteShelter, blackShelter;
    int whiteFiles, blackFiles, pawnlessFiles;
    int whiteLight, whiteDark, blackLight, blackDark;
    int whitePassed, blackPassed, whiteDraw, blackDraw;
};

const EntryCase EntryCases[] = {
    // Everything cancels; each king's shelter is the full-row replacement, 10.
    {StartFen, 0, 0, 10, 10, 8, 8, 0, 6, 6, 6, 6, 0, 0, 0, 0},
    // Lone a2 pawn: passed without bonus at rank index 1, isolated on an open file, one island.
    {"4k3/8/8/8/8/8/P7/4K3 w - - 0 1", -15, -23, 144, 144, 1, 0, 7, 1, 0, 0, 0, 0x01, 0, 25, 36},
    // Doubled isolated d3/d4: the front pawn takes the open-file penalties and is passed; the
    // rear pawn's file is closed by its own front pawn.
    {"4k3/8/8/8/3P4/3P4/8/4K3 w - - 0 1", -24, -53, 124, 144, 1, 0, 7, 3, 5, 0, 0, 0x08, 0, 25,
     36},
    // Backward d3 on an open file, protected-by-nothing passer c4 with king terms, isolated
    // black candidate e5.
    {"6k1/8/8/4p3/2P5/3P4/8/6K1 w - - 0 1", 10, 40, 148, 148, 2, 1, 5, 6, 0, 0, 5, 0x04, 0, 16,
     25},
    // Connected and protected passers d5/e6, outside passer h5, black king on a loose pawn.
    {"8/8/p3P3/3P3P/6k1/8/8/K7 w - - 0 1", 114, 119, 145, 158, 3, 1, 4, 9, 0, 1, 0, 0x98, 0x01, 9,
     25},
    // Hole a2-c2, doubled c-pawns, passers by defender count on d5 and e6, castling rights on
    // each side that do not undercut the king's own shelter.
    {"r3k3/5p2/4p3/3P4/2P5/8/P1P5/4K2R w Kq - 0 1", 20, -19, 124, 84, 3, 2, 3, 11, 0, 5, 0, 0x0D,
     0x30, 9, 16},
    // Three connected passers: d6, scanned last, is connected to both c5 and e5; the hole
    // between c5 and e5 is covered by d6.
    {"4k3/8/3P4/2P1P3/8/8/8/4K3 w - - 0 1", 129, 44, 139, 194, 3, 0, 5, 0, 11, 0, 0, 0x1C, 0, 9,
     36},
    // Hole c4-a4 with the b-pawn only behind; backward d2 and h2 whose stop squares are two and
    // three squares ahead; isolated candidate e5.
    {"4k3/8/6p1/4p1P1/P1P5/8/1P1P3P/4K3 w - - 0 1", 14, 41, 110, 119, 6, 2, 1, 4, 8, 4, 5, 0x07, 0,
     0, 20},
    // Blocked pawns counted twice by square colour, backward pawns on closed files, a storming
    // pawn stopped by the shelter pawn counting half.
    {"6k1/8/8/4p2p/4P1p1/6P1/5P1P/6K1 w - - 0 1", -5, 2, 40, 103, 4, 3, 4, 10, 7, 5, 10, 0, 0, 10,
     18},
};

TEST_F(PawnsTest, HandComputedEntries) {
    for (const EntryCase &c : EntryCases) {
        SCOPED_TRACE(c.fen);
        const PawnEntry e = Evaluate(c.fen);
        EXPECT_EQ(Unpacked(e.pawnScore), std::make_pair(c.opening, c.endgame));
        EXPECT_EQ(e.whiteShelter, Pack(c.whiteShelter, 0));
        EXPECT_EQ(e.blackShelter, Pack(c.blackShelter, 0));
        EXPECT_EQ(e.whitePawnFiles, c.whiteFiles);
        EXPECT_EQ(e.blackPawnFiles, c.blackFiles);
        EXPECT_EQ(e.pawnlessFiles, c.pawnlessFiles);
        EXPECT_EQ(e.whiteLightPawns, c.whiteLight);
        EXPECT_EQ(e.whiteDarkPawns, c.whiteDark);
        EXPECT_EQ(e.blackLightPawns, c.blackLight);
        EXPECT_EQ(e.blackDarkPawns, c.blackDark);
        EXPECT_EQ(e.whitePassedFiles, c.whitePassed);
        EXPECT_EQ(e.blackPassedFiles, c.blackPassed);
        EXPECT_EQ(e.whiteDrawWeight, c.whiteDraw);
        EXPECT_EQ(e.blackDrawWeight, c.blackDraw);
    }
}

TEST_F(PawnsTest, ColourMirrorNegatesScoreAndSwapsSides) {
    std::vector<std::string> fens;
    for (const EntryCase &c : EntryCases) fens.push_back(c.fen);
    fens.push_back("r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R2QK2R w KQ - 0 8");
    fens.push_back("8/1p3k2/p1p5/P1P1p3/4P3/1P3K2/8/8 w - - 0 1");
    fens.push_back("2kr3r/ppp2ppp/8/3P4/1P6/P4P2/5P1P/R3K2R b KQ - 0 1");
    fens.push_back("4k3/pp4pp/8/2P1P3/3P4/8/6PP/4K3 w - - 0 1");
    fens.push_back("1k6/1p4p1/pPp2pPp/2P2P2/8/4K3/8/8 b - - 0 1");
    fens.push_back("r3k2r/p1p2p1p/1p1p2p1/8/3PP3/2P2PP1/PP5P/R3K2R w KQkq - 0 1");
    for (const std::string &fen : fens) {
        const std::string mirror = MirrorFen(fen);
        SCOPED_TRACE(fen + "  <->  " + mirror);
        const PawnEntry a = Evaluate(fen), b = Evaluate(mirror);
        EXPECT_EQ(Unpacked(b.pawnScore), Unpacked(-a.pawnScore));
        EXPECT_EQ(b.whiteShelter, a.blackShelter);
        EXPECT_EQ(b.blackShelter, a.whiteShelter);
        EXPECT_EQ(b.whitePawnFiles, a.blackPawnFiles);
        EXPECT_EQ(b.blackPawnFiles, a.whitePawnFiles);
        EXPECT_EQ(b.pawnlessFiles, a.pawnlessFiles);
        // Flipping the ranks changes every square's colour.
        EXPECT_EQ(b.whiteLightPawns, a.blackDarkPawns);
        EXPECT_EQ(b.whiteDarkPawns, a.blackLightPawns);
        EXPECT_EQ(b.blackLightPawns, a.whiteDarkPawns);
        EXPECT_EQ(b.blackDarkPawns, a.whiteLightPawns);
        EXPECT_EQ(b.whitePassedFiles, a.blackPassedFiles);
        EXPECT_EQ(b.blackPassedFiles, a.whitePassedFiles);
        EXPECT_EQ(b.whiteDrawWeight, a.blackDrawWeight);
        EXPECT_EQ(b.blackDrawWeight, a.whiteDrawWeight);
    }
}

TEST_F(PawnsTest, CastlingRightsOfferCheaperShelter) {
    struct Case {
        const char *fen;
        int whiteShelter, blackShelter;
    };
    // Kings at home: e1 139, g1 123, c1 61; e8 114, g8 35, c8 131; a right adds 5 to its square.
    const Case cases[] = {
        {"r3k2r/5ppp/8/8/8/8/PPP5/R3K2R w KQkq - 0 1", 66, 40},
        {"r3k2r/5ppp/8/8/8/8/PPP5/R3K2R w Kq - 0 1", 128, 114},
        {"r3k2r/5ppp/8/8/8/8/PPP5/R3K2R w Qk - 0 1", 66, 40},
        {"r3k2r/5ppp/8/8/8/8/PPP5/R3K2R w Kk - 0 1", 128, 40},
        {"r3k2r/5ppp/8/8/8/8/PPP5/R3K2R w - - 0 1", 139, 114},
        // The colour mirror: black's long right is the one that helps.
        {"r3k2r/ppp5/8/8/8/8/5PPP/R3K2R w Kq - 0 1", 40, 66},
    };
    for (const Case &c : cases) {
        const PawnEntry e = Evaluate(c.fen);
        EXPECT_EQ(e.whiteShelter, Pack(c.whiteShelter, 0)) << c.fen;
        EXPECT_EQ(e.blackShelter, Pack(c.blackShelter, 0)) << c.fen;
    }
}

TEST_F(PawnsTest, KingShelterValues) {
    struct Case {
        const char *fen;
        Color side;
        Square king;
        int penalty;
    };
    const Case cases[] = {
        {StartFen, White, 4, 10},
        {StartFen, White, 6, 10},
        {StartFen, White, 2, 10},
        {StartFen, Black, 60, 10},
        // Own pawns h2 f2 g3 against g4 h5: the g4 storm is halved, g3 costs 15.
        {"6k1/8/8/4p2p/4P1p1/6P1/5P1P/6K1 w - - 0 1", White, 6, 40},
        // From g2 the zone starts on the second rank; e4 stands on the diagonal ray.
        {"6k1/8/8/4p2p/4P1p1/6P1/5P1P/6K1 w - - 0 1", White, 14, 44},
        // f1: g-file outer, e-file inner; two halved storms (15 -> 7, 10 -> 5).
        {"6k1/8/8/4p2p/4P1p1/6P1/5P1P/6K1 w - - 0 1", White, 5, 53},
        {"6k1/8/8/4p2p/4P1p1/6P1/5P1P/6K1 w - - 0 1", Black, 62, 103},
        // Black on c8: its e6 pawn lies on the diagonal ray toward the h-file.
        {"r3k3/5p2/4p3/3P4/2P5/8/P1P5/4K2R w Kq - 0 1", Black, 58, 152},
        {"r3k3/5p2/4p3/3P4/2P5/8/P1P5/4K2R w Kq - 0 1", White, 6, 138},
        {"r3k3/5p2/4p3/3P4/2P5/8/P1P5/4K2R w Kq - 0 1", Black, 60, 84},
    };
    for (const Case &c : cases) {
        TestPosition t(c.fen);
        EXPECT_EQ(KingShelter(t.pos, c.side, c.king), c.penalty)
            << c.fen << " side " << c.side << " king " << c.king;
    }
}

TEST_F(PawnsTest, ShelterRecords) {
    for (int k = 0; k < 8; k++) {
        const ShelterRecord &r = ShelterTable[k];
        EXPECT_EQ(r.fullSum, 0) << k;
        EXPECT_EQ(r.fullReplace, 10) << k;
        EXPECT_EQ(r.ownCentre[0], 55) << k;
        EXPECT_EQ(r.stormCentre[2], 50) << k;
    }
    struct Files {
        int king, outer, centre, inner;
    };
    const Files files[] = {{0, 0, 1, 2}, {1, 0, 1, 2}, {3, 2, 3, 4},
                           {4, 5, 4, 3}, {6, 7, 6, 5}, {7, 7, 6, 5}};
    for (const Files &f : files) {
        EXPECT_EQ(ShelterTable[f.king].outerFile, FileMask[f.outer]) << f.king;
        EXPECT_EQ(ShelterTable[f.king].centreFile, FileMask[f.centre]) << f.king;
        EXPECT_EQ(ShelterTable[f.king].innerFile, FileMask[f.inner]) << f.king;
    }
    EXPECT_EQ(ShelterTable[0].diagonal[0], 10);
    EXPECT_EQ(ShelterTable[7].diagonal[0], 10);
    EXPECT_EQ(ShelterTable[6].diagonal[5], 7);
    EXPECT_EQ(ShelterTable[3].diagonal[2], 1);
    EXPECT_EQ(std::memcmp(ShelterTable[3].diagonal, ShelterTable[4].diagonal, 8), 0);

    // c1 toward the h-file; g1 toward the a-file; d4 has a ray up and a ray down.
    EXPECT_EQ(ShelterRays[2], Bit(11) | Bit(20) | Bit(29) | Bit(38) | Bit(47));
    EXPECT_EQ(ShelterRays[6], Bit(13) | Bit(20) | Bit(27) | Bit(34) | Bit(41) | Bit(48));
    EXPECT_EQ(ShelterRays[27], Bit(36) | Bit(45) | Bit(54) | Bit(63) | Bit(20) | Bit(13) | Bit(6));
}

TEST_F(PawnsTest, WeightingScalesPawnScoreOnly) {
    struct Case {
        const char *fen;
        int weighting, opening, endgame, whiteShelter;
    };
    const Case cases[] = {
        {"8/8/p3P3/3P3P/6k1/8/8/K7 w - - 0 1", 2048, 228, 238, 145},
        // Halving rounds toward minus infinity.
        {"4k3/8/8/8/8/8/P7/4K3 w - - 0 1", 512, -8, -12, 144},
        {"4k3/8/8/8/8/8/P7/4K3 w - - 0 1", 0, 0, 0, 144},
    };
    for (const Case &c : cases) {
        pawnsWeighting = c.weighting;
        const PawnEntry e = Evaluate(c.fen);
        EXPECT_EQ(Unpacked(e.pawnScore), std::make_pair(c.opening, c.endgame)) << c.fen;
        EXPECT_EQ(e.whiteShelter, Pack(c.whiteShelter, 0)) << c.fen;
    }
}

TEST_F(PawnsTest, ProbeStoresHitsAndRecomputesAfterClear) {
    TestPosition t("8/8/p3P3/3P3P/6k1/8/8/K7 w - - 0 1");
    const uint64_t key = t.pos.state->pawnKey;
    PawnEntry first, second;
    ClearPawnHash();  // set-up has evaluated the position already
    EXPECT_FALSE(ProbePawnHash(t.pos, first));
    EXPECT_EQ(first.lockWord0, uint32_t(key));
    EXPECT_EQ(first.lockWord1, uint32_t(key >> 32));
    EXPECT_TRUE(ProbePawnHash(t.pos, second));
    EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);

    // A stored entry keeps the weighting it was computed with until the table is cleared.
    pawnsWeighting = 2048;
    EXPECT_TRUE(ProbePawnHash(t.pos, second));
    EXPECT_EQ(second.pawnScore, first.pawnScore);
    ClearPawnHash();
    EXPECT_FALSE(ProbePawnHash(t.pos, second));
    EXPECT_EQ(Unpacked(second.pawnScore), std::make_pair(228, 238));
    EXPECT_TRUE(ProbePawnHash(t.pos, second));
    EXPECT_EQ(Unpacked(second.pawnScore), std::make_pair(228, 238));

    // An entry stored from outside the pawn evaluation is what the next probe returns.
    PawnEntry custom = second;
    custom.pawnScore = Pack(7, -3);
    StorePawnEntry(key, custom);
    EXPECT_TRUE(ProbePawnHash(t.pos, second));
    EXPECT_EQ(second.pawnScore, Pack(7, -3));
    EXPECT_EQ(second.whiteShelter, custom.whiteShelter);
}

TEST_F(PawnsTest, ProbeRejectsSlotWithAnyWordChanged) {
    TestPosition t("r3k3/5p2/4p3/3P4/2P5/8/P1P5/4K2R w Kq - 0 1");
    PawnEntry reference, probed;
    EvaluatePawns(t.pos, reference);
    PawnSlot &slot = PawnHash[uint32_t(t.pos.state->pawnKey) & (pawnHashEntries - 1)];
    for (int word = 0; word < 8; word++) {
        EvaluatePawns(t.pos, probed);
        // What another thread's store in the middle of our copy would leave.
        slot.word[word].fetch_xor(0x00010000u, std::memory_order_relaxed);
        EXPECT_FALSE(ProbePawnHash(t.pos, probed)) << "word " << word;
        EXPECT_EQ(std::memcmp(&probed, &reference, sizeof probed), 0) << "word " << word;
        EXPECT_TRUE(ProbePawnHash(t.pos, probed)) << "word " << word;
    }
}

TEST_F(PawnsTest, AllocationRoundsDownToPowerOfTwo) {
    struct Case {
        int requested, megabytes;
    };
    const Case cases[] = {{3, 2}, {2, 2}, {1, 1}, {0, 1}, {7, 4}, {16, 16}};
    for (const Case &c : cases) {
        EXPECT_EQ(AllocatePawnHash(c.requested), c.megabytes) << c.requested;
        EXPECT_EQ(pawnHashEntries, uint32_t(c.megabytes) * 32768) << c.requested;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(PawnHash) % 64, 0u) << c.requested;
        EXPECT_EQ(PawnHash[pawnHashEntries - 1].word[7].load(), 0u) << c.requested;
    }
    EXPECT_EQ(AllocatePawnHash(2), 2);
}

// White king e1, black king e8, a white pawn on w and a black pawn on b; white to move.
std::string KingsAndPawnsFen(Square w, Square b) {
    char board[64] = {};
    board[w] = 'P';
    board[b] = 'p';
    board[4] = 'K';
    board[60] = 'k';
    std::string text = PlacementText(board);
    return text + " w - - 0 1";
}

// Two threads keep probing two pawn structures that share a slot, so each keeps overwriting
// the other's entry; every probe must still return its own position's entry.
TEST_F(PawnsTest, ConcurrentProbesOfOneSlotStayConsistent) {
    std::unique_ptr<TestPosition> pair[2];
    {
        TestPosition t;
        std::unordered_map<uint32_t, std::string> bySlot;
        for (Square w = 8; w < 56 && !pair[1]; w++) {
            if (w == 51 || w == 53) continue; // would attack the black king on e8
            for (Square b = 8; b < 56; b++) {
                if (b == w) continue;
                const std::string text = KingsAndPawnsFen(w, b);
                ASSERT_TRUE(t.Set(text)) << text;
                const uint32_t slot = uint32_t(t.pos.state->pawnKey) & (pawnHashEntries - 1);
                auto found = bySlot.find(slot);
                if (found == bySlot.end()) {
                    bySlot.emplace(slot, text);
                    continue;
                }
                pair[0] = std::make_unique<TestPosition>(found->second);
                pair[1] = std::make_unique<TestPosition>(text);
                break;
            }
        }
    }
    ASSERT_TRUE(pair[1]) << "no two structures share a slot";
    ASSERT_NE(pair[0]->pos.state->pawnKey, pair[1]->pos.state->pawnKey);

    PawnEntry reference[2];
    for (int i = 0; i < 2; i++) EvaluatePawns(pair[i]->pos, reference[i]);
    std::atomic<int> wrong{0};
    auto run = [&](int i) {
        PawnEntry e;
        for (int n = 0; n < 100000; n++) {
            ProbePawnHash(pair[i]->pos, e);
            if (std::memcmp(&e, &reference[i], sizeof e)) wrong++;
        }
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
