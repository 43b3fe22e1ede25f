// Games from endgame positions whose TripleBase (or TotalBase) value is known, played through the match
// harness: after every move of the engine the harness asks a second engine process (with the
// same tables loaded) for the database value of the position, which must not have changed.
// A won position must stay won, a drawn one drawn.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "match.h"

struct TripleGamesConfig {
    std::string tablesDir;               // for the OrrelTripleBaseDirectory option
    std::vector<std::string> materials;  // "KQvKR", ...: start positions are drawn from these
    int won = 10;                        // start positions won for the side to move
    int drawn = 10;                      // and drawn ones
    uint32_t seed = 1;
    int parallel = 4;                    // games played at the same time
    bool total = false;                  // TotalBase files (OrrelTotalBaseDirectory) instead
    MatchConfig match;                   // clocks, opponent; the start and the hook are set here
};

struct TripleGame {
    std::string fen;
    int value = 0;        // +1 or 0 for the engine, which moves first
    int checks = 0;       // engine moves whose value was compared
    GameRecord record;
};

struct TripleGamesResult {
    std::vector<TripleGame> games;
    std::string failure;  // set when no game could be set up
};

TripleGamesResult PlayTripleGames(const TripleGamesConfig &config);

// One line per game: material and start, value, checks, and the harness summary.
std::string TripleGameSummary(const TripleGamesConfig &config, const TripleGame &game);

// A random placement of the material ("KQvKR": white king and queen against king and rook),
// with pawns off the first and last ranks and the kings apart; the engine judges the rest. A Z
// is a blocked pair (a white pawn with a black one in front), and beside one no other pair forms.
// sideToMove is 'w' or 'b', or 0 to draw it too.
std::string RandomFen(const std::string &material, std::mt19937 &rng, char sideToMove = 0);
