// Games against stockfish from endgame positions of known TripleBase (or, with --total,
// TotalBase) value, for materials and numbers beyond what the tests play (bench/triple_games.sh
// and bench/total_games.sh run it on 5-man tables). After every move of the engine the
// database value of the position must be the same as before it.
//
//     build/triple_games DIR MATERIAL... [--total] [--won N] [--drawn N] [--base MS] [--inc MS]
//                        [--skill N] [--plies N] [--seed N] [--parallel N]
//
// DIR holds the tables (as for the OrrelTripleBaseDirectory or OrrelTotalBaseDirectory
// option). One line per game; the exit code is 1 when any game failed, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "support/triple_games.h"

int main(int argc, char **argv) {
    TripleGamesConfig config;
    config.match.baseMs = 10000;
    config.match.incrementMs = 100;
    config.match.skillLevel = 10;
    config.match.maxPlies = 120;
    config.match.tavrinnThreads = 1;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--total") {
            config.total = true;
        } else if (a.rfind("--", 0) == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "triple_games: %s needs a value\n", a.c_str());
                return 2;
            }
            const long v = std::atol(argv[++i]);
            if (a == "--won") config.won = int(v);
            else if (a == "--drawn") config.drawn = int(v);
            else if (a == "--base") config.match.baseMs = v;
            else if (a == "--inc") config.match.incrementMs = v;
            else if (a == "--skill") config.match.skillLevel = int(v);
            else if (a == "--plies") config.match.maxPlies = int(v);
            else if (a == "--seed") config.seed = uint32_t(v);
            else if (a == "--parallel") config.parallel = int(v);
            else {
                std::fprintf(stderr, "triple_games: unknown option %s\n", a.c_str());
                return 2;
            }
        } else if (config.tablesDir.empty()) {
            config.tablesDir = a;
        } else {
            config.materials.push_back(a);
        }
    }
    if (config.tablesDir.empty() || config.materials.empty()) {
        std::fprintf(stderr, "usage: triple_games DIR MATERIAL... [--total] [--won N] [--drawn N] [--base MS] "
                             "[--inc MS] [--skill N] [--plies N] [--seed N] [--parallel N]\n");
        return 2;
    }
    const TripleGamesResult result = PlayTripleGames(config);
    if (!result.failure.empty()) {
        std::fprintf(stderr, "triple_games: %s\n", result.failure.c_str());
        return 1;
    }
    int failures = 0, checks = 0;
    for (const TripleGame &game : result.games) {
        std::cout << TripleGameSummary(config, game) << std::endl;
        checks += game.checks;
        if (!game.record.failure.empty()) {
            failures++;
            std::cout << game.record.failure << std::endl;
        }
    }
    std::cout << result.games.size() << " games, " << checks << " engine moves checked, "
              << failures << " failed" << std::endl;
    return failures ? 1 : 0;
}
