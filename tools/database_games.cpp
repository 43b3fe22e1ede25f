// Games from won positions of one TotalBase table against a full-strength stockfish defending,
// for tables beyond those the tests play (bench/README.md has the six-man runs).
//
//     build/database_games TABLES_DIR DISPLAY_NAME GAMES [SEED] [--no-captures] [--min-mate N]
//                          [--to-mate]
//
// TABLES_DIR is the engine's OrrelTotalBaseDirectory (with its subfolders 3, 4, 5, 6 and Z),
// DISPLAY_NAME the table as the engine names it ("KRRKRR": the side to move's men first; a Z is
// a blocked pair of pawns, "KZPKP").
// Start positions are drawn at random, either colour to move, until the table rates them won
// for the side to move and that side is not in check; with --no-captures only those where
// neither side has a capture (most won starts are otherwise won by taking a loose rook at
// once), and with --min-mate only those whose win takes at least N moves. The engine (one
// thread, the TotalBase folder registered, 200 ms a move) plays the winning side, stockfish
// (50 ms a move) the other. After every move of the engine the defender's value, looked up in
// this process, must be a loss. A game is won at mate, or when a move of the engine leaves
// fewer men than the table has (five of a six-man table, after a capture) and the defender
// still loses there (with --to-mate the game goes on through the smaller tables to mate); any
// other end fails it. One line per start (its moves to mate), one per game (start, result,
// plies, moves), then "N of N won". The exit code is 0 when every game was won, 1 when one was
// not, 2 on bad arguments or tables that cannot be read.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <random>
#include <string>
#include <unistd.h>

#include "board/attacks.h"
#include "board/makemove.h"
#include "egdb/egdb_options.h"
#include "egdb/total.h"
#include "support/database_games.h"
#include "support/engine_process.h"
#include "support/triple_games.h"

namespace {

constexpr int EngineMs = 200;
constexpr int DefenderMs = 50;
constexpr int MaxPlies = 300;
constexpr int StartTries = 10000000;

bool ReadCount(const char *text, long &value) {
    char *end = nullptr;
    value = std::strtol(text, &end, 10);
    return *text != '\0' && *end == '\0' && value >= 0;
}

// Sets the position with the engine's messages about refused ones kept off the standard output.
bool SetQuietly(TestPosition &tp, const std::string &fen) {
    std::fflush(stdout);
    const int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    const bool ok = tp.Set(fen);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    return ok;
}

// Whether the side to move has a capture.
bool HasCapture(TestPosition &tp) {
    for (Move m : LegalMoves(tp.pos))
        if (tp.pos.board[ToSq(m)] || FlagOf(m) == FlagEnPassant) return true;
    return false;
}

// The moves to mate of the side to move in a won position: one more than the shortest loss
// its moves leave (-1 when no move leaves a loss the tables know).
int MateMoves(TestPosition &tp) {
    int shortest = -1;
    for (Move m : LegalMoves(tp.pos)) {
        MakeMoveUncounted(tp.pos, m);
        int child = 0;
        if (TotalLookup(tp.pos, child) && child >= 3 && (shortest < 0 || child - 3 < shortest))
            shortest = child - 3;
        UnmakeMove(tp.pos, m);
    }
    return shortest < 0 ? -1 : shortest + 1;
}

struct StartFilter {
    bool noCaptures = false; // neither side has a capture
    int minMate = 0;         // the win takes at least this many moves
};

// A random position of the table won for the side to move, which is not in check, and passes
// the filter; empty when none turns up. The display name's first group of men belongs to the
// side to move. mate receives the moves to mate.
std::string WonStart(TestPosition &tp, const std::string &display, const StartFilter &filter,
                     std::mt19937 &rng, int &mate) {
    const size_t second = display.find('K', 1);
    const std::string attacker = display.substr(0, second), defender = display.substr(second);
    for (int tries = 0; tries < StartTries; tries++) {
        const bool whiteToMove = rng() % 2;
        const std::string material =
            whiteToMove ? attacker + "v" + defender : defender + "v" + attacker;
        const std::string fen = RandomFen(material, rng, whiteToMove ? 'w' : 'b');
        if (!SetQuietly(tp, fen)) continue;
        ComputeAttackInfo(tp.pos);
        int value = 0;
        if (InCheck(tp.pos) || !TotalProbe(tp.pos, value) || value != 1) continue;
        mate = MateMoves(tp);
        if (mate < filter.minMate) continue;
        if (!filter.noCaptures) return fen;
        if (HasCapture(tp)) continue;
        // The other side's captures: the same placement with it to move, legal since the side
        // to move is not in check.
        std::string other = fen;
        other[other.find(whiteToMove ? " w " : " b ") + 1] = whiteToMove ? 'b' : 'w';
        if (!SetQuietly(tp, other) || HasCapture(tp)) continue;
        return fen;
    }
    return "";
}

} // namespace

int main(int argc, char **argv) {
    long games = 0, seed = 1, minMate = 0;
    StartFilter filter;
    bool toMate = false;
    std::vector<std::string> args;
    bool ok = true;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--no-captures")
            filter.noCaptures = true;
        else if (a == "--to-mate")
            toMate = true;
        else if (a == "--min-mate")
            ok &= i + 1 < argc && ReadCount(argv[++i], minMate);
        else
            args.push_back(a);
    }
    filter.minMate = int(minMate);
    if (!ok || args.size() < 3 || args.size() > 4 || !ReadCount(args[2].c_str(), games) ||
        (args.size() == 4 && !ReadCount(args[3].c_str(), seed))) {
        std::fprintf(stderr, "usage: database_games TABLES_DIR DISPLAY_NAME GAMES [SEED] "
                             "[--no-captures] [--min-mate N] [--to-mate]\n");
        return 2;
    }
    const std::string dir = args[0], display = args[1];
    if (display.size() < 2 || display[0] != 'K' || display.find('K', 1) == std::string::npos) {
        std::fprintf(stderr, "database_games: %s is no table name (e.g. KRRKRR)\n",
                     display.c_str());
        return 2;
    }
    if (RefereePath().empty()) {
        std::fprintf(stderr, "database_games: /usr/games/stockfish is not installed\n");
        return 2;
    }

    // The same tables in this process, to judge the engine's moves.
    TestPosition tp;
    std::snprintf(totalBaseDirectory, sizeof totalBaseDirectory, "%s", dir.c_str());
    RegisterTotalBases();
    bool registered = false;
    for (int i = 0; i < totalTableCount; i++)
        registered |= display == TotalTables[i].displayName;
    if (!registered) {
        std::fprintf(stderr, "database_games: no table %s under %s\n", display.c_str(),
                     dir.c_str());
        return 2;
    }

    DatabaseGameConfig config;
    config.tables = dir;
    config.engineMs = EngineMs;
    config.defenderMs = DefenderMs;
    config.maxPlies = MaxPlies;
    // A Z is two men, a blocked pair of pawns.
    const int men = int(display.size() + std::count(display.begin(), display.end(), 'Z'));
    config.endAtMen = toMate ? 0 : men - 1;
    config.tripleBases = false;
    std::mt19937 rng{uint32_t(seed)};
    int won = 0;
    for (long g = 0; g < games; g++) {
        int mate = 0;
        const std::string fen = WonStart(tp, display, filter, rng, mate);
        if (fen.empty()) {
            std::fprintf(stderr, "database_games: no won start of %s found\n", display.c_str());
            return 2;
        }
        std::cout << "start " << g + 1 << " (mate in " << mate << "): " << fen << std::endl;
        const DatabaseGame game = PlayDatabaseGame(tp, fen, config);
        const bool success = game.result == "mate" || game.result.rfind("won ", 0) == 0;
        won += success;
        std::cout << "game " << g + 1 << ": " << fen << " | " << (success ? "won, " : "FAILED, ")
                  << game.result << ", " << game.plies << " plies |" << game.moves << std::endl;
    }
    std::cout << won << " of " << games << " won" << std::endl;
    return won == games ? 0 : 1;
}
