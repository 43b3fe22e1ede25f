// Plays whole games between the engine and a weakened opponent engine through UCI, with clocks
// kept by the harness: every move is timed from "go" (or "ponderhit") to "bestmove" and charged
// to the mover. A third process, the referee, supplies the legal moves and the position after
// every ply, so that the engine's moves, its principal variations and the end of the game are
// judged independently of the engine itself. The engine is held to what match runners check:
// every move and ponder move legal, exactly one bestmove for each go, and every PV it prints
// legal move by move and ending no later than the game would (mate, a position seen for the
// third time with the game's history counted, the fifty-move rule).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MatchConfig {
    int64_t baseMs = 10000;    // each side's clock at the start
    int64_t incrementMs = 100; // added after every move
    int skillLevel = 3;        // the opponent's "Skill Level"
    int opponentHashMb = 16;
    int tavrinnThreads = 0;   // 0 keeps the engine's own default
    bool ponder = false;      // the engine ponders on the opponent's time
    int64_t graceMs = 2000;   // a mover silent this long past its clock is taken to hang
    int maxPlies = 300;       // a game this long is scored as a draw
    std::string tavrinnPath;  // empty: TavrinnPath()
    std::string opponentPath; // empty: RefereePath(); the referee always runs RefereePath()
};

struct GameRecord {
    int index = 0;
    bool tavrinnWhite = true; // even game indices give the engine white
    std::string result = "*"; // "1-0", "0-1", "1/2-1/2", or "*" when the game broke off
    std::string reason;       // how the game ended, e.g. "checkmate"
    double tavrinnScore = 0;  // 1, 0.5 or 0
    std::vector<std::string> moves;
    int64_t tavrinnSlowestMs = 0;     // longest wait for one of the engine's moves
    int64_t tavrinnLowestClockMs = 0; // least time left on its clock right after a move
    int ponderSearches = 0;           // "go ponder" commands sent to the engine
    int ponderHits = 0;               // of those, ended by "ponderhit"
    std::string failure;              // empty unless the engine (or the harness) failed
};

// Plays game number index (colours alternate with it) and returns its record. The game always
// ends: on the board, by a draw rule, at maxPlies, on time, or at the first failure.
GameRecord PlayGame(const MatchConfig &config, int index);

struct EngineProcess;

// What is wrong with a PV printed for the position that start ("startpos" or "fen ...") and the
// moves reach, or an empty text: a move that is not legal after those before it, or a move after
// the game has ended. The repetitions count the game's positions from start on.
std::string JudgePv(EngineProcess &referee, const std::string &start,
                    const std::vector<std::string> &moves, const std::vector<std::string> &pv);

// One line: colours, result and reason, plies, slowest move, lowest clock, pondering figures.
std::string GameSummary(const MatchConfig &config, const GameRecord &game);
