// Games from positions of known TotalBase value between the engine (the side to move) and a
// full-strength referee engine defending, judged by the TotalBase tables in this process: after
// every move of the engine the defender's value must still be what it was (lost in won games,
// drawn in drawn ones). The caller registers the tables in this process first.
#pragma once

#include <string>
#include <vector>

#include "board/position.h"
#include "support/legal_moves.h"
#include "support/test_position.h"

struct DatabaseGameConfig {
    std::string tables;      // loaded by the engine as its TotalBase and TripleBase folder
    bool won = true;         // the engine's side wins; false: it holds a draw
    int engineMs = 100;      // movetime of the engine
    int defenderMs = 30;     // and of the referee
    int maxPlies = 160;      // a game still going then has failed ("too long")
    int heldAtPly = 40;      // a drawn game still drawn after an engine move at this ply holds
    int endAtMen = 0;        // a won game ends when an engine move leaves at most this many
                             // men and the defender still loses (0: it goes on to mate)
    bool tripleBases = true; // the engine loads the folder's TripleBases too
};

struct DatabaseGame {
    // "mate", "won N-man table" and "held" for the wanted ends; "mated", "stalemate", "bare
    // kings", "value V after M", "no value after M", "no bestmove at ply P", "illegal move M",
    // "too long" and "no engines" for the others.
    std::string result;
    int plies = 0;     // moves played by both sides
    std::string moves; // in coordinates, each after a blank
};

// Plays the game from the FEN; tp is the scratch position the moves are judged on.
DatabaseGame PlayDatabaseGame(TestPosition &tp, const std::string &fen,
                              const DatabaseGameConfig &config);
