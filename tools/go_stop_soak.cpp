// Soak run of the search control: many go/stop cycles against the engine binary, with random
// limits, and Threads/Hash changes and ucinewgame between them.
//
//     build/go_stop_soak [cycles] [threads] [seed]
//
// Defaults: 10000 cycles, 8 threads (the most a Threads change picks), seed 1. Positions come
// from random walks from the start position, the legal moves of each from Debian's stockfish
// (`go perft 1`). Each cycle sends position and one go (depth, nodes, movetime, clocks, infinite
// or ponder), then at random moments isready, stop or ponderhit, and checks:
// - exactly one bestmove per go, none before stop/ponderhit under infinite or ponder;
// - the bestmove is legal in the position;
// - every isready is answered within 100 ms, also during a search.
// Progress every 500 cycles; the last line sums up. Exit code 1 on any failure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ReadyLimitMs = 100;
constexpr int BestMoveTimeoutMs = 10000;

struct Soak {
    EngineProcess engine, referee;
    std::mt19937_64 random;
    std::vector<std::string> walk;  // moves from the start position
    int failures = 0;
    int64_t readyCount = 0, readyDuringSearch = 0;
    double readyWorstMs = 0;
    int64_t goCount = 0, stops = 0, ponderhits = 0, optionChanges = 0;
    std::string lastCommands;
    std::string seenBestMove;  // the last bestmove line read

    int Below(int n) { return int(random() % uint64_t(n)); }

    std::string PositionCommand() const {
        std::string text = "position startpos";
        if (!walk.empty()) text += " moves";
        for (const std::string &m : walk) text += " " + m;
        return text;
    }

    void Fail(const std::string &what) {
        failures++;
        std::printf("FAILED: %s\n  commands: %s\n", what.c_str(), lastCommands.c_str());
        std::fflush(stdout);
    }

    bool Send(const std::string &line) {
        lastCommands += (lastCommands.empty() ? "" : " | ") + line;
        return SendLine(engine, line);
    }

    // Sends isready and waits for readyok; bestmove lines seen on the way are counted.
    bool Ready(int &bestMoves, bool duringSearch, int limitMs = ReadyLimitMs) {
        const Clock::time_point start = Clock::now();
        if (!Send("isready")) return false;
        std::string line;
        for (;;) {
            if (!ReceiveLine(engine, line, 5000)) {
                Fail("no readyok within 5 s");
                return false;
            }
            if (line.rfind("bestmove", 0) == 0) {
                bestMoves++;
                seenBestMove = line;
            }
            if (line == "readyok") break;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        readyCount++;
        if (duringSearch) readyDuringSearch++;
        readyWorstMs = std::max(readyWorstMs, ms);
        if (ms > limitMs)
            Fail("readyok after " + std::to_string(int(ms)) + " ms" + (duringSearch ? " (sent during the search)" : ""));
        return true;
    }

    void ChangeOptions() {
        optionChanges++;
        static const int hashes[] = {1, 2, 4, 16, 32, 64};
        const int threads = Below(3) == 0 ? 1 + Below(8) : 8;
        Send("setoption name Threads value " + std::to_string(threads));
        Send("setoption name Hash value " + std::to_string(hashes[Below(6)]));
        Send("ucinewgame");
        int bestMoves = 0;
        // Building the tables is no search: it gets a second.
        Ready(bestMoves, false, 1000);
        if (bestMoves) Fail("bestmove after an option change");
        walk.clear();
    }

    // Legal moves of the walk's position from the referee; a finished game starts again.
    std::vector<std::string> LegalMoves() {
        for (;;) {
            std::map<std::string, uint64_t> counts;
            if (!RefereeDivide(referee, PositionCommand(), 1, counts, 5000)) {
                std::printf("the referee does not answer\n");
                std::exit(1);
            }
            std::vector<std::string> moves;
            for (const auto &entry : counts) moves.push_back(entry.first);
            if (!moves.empty() && walk.size() < 160) return moves;
            walk.clear();
        }
    }

    std::string GoCommand(bool &holds, bool &ponder) {
        holds = ponder = false;
        switch (Below(8)) {
        case 0: return "go depth " + std::to_string(1 + Below(8));
        case 1: return "go nodes " + std::to_string(1 + Below(50000));
        case 2: return "go movetime " + std::to_string(1 + Below(40));
        case 3: {
            const std::string t = std::to_string(100 + Below(2000)), inc = std::to_string(Below(50));
            return "go wtime " + t + " btime " + t + " winc " + inc + " binc " + inc;
        }
        case 4: {
            const std::string t = std::to_string(1000 + Below(10000));
            return "go wtime " + t + " btime " + t + " movestogo " + std::to_string(1 + Below(40));
        }
        case 5: holds = true; return "go infinite";
        case 6: {
            holds = ponder = true;
            const std::string t = std::to_string(100 + Below(1000));
            return "go ponder wtime " + t + " btime " + t;
        }
        default: return "go movetime " + std::to_string(50 + Below(150));  // often stopped early
        }
    }

    void Cycle() {
        lastCommands.clear();
        if (Below(20) == 0) ChangeOptions();
        const std::vector<std::string> legal = LegalMoves();
        bool holds = false, ponder = false;
        const std::string go = GoCommand(holds, ponder);
        Send(PositionCommand());
        Send(go);
        goCount++;
        int bestMoves = 0;
        std::this_thread::sleep_for(std::chrono::microseconds(Below(30000)));
        if (Below(2) == 0) {
            Ready(bestMoves, true);
            std::this_thread::sleep_for(std::chrono::microseconds(Below(10000)));
        }
        if (holds && bestMoves > 0) Fail("bestmove before stop or ponderhit");
        // Searches that hold their answer need stop or ponderhit; others get stop at times.
        if (ponder && Below(2) == 0) {
            Send("ponderhit");
            ponderhits++;
        } else if (holds || Below(3) == 0) {
            Send("stop");
            stops++;
        }
        std::string line;
        while (bestMoves == 0) {
            if (!ReceiveLine(engine, line, BestMoveTimeoutMs)) {
                Fail("no bestmove within " + std::to_string(BestMoveTimeoutMs) + " ms");
                return Restart();
            }
            if (line.rfind("bestmove", 0) == 0) {
                bestMoves++;
                seenBestMove = line;
            }
        }
        const std::string bestMove = seenBestMove;
        // Anything more before the next readyok is a second answer.
        int extra = 0;
        Ready(extra, false);
        if (bestMoves + extra > 1) Fail("more than one bestmove for one go");
        const std::string move = bestMove.substr(9, bestMove.find(' ', 9) - 9);
        if (std::find(legal.begin(), legal.end(), move) == legal.end()) Fail("illegal " + bestMove);
        // The walk goes on with a random legal move.
        walk.push_back(legal[size_t(Below(int(legal.size())))]);
    }

    void Start() {
        if (!StartProcess(engine, TavrinnPath())) {
            std::printf("cannot start %s\n", TavrinnPath().c_str());
            std::exit(1);
        }
        std::vector<std::string> lines;
        if (!SendLine(engine, "uci") || !ReceiveUntil(engine, "uciok", lines, 10000)) {
            std::printf("the engine does not answer uci\n");
            std::exit(1);
        }
        walk.clear();
    }

    void Restart() {
        KillProcess(engine);
        Start();
    }
};

}  // namespace

int main(int argc, char **argv) {
    const long cycles = argc > 1 ? std::atol(argv[1]) : 10000;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    const unsigned long seed = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1;
    if (cycles < 1 || threads < 1 || threads > 8) {
        std::fprintf(stderr, "usage: go_stop_soak [cycles] [threads 1-8] [seed]\n");
        return 2;
    }
    Soak soak;
    soak.random.seed(seed);
    if (RefereePath().empty() || !StartProcess(soak.referee, RefereePath())) {
        std::printf("no referee: install stockfish (scripts/setup)\n");
        return 1;
    }
    soak.Start();
    SendLine(soak.engine, "setoption name Threads value " + std::to_string(threads));
    const Clock::time_point start = Clock::now();
    for (long i = 1; i <= cycles; i++) {
        soak.Cycle();
        if (i % 500 == 0 || i == cycles) {
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            std::printf("%ld cycles, %.0f s: %d failed, isready %lld (%lld during a search), worst "
                        "%.1f ms; stops %lld, ponderhits %lld, option changes %lld\n",
                        i, s, soak.failures, (long long)soak.readyCount,
                        (long long)soak.readyDuringSearch, soak.readyWorstMs,
                        (long long)soak.stops, (long long)soak.ponderhits,
                        (long long)soak.optionChanges);
            std::fflush(stdout);
        }
    }
    SendLine(soak.engine, "quit");
    const int status = WaitForExit(soak.engine, 5000);
    if (status != 0) soak.Fail("quit ended the engine with status " + std::to_string(status));
    std::printf("%ld go commands, %d failures\n", cycles, soak.failures);
    return soak.failures ? 1 : 0;
}
