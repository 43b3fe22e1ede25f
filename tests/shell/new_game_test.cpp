// A new game: the start position on the board, and nothing the earlier game taught any subsystem.
#include <gtest/gtest.h>

#include <string>

#include "eval/evaluate.h"
#include "eval/pawns.h"
#include "search/history.h"
#include "search/search.h"
#include "search/tt.h"
#include "shell/control.h"
#include "shell/position_cmd.h"
#include "support/test_position.h"

namespace {

bool InTransTable(uint64_t key) {
    const TransSlot *bucket = TransBucket(key);
    for (int i = 0; i < 4; i++)
        if (LoadTransEntry(bucket[i]).check == uint32_t(key >> 32)) return true;
    return false;
}

}  // namespace

TEST(NewGame, StartsFromTheStartPositionWithEveryGameTableReset) {
    TestPosition game("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
    TestPosition before;
    CopyPosition(before.pos, game.pos);
    // What a game leaves behind: setting up the position filled the evaluation cache and the
    // pawn hash; a search fills the rest.
    const uint64_t key = game.pos.state->key;
    int cached;
    PawnEntry pawns;
    ASSERT_TRUE(ProbeEvalCache(key, cached));
    ASSERT_TRUE(ProbePawnHash(before.pos, pawns));
    StoreExact(key, 0x145, 20, 35, 0);
    PvEntry pv;
    ASSERT_TRUE(InTransTable(key));
    ASSERT_TRUE(ProbePv(key, pv));
    HistoryTable[3][WKnight * 64 + 21] = 9000;
    GainTable[5][WLightBishop * 4096 + 100] = 33;
    lastSearchDepth = 24;
    instantMoveAllowed = true;
    newGameFlag = 0;

    StartNewGame(game.pos);
    EXPECT_FALSE(ProbeEvalCache(key, cached));
    EXPECT_FALSE(ProbePawnHash(before.pos, pawns));
    EXPECT_FALSE(InTransTable(key));
    EXPECT_FALSE(ProbePv(key, pv));
    EXPECT_EQ(HistoryTable[3][WKnight * 64 + 21], 2048);
    EXPECT_EQ(GainTable[5][WLightBishop * 4096 + 100], 0);
    EXPECT_EQ(lastSearchDepth, 1000);
    EXPECT_FALSE(instantMoveAllowed);
    EXPECT_EQ(newGameFlag, 1);

    const Position &pos = game.pos;
    TestPosition start("startpos");
    char fen[128], startFen[128];
    EXPECT_EQ(std::string(WriteFen(pos, fen)), WriteFen(start.pos, startFen));
    EXPECT_EQ(pos.state->key, start.pos.state->key);
    EXPECT_EQ(pos.state->pawnKey, start.pos.state->pawnKey);
    EXPECT_EQ(pos.repCount, 0u);
    EXPECT_EQ(pos.height, 0);
}
