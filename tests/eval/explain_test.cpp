// The eval command: exact text on the start position, and agreement of the explanation with the
// evaluation and with the colour-mirrored position on many positions.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "board/makemove.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "eval/evaluate.h"
#include "eval/explain.h"
#include "shell/benchmark.h"
#include "support/test_position.h"

namespace {

std::string EvalText(Position &pos) {
    ::testing::internal::CaptureStdout();
    EvalCommand(pos);
    return ::testing::internal::GetCapturedStdout();
}

bool HasLine(const std::string &text, const std::string &line) {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l == line) return true;
    return false;
}


}  // namespace

TEST(EvalCommand, StartPositionText) {
    TestPosition t("startpos");
    const std::string text = EvalText(t.pos);
    const char *expected[] = {
        "Material [index 419903]: QRRBBNNPPPPPPPPqrrbbnnpppppppp -> ",
        "values: 0:0:0:0 phase 32 -> 0",
        "weights 10:10 -> Value: 0",
        "Token: 128 Flags: 3",
        "wIslands -0:-3 ",
        "wPa2 -23:-7 ",
        "wPd2 2:-13 ",
        "DrawWeight white:0 black:0",
        "Distance 6-6 -> 0:0",
        "wK OO 5:0 OOO 5:0 ",
        "*** PAWNS *** (not with PST) 0:0",
        "wK shelter 10 g1:15 c1:15 ",
        "STATIC 0:0",
        "wBc1 -11:-2 guardK 2:1 mob 0:0 bad -9:-9 ",
        "wNb1 -42:-17 guardK 4:2 mob 12:16 ",
        "wKing 0|0 0 + shelter 10 = 10 ",
        "Final Evaluation 0",
    };
    for (const char *line : expected) EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    // Two inversions leave the position as it was.
    char before[128], after[128];
    WriteFen(t.pos, before);
    EvalText(t.pos);
    EXPECT_STREQ(WriteFen(t.pos, after), before);
}

TEST(EvalCommand, OutOfRangeMaterialIsShownAsSpecial) {
    TestPosition t("4k3/8/8/8/8/8/8/QQQ1K3 w - - 0 1");
    const std::string text = EvalText(t.pos);
    EXPECT_NE(text.find("Material Value: QQQ[special] 2925"), std::string::npos) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

TEST(EvalCommand, ExplanationAgreesWithEvaluationAndMirror) {
    std::vector<std::string> fens(std::begin(BenchmarkPositions), std::end(BenchmarkPositions));
    static const char *starts[] = {
        "startpos",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "4k3/1P4P1/8/3pP3/8/8/1p4p1/4K3 w - d6 0 1",
        "4k3/pp3ppp/8/8/8/8/PPP2PPP/4K3 w - - 0 1",
        "4k3/p5p1/8/2b5/8/5N2/P5PP/4K3 w - - 0 1",
        "8/8/4k3/8/8/2BNK3/8/8 w - - 0 1",
        "r3k3/8/8/8/8/8/3P4/4K2R w - - 0 1",
        "1n2k3/1PP5/8/8/8/8/5pp1/4K1N1 w - - 0 1",
    };
    std::mt19937 rng(99);
    for (int game = 0; fens.size() < 2100; game++) {
        TestPosition t(starts[game % 8]);
        for (int ply = 0, plies = int(rng() % 150); ply < plies; ply++) {
            Move list[MaxMoves];
            std::vector<Move> legal;
            for (Move *m = list, *end = GenPseudoLegalMoves(t.pos, list); m < end; m++)
                if (MakeLegalMove(t.pos, *m & MoveMask)) {
                    legal.push_back(*m & MoveMask);
                    UnmakeMove(t.pos, *m & MoveMask);
                }
            if (legal.empty()) break;
            MakeMove(t.pos, legal[rng() % legal.size()]);
        }
        char fen[128];
        fens.push_back(WriteFen(t.pos, fen));
    }
    for (const std::string &fen : fens) {
        TestPosition t;
        if (!t.Set(fen)) continue;
        ClearEvalCache();
        const std::string text = EvalText(t.pos);
        EXPECT_EQ(text.find("ERROR"), std::string::npos) << fen << "\n" << text;
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(EvalCommand, TermsShownForTellingPositions) {
    struct Case {
        const char *fen;
        const char *text;
    };
    const Case cases[] = {
        // A pawn with any piece ahead of it is blocked.
        {"4k3/8/8/4N3/4P3/8/8/4K3 w - - 0 1", "wP blocked e4 -3:-10 "},
        // A rook on an open file with the enemy king on it.
        {"4k3/8/8/8/8/8/8/K3R3 b - - 0 1", "open 23:16 king 15:0 "},
        // Bishop and knight against the bare king: driven toward a corner of the bishop's colour.
        {"8/8/8/8/8/8/3K4/k2NB3 w - - 0 1", "BNmate -> "},
        // Fifty-move scaling from 51 on.
        {"4k3/8/8/8/8/8/8/3QK3 w - - 100 1", "50move rule (14/64) -> "},
        // Wrong bishop and rook pawn.
        {"6k1/8/8/8/8/8/7P/1B2K3 w - - 0 1", "Value -> 0 due to no winning chances"},
    };
    for (const Case &c : cases) {
        TestPosition t;
        ASSERT_TRUE(t.Set(c.fen)) << c.fen;
        ClearEvalCache();
        const std::string text = EvalText(t.pos);
        EXPECT_NE(text.find(c.text), std::string::npos) << c.fen << "\n" << text;
        EXPECT_EQ(text.find("ERROR"), std::string::npos) << c.fen << "\n" << text;
    }
}

TEST(EvalCommand, BishopAndKnightMateDrivesToTheBishopsCorners) {
    // Light-square bishop: the a1 corner costs 140 against h1.
    auto finalValue = [](const char *fen) {
        TestPosition t;
        EXPECT_TRUE(t.Set(fen)) << fen;
        ClearEvalCache();
        EvalEvaluation(t.pos, -EvalFullWindow, EvalFullWindow, 0);
        return t.pos.whiteToMove ? t.pos.state->evalScore : -t.pos.state->evalScore;
    };
    const int a1 = finalValue("8/8/8/3NB3/8/8/8/k3K3 b - - 0 1");
    const int h1 = finalValue("8/8/8/3NB3/8/8/8/4K2k b - - 0 1");
    // The bishop on e5 is dark-squared: a1 and h8 are its corners, so h1 costs and a1 does not.
    EXPECT_GT(a1 - h1, 100);
}

TEST(PawnEnding, UnstoppableRunnerEarnsItsBonus) {
    // White to move, a runner on a6 (rank index 5) and no black pawn on black's ranks 5-6.
    auto eval = [](const char *fen) {
        TestPosition t;
        EXPECT_TRUE(t.Set(fen)) << fen;
        ClearEvalCache();
        EvalEvaluation(t.pos, -EvalFullWindow, EvalFullWindow, 0);
        return t.pos.state->evalScore;
    };
    const int runner = eval("7k/7p/P7/8/8/8/8/K7 w - - 0 1");
    // A black pawn on c2 (black's seventh rank) takes the bonus away, beyond its own worth.
    const int cancelled = eval("7k/7p/P7/8/8/8/2p5/K7 w - - 0 1");
    EXPECT_GT(runner - cancelled, 400);
}

// The mirror self-check compares evaluations made under the same fifty-move counter, also when
// the same placement was explained before under another one.
TEST(EvalCommand, MirrorCheckHoldsAtEveryFiftyMoveCount) {
    const std::string kiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - ";
    TestPosition t;
    for (const char *fifty : {"0", "90", "255", "0"}) {
        ASSERT_TRUE(t.Set(kiwipete + fifty + " 1"));
        const std::string text = EvalText(t.pos);
        EXPECT_EQ(text.find("ERROR"), std::string::npos) << fifty << "\n" << text;
        if (std::string(fifty) == "255") {
            EXPECT_TRUE(HasLine(text, "50move rule (14/64) -> 10")) << text;
        }
    }
}
