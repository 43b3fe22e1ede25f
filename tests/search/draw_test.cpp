// Draws seen by every node: repetition since the last irreversible move, and the fifty-move rule.
#include <gtest/gtest.h>

#include "board/makemove.h"
#include "search/search_common.h"
#include "support/test_position.h"

TEST(Draws, RepetitionAndFiftyMoveRule) {
    TestPosition t("startpos");
    Position &pos = t.pos;
    pos.repCount = 0;
    pos.repKeys[0] = pos.state->key;
    const Move shuffle[4] = {MakeMoveWord(6, 21), MakeMoveWord(62, 45), MakeMoveWord(21, 6),
                             MakeMoveWord(45, 62)};
    for (int i = 0; i < 4; i++) {
        EXPECT_FALSE(search_detail::IsDraw(pos)) << i;
        MakeMove(pos, shuffle[i]);
    }
    // Back at the start after four plies: one earlier occurrence is enough.
    EXPECT_TRUE(search_detail::IsDraw(pos));
    // A pawn move in between would have reset the count: nothing repeats across it.
    pos.state->fifty = 3;
    EXPECT_FALSE(search_detail::IsDraw(pos));

    TestPosition f("8/8/8/4k3/8/8/2Q5/4K3 w - - 100 80");
    EXPECT_TRUE(search_detail::IsDraw(f.pos));
    TestPosition g("8/8/8/4k3/8/8/2Q5/4K3 w - - 99 80");
    EXPECT_FALSE(search_detail::IsDraw(g.pos));
}
