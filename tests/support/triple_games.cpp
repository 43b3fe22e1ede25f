/*
 * Finds random endgame positions of a wanted table value and plays each out, checking that the
 * engine's moves keep that value. PlayTripleGames first fills the list of games on one thread,
 * filtering RandomFen placements through one LookupEngine. Worker threads then take games off that
 * list, and each game gets a lookup process of its own, which a hook in the match harness
 * questions after the engine's moves. The list must not grow once the workers run, because they
 * hold references into it.
 */
#include "triple_games.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "engine_process.h"
#include "fen_text.h"

namespace {

// Bounds each wait for readyok, both after the table options at the start and after a lookup.
constexpr int ReplyMs = 20000;

std::vector<std::string> LoadCommands(const std::string &dir, bool total) {
    // With the TotalBase files the TripleBase files beside them are loaded too, as a user has them.
    if (total)
        return {"setoption name OrrelTotalBaseDirectory value " + dir,
                "setoption name RegisterOrrelTotalBases",
                "setoption name OrrelTripleBaseDirectory value " + dir,
                "setoption name LoadOrrelTripleBases"};
    return {"setoption name OrrelTripleBaseDirectory value " + dir,
            "setoption name LoadOrrelTripleBases"};
}

// An engine process that answers triple-lookup (or total-lookup) for position commands.
struct LookupEngine {
    EngineProcess process;
    // Stays false when the process does not start or a command cannot be sent; Value then answers
    // -200 without asking.
    bool ready = false;
    bool total = false;

    LookupEngine(const std::string &dir, bool totalBases) : total(totalBases) {
        if (!StartProcess(process, TavrinnPath())) return;
        std::vector<std::string> lines;
        for (const std::string &c : LoadCommands(dir, total))
            if (!SendLine(process, c)) return;
        ready = SendLine(process, "isready") && ReceiveUntil(process, "readyok", lines, ReplyMs);
    }
    // The value of the position for the side to move (1 won, 0 drawn, -1 lost), -100 when no
    // table answers, -200 when the engine refused the position or did not answer.
    int Value(const std::string &positionCommand) {
        // The isready after the lookup marks the end of its output, since readyok comes once the
        // earlier commands are done.
        std::vector<std::string> lines;
        if (!ready || !SendLine(process, positionCommand) ||
            !SendLine(process, total ? "total-lookup" : "triple-lookup") ||
            !SendLine(process, "isready") || !ReceiveUntil(process, "readyok", lines, ReplyMs))
            return -200;
        int value = -200;
        for (const std::string &l : lines) {
            if (l.find("ERR") != std::string::npos) return -200;
            if (!total && l.rfind("OrrelTripleValue ", 0) == 0) value = std::atoi(l.c_str() + 17);
            // TotalBase bytes: 1 won, 2 drawn, 3 and up lost (mated in n - 3 moves).
            if (total && l.rfind("OrrelTotalValue ", 0) == 0) {
                // A byte of 5 gives -1, and 0 gives -100.
                const int v = std::atoi(l.c_str() + 16);
                value = v == 1 ? 1 : v == 2 ? 0 : v >= 3 ? -1 : -100;
            }
        }
        return value;
    }
};

} // namespace

std::string RandomFen(const std::string &material, std::mt19937 &rng, char sideToMove) {
    // In "KQvKR" v is 2: the white units run from index 1 up to v, the black ones from index 4,
    // which skips both kings.
    const size_t v = material.find('v');
    std::vector<std::pair<char, bool>> units;  // letter, white
    for (size_t i = 1; i < v; i++) units.push_back({material[i], true});
    for (size_t i = v + 2; i < material.size(); i++) units.push_back({material[i], false});
    char board[64];
    std::fill(board, board + 64, 0);
    const int wk = int(rng() % 64);
    int bk;
    // Redraws while the kings share a square or touch: squares 4 and 12 differ by 0 files and 1
    // rank, so 12 is refused.
    do bk = int(rng() % 64);
    while (std::abs(wk % 8 - bk % 8) <= 1 && std::abs(wk / 8 - bk / 8) <= 1);
    board[wk] = 'K';
    board[bk] = 'k';
    // A Z is a blocked pair, whichever side names it: a white pawn with a black pawn on the
    // square in front. Beside one, the other pawns form no second pair.
    const bool pairs = material.find('Z') != std::string::npos;
    // Looks only at pawns already on the board, so the test is made for each pawn as it is placed.
    auto blocks = [&](int s, char unit) {
        return pairs && ((unit == 'P' && s < 56 && board[s + 8] == 'p') ||
                         (unit == 'p' && s >= 8 && board[s - 8] == 'P'));
    };
    for (const auto &u : units) {
        int s;
        if (u.first == 'Z') {
            // The white pawn lands on 8 to 47, so the black one, 8 higher, stays within 16 to 55
            // and off the last rank.
            do s = 8 + int(rng() % 40);
            while (board[s] || board[s + 8]);
            board[s] = 'P';
            board[s + 8] = 'p';
            continue;
        }
        const char unit = u.second ? u.first : char(std::tolower(u.first));
        do s = int(rng() % 64);
        while (board[s] || (u.first == 'P' && (s < 8 || s >= 56)) || blocks(s, unit));
        board[s] = unit;
    }
    std::string fen = PlacementText(board);
    const bool white = sideToMove ? sideToMove == 'w' : rng() % 2;
    return fen + (white ? " w" : " b") + " - - 0 1";
}

TripleGamesResult PlayTripleGames(const TripleGamesConfig &config) {
    TripleGamesResult result;
    LookupEngine chooser(config.tablesDir, config.total);
    if (!chooser.ready) {
        result.failure = "the engine did not start with the tables";
        return result;
    }
    // Start positions: the materials in turn, won ones first, then drawn ones.
    std::mt19937 rng(config.seed);
    for (int want : {1, 0}) {
        const int count = want ? config.won : config.drawn;
        for (int n = 0, tries = 0; n < count && tries < 100000; tries++) {
            const std::string &material = config.materials[(n + tries) % config.materials.size()];
            TripleGame game;
            game.fen = RandomFen(material, rng);
            // Values of -100 and -200 match neither wanted value, so positions without a table
            // answer or refused by the engine are drawn again.
            if (chooser.Value("position fen " + game.fen) != want) continue;
            game.value = want;
            result.games.push_back(game);
            n++;
        }
    }
    if (int(result.games.size()) < config.won + config.drawn) {
        result.failure = "not enough start positions of the wanted values";
        return result;
    }

    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < result.games.size();) {
            TripleGame &game = result.games[i];
            auto lookup = std::make_shared<LookupEngine>(config.tablesDir, config.total);
            MatchConfig match = config.match;
            match.startFen = game.fen;
            for (const std::string &c : LoadCommands(config.tablesDir, config.total)) match.tavrinnOptions.push_back(c);
            match.afterTavrinnMove = [&game, lookup](const std::string &before,
                                                     const std::string &after) -> std::string {
                // Each value is for the side to move, and the move passes the turn, so a kept
                // value changes sign: 1 must be followed by -1, while 1 followed by 0 is reported
                // as 1 became 0.
                const int v = lookup->Value(before), w = lookup->Value(after);
                if (v == -200 || w == -200) return "the lookup engine did not answer";
                // An en-passant square after a double push has no value of its own.
                if (v == -100 || w == -100) return "";
                game.checks++;
                if (w == -v) return "";
                return "database value " + std::to_string(v) + " became " + std::to_string(-w) +
                       " by the move (" + after + ")";
            };
            const bool whiteFirst = game.fen.find(" w ") != std::string::npos;
            // PlayGame gives the engine white on even indices, so game 3 gets 6 when white starts
            // and 7 when black does, and the engine makes the first move.
            game.record = PlayGame(match, int(2 * i + (whiteFirst ? 0 : 1)));
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < std::max(1, config.parallel); t++) threads.emplace_back(worker);
    // The workers refer to locals of this function, so all must end before it returns.
    for (std::thread &t : threads) t.join();
    return result;
}

std::string TripleGameSummary(const TripleGamesConfig &config, const TripleGame &game) {
    return game.fen + " (" + (game.value ? "won" : "drawn") + ", " +
           std::to_string(game.checks) + " moves checked): " + GameSummary(config.match, game.record);
}
