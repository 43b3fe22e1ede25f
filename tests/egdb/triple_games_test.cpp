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
