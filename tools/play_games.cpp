// Plays a series of clocked games between the engine and a weakened opponent, for runs longer
// than the tests make.
//
//     build/play_games [games] [base ms] [increment ms] [skill] [ponder] [threads]
//
// Defaults: 10 games, 10000 ms, 100 ms, skill 3, ponder 0 (1 lets the engine ponder), threads
// 0 (the engine's own default, one per processor up to eight). The
// engine is the binary built alongside this program; the opponent and the referee are Debian's
// stockfish (scripts/setup installs it), the opponent weakened by its "Skill Level" and kept to
// one thread. Colours alternate, the engine having white in the first game. Each game prints one
// summary line (result, plies, the engine's slowest move and its lowest clock); a failure (an
// illegal move, ponder move or PV, a PV that goes on after the game has ended, a missing or a
// second bestmove, a crash, a loss on time) prints the moves and the engine's last output. The last line is the engine's total score. The exit code is 1 when any
// game failed, 2 on bad arguments.
//
// Example, 40 games at one second plus 10 ms against skill 5:
//
//     build/play_games 40 1000 10 5
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/match.h"

namespace {

bool ReadArgument(int argc, char **argv, int i, int64_t &value) {
    if (argc <= i) return true;
    char *end = nullptr;
    value = std::strtoll(argv[i], &end, 10);
    return *argv[i] != '\0' && *end == '\0' && value >= 0;
}

} // namespace

int main(int argc, char **argv) {
    int64_t games = 10, skill = 3, ponder = 0, threads = 0;
    MatchConfig config;
    if (argc > 7 || !ReadArgument(argc, argv, 1, games) ||
        !ReadArgument(argc, argv, 2, config.baseMs) ||
        !ReadArgument(argc, argv, 3, config.incrementMs) || !ReadArgument(argc, argv, 4, skill) ||
        !ReadArgument(argc, argv, 5, ponder) || !ReadArgument(argc, argv, 6, threads) || skill > 20 ||
        ponder > 1 || threads < 0 || threads > 8) {
        std::fprintf(
            stderr,
            "usage: play_games [games] [base ms] [increment ms] [skill 0-20] [ponder 0/1] [threads 0-8]\n");
        return 2;
    }
    config.skillLevel = int(skill);
    config.ponder = ponder == 1;
    config.tavrinnThreads = int(threads);

    double score = 0;
    int wins = 0, draws = 0, losses = 0, failures = 0;
    for (int i = 0; i < games; i++) {
        const GameRecord game = PlayGame(config, i);
        std::cout << GameSummary(config, game) << std::endl;
        if (!game.failure.empty()) {
            failures++;
            std::cout << "  " << game.failure << std::endl;
        }
        if (game.result == "*") continue;
        score += game.tavrinnScore;
        if (game.tavrinnScore == 1)
            wins++;
        else if (game.tavrinnScore == 0)
            losses++;
        else
            draws++;
    }
    std::cout << "tavrinn scored " << score << " of " << wins + draws + losses << " (+" << wins
              << " =" << draws << " -" << losses << ")";
    if (failures > 0) std::cout << ", " << failures << " failed";
    std::cout << std::endl;
    return failures > 0 ? 1 : 0;
}
