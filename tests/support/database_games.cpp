/*
 * Plays one game between two engine processes and lets the tables in this process judge it. The
 * whole move list is sent again at each ply, and every answer is replayed on the scratch position
 * before it counts. Tests for the end of the game come first, then the table value, which is
 * looked up only after the engine's own moves. Both processes are local, so every way out also
 * ends them.
 */
#include "support/database_games.h"

#include "board/attacks.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "egdb/total.h"
#include "support/engine_process.h"

namespace {

constexpr int ReplyMs = 30000;

// The last line of the engine's answer to the commands, up to the one that starts with until;
// empty when it does not come in time.
std::string Ask(EngineProcess &e, const std::vector<std::string> &commands,
                const std::string &until) {
    // Failed sends are not checked here; they show up as a missing answer and so as an empty
    // string.
    for (const std::string &c : commands)
        SendLine(e, c);
    std::vector<std::string> lines;
    if (!ReceiveUntil(e, until, lines, ReplyMs)) return std::string();
    return lines.back();
}

} // namespace

DatabaseGame PlayDatabaseGame(TestPosition &tp, const std::string &fen,
                              const DatabaseGameConfig &config) {
    DatabaseGame game;
    EngineProcess tavrinn, referee;
    if (!StartProcess(tavrinn, TavrinnPath()) || !StartProcess(referee, RefereePath())) {
        game.result = "no engines";
        return game;
    }
    std::vector<std::string> setup = {"setoption name Threads value 1",
                                      "setoption name OrrelTotalBaseDirectory value " +
                                          config.tables,
                                      "setoption name RegisterOrrelTotalBases"};
    if (config.tripleBases) {
        setup.push_back("setoption name OrrelTripleBaseDirectory value " + config.tables);
        setup.push_back("setoption name LoadOrrelTripleBases");
    }
    setup.push_back("isready");
    Ask(tavrinn, setup, "readyok");
    Ask(referee, {"uci", "isready"}, "readyok");
    const std::string engineGo = "go movetime " + std::to_string(config.engineMs);
    const std::string defenderGo = "go movetime " + std::to_string(config.defenderMs);
    auto end = [&game](const std::string &result) {
        game.result = result;
        return game;
    };
    for (int ply = 0; ply < config.maxPlies; ply++) {
        // The engine has the even plies, so the side to move in fen is always its own.
        const bool engineMoves = ply % 2 == 0;
        const std::string position =
            "position fen " + fen + (game.moves.empty() ? "" : " moves" + game.moves);
        const std::string best = Ask(engineMoves ? tavrinn : referee,
                                     {position, engineMoves ? engineGo : defenderGo}, "bestmove");
        // The shortest usable answer is "bestmove e2e4", 9 + 4 = 13 characters. An empty string
        // from a timeout fails here too.
        if (best.size() < 13) return end("no bestmove at ply " + std::to_string(ply));
        // The move runs to the next blank, or to the end of the line when no ponder move follows.
        const std::string move = best.substr(9, best.find(' ', 9) - 9);
        if (move == "(none)" || move == "NULL") return end("no move at ply " + std::to_string(ply));
        game.moves += " " + move;
        game.plies = ply + 1;
        if (!tp.Set("fen " + fen + " moves" + game.moves)) return end("illegal move " + move);
        ComputeAttackInfo(tp.pos);
        // No reply left: with check, the side that just moved has won.
        if (LegalMoves(tp.pos).empty())
            return end(InCheck(tp.pos) ? (engineMoves ? "mate" : "mated") : "stalemate");
        const int men = PopCount(tp.pos.occupied);
        if (men == 2) return end(config.won ? "bare kings" : "held");
        // After a defender's move there is nothing to judge.
        if (!engineMoves) continue;
        int value = 0;
        if (!TotalLookup(tp.pos, value)) return end("no value after " + move);
        // The value is for the defender, who is now to move: 3 or more is required in a won game
        // and exactly 2 in a drawn one.
        if (config.won ? value < 3 : value != 2)
            return end("value " + std::to_string(value) + " after " + move);
        if (!config.won && ply >= config.heldAtPly) return end("held");
        // Reached only after the value has passed. The default of 0 never applies, as two kings
        // always remain.
        if (config.won && men <= config.endAtMen)
            return end("won " + std::to_string(men) + "-man table");
    }
    return end("too long");
}
