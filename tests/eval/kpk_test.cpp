#include "eval/kpk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Squares are rank * 8 + file; the pawn's side is white and its pawn moves up.
struct KpkPosition {
    int whiteKing, blackKing, pawn;
    bool pawnSideToMove;
};

int Col(int s) { return s % 8; }
int Row(int s) { return s / 8; }
int Distance(int a, int b) {
    return std::max(std::abs(Col(a) - Col(b)), std::abs(Row(a) - Row(b)));
}
bool PawnHits(int pawn, int s) {
    return Row(s) == Row(pawn) + 1 && std::abs(Col(s) - Col(pawn)) == 1;
}

int Square(const char *name) { return (name[1] - '1') * 8 + (name[0] - 'a'); }

bool IsLegal(const KpkPosition &p) {
    if (Row(p.pawn) < 1 || Row(p.pawn) > 6) return false;
    if (p.pawn == p.whiteKing || p.pawn == p.blackKing || Distance(p.whiteKing, p.blackKing) < 2)
        return false;
    return !(p.pawnSideToMove && PawnHits(p.pawn, p.blackKing));
}

bool TableWins(const KpkPosition &p) {
    int side = p.pawnSideToMove ? KpkPawnSideToMove : KpkDefenderToMove;
    return (KpkTable[side][p.whiteKing * 64 + p.blackKing][Row(p.pawn) - 1] >> Col(p.pawn)) & 1;
}

std::string Describe(const KpkPosition &p) {
    auto name = [](int s) { return std::string{char('a' + Col(s)), char('1' + Row(s))}; };
    return "K" + name(p.whiteKing) + " P" + name(p.pawn) + " k" + name(p.blackKing) +
           (p.pawnSideToMove ? " pawn side to move" : " defender to move");
}

// Fills `to` with the king steps from a square and returns their number.
int KingDestinations(int from, int to[8]) {
    int n = 0;
    for (int dc = -1; dc <= 1; dc++)
        for (int dr = -1; dr <= 1; dr++) {
            int c = Col(from) + dc, r = Row(from) + dr;
            if ((dc != 0 || dr != 0) && c >= 0 && c < 8 && r >= 0 && r < 8) to[n++] = r * 8 + c;
        }
    return n;
}

// Depth-limited forward minimax: can the pawn's side force a promotion on a square the
// defending king cannot take within the given number of plies? Results are remembered as the
// smallest depth proven to win and the largest proven not to, so each position is searched
// for few depths. With enough plies this is the exact result.
struct Prover {
    std::vector<int8_t> winWithin = std::vector<int8_t>(2 * 64 * 64 * 64, 127);
    std::vector<int8_t> failWithin = std::vector<int8_t>(2 * 64 * 64 * 64, -1);

    static int Index(const KpkPosition &p) {
        return ((p.pawnSideToMove * 64 + p.whiteKing) * 64 + p.blackKing) * 64 + p.pawn;
    }

    bool Wins(const KpkPosition &p, int plies) {
        int index = Index(p);
        if (plies >= winWithin[index]) return true;
        if (plies <= failWithin[index]) return false;
        bool wins = p.pawnSideToMove ? PawnSideWins(p, plies) : DefenderLoses(p, plies);
        if (wins)
            winWithin[index] = int8_t(std::min<int>(winWithin[index], plies));
        else
            failWithin[index] = int8_t(std::max<int>(failWithin[index], plies));
        return wins;
    }

    bool PawnSideWins(const KpkPosition &p, int plies) {
        if (plies < 1) return false;
        int ahead = p.pawn + 8, twoAhead = p.pawn + 16;
        bool canPush = ahead != p.whiteKing && ahead != p.blackKing;
        if (canPush && Row(ahead) == 7) {
            if (Distance(ahead, p.blackKing) > 1 || Distance(ahead, p.whiteKing) == 1) return true;
        } else if (canPush) {
            if (Wins({p.whiteKing, p.blackKing, ahead, false}, plies - 1)) return true;
            if (Row(p.pawn) == 1 && twoAhead != p.whiteKing && twoAhead != p.blackKing &&
                Wins({p.whiteKing, p.blackKing, twoAhead, false}, plies - 1))
                return true;
        }
        int to[8], n = KingDestinations(p.whiteKing, to);
        for (int i = 0; i < n; i++)
            if (to[i] != p.pawn && Distance(to[i], p.blackKing) > 1 &&
                Wins({to[i], p.blackKing, p.pawn, false}, plies - 1))
                return true;
        return false;
    }

    bool DefenderLoses(const KpkPosition &p, int plies) {
        int to[8], n = KingDestinations(p.blackKing, to), moves = 0;
        KpkPosition next[8];
        for (int i = 0; i < n; i++) {
            if (Distance(to[i], p.whiteKing) < 2 || PawnHits(p.pawn, to[i])) continue;
            if (to[i] == p.pawn) return false;
            next[moves++] = {p.whiteKing, to[i], p.pawn, true};
        }
        // A pawn and king cannot mate, but a king in check without moves would be lost.
        if (moves == 0) return PawnHits(p.pawn, p.blackKing);
        for (int i = 0; i < moves; i++)
            if (plies <= failWithin[Index(next[i])] + 1) return false;
        for (int i = 0; i < moves; i++)
            if (!Wins(next[i], plies - 1)) return false;
        return true;
    }
};

class KpkTableTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { BuildKpkTable(); }
};

// The longest forced win takes 37 plies; the margin costs little.
constexpr int ProverPlies = 48;

// Every legal position of both sides to move against the search; impossible entries hold 0.
TEST_F(KpkTableTest, MatchesIndependentSearchEverywhere) {
    Prover prover;
    int legal[2] = {0, 0}, wins[2] = {0, 0};
    for (int side = 0; side < 2; side++)
        for (int wk = 0; wk < 64; wk++)
            for (int bk = 0; bk < 64; bk++)
                for (int pawn = 8; pawn < 56; pawn++) {
                    KpkPosition p{wk, bk, pawn, side == KpkPawnSideToMove};
                    if (!IsLegal(p)) {
                        ASSERT_FALSE(TableWins(p)) << Describe(p);
                        continue;
                    }
                    bool expected = prover.Wins(p, ProverPlies);
                    ASSERT_EQ(TableWins(p), expected) << Describe(p);
                    legal[side]++;
                    wins[side] += expected;
                }
    // The totals on which the table and the search agree, pinned so that neither drifts.
    EXPECT_EQ(legal[KpkPawnSideToMove], 163328);
    EXPECT_EQ(legal[KpkDefenderToMove], 168024);
    EXPECT_EQ(wins[KpkPawnSideToMove], 124960);
    EXPECT_EQ(wins[KpkDefenderToMove], 97604);
}

TEST_F(KpkTableTest, KnownPositions) {
    struct Case {
        const char *whiteKing, *pawn, *blackKing;
        bool winsPawnSideToMove, winsDefenderToMove;
    };
    const Case cases[] = {
        // Opposition: Ke5 against ke7 wins only when the defender must give way; against ke8
        // only when the pawn's side can take the opposition with Ke6.
        {"e5", "e4", "e7", false, true},
        {"e5", "e4", "e8", true, false},
        // The king on the sixth in front of its pawn wins whoever moves.
        {"e6", "e5", "e8", true, true},
        {"d6", "d5", "d8", true, true},
        // Ke6 e7 ke8: stalemate with the defender to move; Kd6 Kf7 Kd7 wins otherwise.
        {"e6", "e7", "e8", true, false},
        // Kd6 e6 ke8: e7 and Kd7 wins; the defender draws with Kd8, e7+ Ke8 Ke6 stalemate.
        {"d6", "e6", "e8", true, false},
        // Rook pawns: stalemate of the defender in the corner, and of the pawn's side.
        {"b6", "a7", "a8", false, false},
        {"c6", "a6", "a8", false, false},
        {"a8", "a7", "c7", false, false},
        {"h8", "h7", "f7", false, false},
        // The pawn cannot be kept.
        {"a1", "e4", "d4", false, false},
        {"h1", "b3", "c3", false, false},
        // A second-rank pawn behind its king on the third: a win only with the defender to move.
        {"e3", "e2", "e5", false, true},
    };
    for (const Case &c : cases) {
        KpkPosition p{Square(c.whiteKing), Square(c.blackKing), Square(c.pawn), true};
        ASSERT_TRUE(IsLegal(p)) << Describe(p);
        EXPECT_EQ(TableWins(p), c.winsPawnSideToMove) << Describe(p);
        p.pawnSideToMove = false;
        ASSERT_TRUE(IsLegal(p)) << Describe(p);
        EXPECT_EQ(TableWins(p), c.winsDefenderToMove) << Describe(p);
    }
}

// Rules of thumb that are exact for every position they cover.
TEST_F(KpkTableTest, EndgameRulesHoldEverywhere) {
    int covered = 0;
    for (int side = 0; side < 2; side++)
        for (int wk = 0; wk < 64; wk++)
            for (int bk = 0; bk < 64; bk++)
                for (int pawn = 8; pawn < 56; pawn++) {
                    KpkPosition p{wk, bk, pawn, side == KpkPawnSideToMove};
                    if (!IsLegal(p)) continue;
                    int queening = 56 + Col(pawn);
                    // The defending king on the corner square of a rook pawn holds the draw.
                    if ((Col(pawn) == 0 || Col(pawn) == 7) && bk == queening) {
                        EXPECT_FALSE(TableWins(p)) << "corner " << Describe(p);
                        covered++;
                    }
                    // The defender to move takes a pawn its own king does not guard.
                    if (!p.pawnSideToMove && Distance(bk, pawn) == 1 && Distance(wk, pawn) > 1) {
                        EXPECT_FALSE(TableWins(p)) << "capture " << Describe(p);
                        covered++;
                    }
                    // A pawn whose path is clear outruns a defending king outside its square,
                    // unless that king stands next to it with the move (the double step makes
                    // the square of a second-rank pawn reach past its neighbours).
                    int pushes = 7 - Row(pawn) - (Row(pawn) == 1 ? 1 : 0);
                    bool ownKingAhead = Col(wk) == Col(pawn) && Row(wk) > Row(pawn);
                    int reach = Distance(bk, queening) - (p.pawnSideToMove ? 0 : 1);
                    bool canTake = !p.pawnSideToMove && Distance(bk, pawn) == 1;
                    if (!ownKingAhead && reach > pushes && !canTake) {
                        EXPECT_TRUE(TableWins(p)) << "square " << Describe(p);
                        covered++;
                    }
                    // Its king on d7 escorts a pawn on e6 home against any defence.
                    if (pawn == Square("e6") && wk == Square("d7")) {
                        EXPECT_TRUE(TableWins(p)) << "escort " << Describe(p);
                        covered++;
                    }
                }
    EXPECT_GT(covered, 100000);
}

}  // namespace
