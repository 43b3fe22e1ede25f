// Games against stockfish from won and drawn 4-man positions, with generated tables loaded: no
// move of the engine may change the position's database value.
#include <gtest/gtest.h>

#include <iostream>

#include "support/engine_process.h"
#include "support/generated_tables.h"
#include "support/triple_games.h"

namespace {

TEST(TripleGames, WonPositionsStayWonAndDrawnOnesDrawn) {
    if (RefereePath().empty()) GTEST_SKIP() << "stockfish is not installed";
    std::string error;
    const std::string dir = GeneratedTables(TestMaterials(), error);
    if (dir.empty()) GTEST_SKIP() << error;

    TripleGamesConfig config;
    config.tablesDir = dir;
    config.materials = {"KQvKR", "KRvKB", "KQvKN", "KRvKN", "KBNvK"};
    config.won = config.drawn = 10;
    config.seed = 2026;
    config.match.baseMs = 3000;
    config.match.incrementMs = 30;
    config.match.skillLevel = 10;
    config.match.maxPlies = 80;
    config.match.tavrinnThreads = 1;
    const TripleGamesResult result = PlayTripleGames(config);
    ASSERT_TRUE(result.failure.empty()) << result.failure;

    int checks = 0;
    for (const TripleGame &game : result.games) {
        std::cout << TripleGameSummary(config, game) << std::endl;
        EXPECT_TRUE(game.record.failure.empty()) << game.fen << "\n" << game.record.failure;
        checks += game.checks;
        // Neither kind is ever lost (a won one may still end drawn by the ply limit).
        EXPECT_GE(game.record.tavrinnScore, 0.5) << game.fen;
    }
    EXPECT_GT(checks, 100);
}

}  // namespace

// Start positions of a table with a blocked pair: the pair stands as a white pawn with a black
// one in front, and no other white pawn meets a black one in front of it, whichever side names
// the pair.
TEST(TripleGames, RandomStartsOfABlockedPairTableHoldExactlyThatPair) {
    std::mt19937 rng(7);
    for (const char *material : {"KZPvKP", "KPvKZP", "KZvK"}) {
        for (int n = 0; n < 300; n++) {
            const std::string fen = RandomFen(material, rng);
            char board[64] = {};
            int square = 56;
            for (const char c : fen.substr(0, fen.find(' '))) {
                if (c == '/') square -= 16;
                else if (c >= '1' && c <= '8') square += c - '0';
                else board[square++] = c;
            }
            int pawns = 0, pairs = 0;
            for (int s = 0; s < 64; s++) {
                if (board[s] != 'P' && board[s] != 'p') continue;
                pawns++;
                EXPECT_TRUE(s >= 8 && s < 56) << fen;
                pairs += board[s] == 'P' && s < 56 && board[s + 8] == 'p';
            }
            EXPECT_EQ(pawns, material == std::string("KZvK") ? 2 : 4) << fen;
            EXPECT_EQ(pairs, 1) << material << ": " << fen;
        }
    }
}
