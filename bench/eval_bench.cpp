// Evaluation speed: nanoseconds per full evaluation and per lazy exit, one core, over the
// benchmark positions and a few thousand positions from seeded random play.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "board/makemove.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "eval/evaluate.h"
#include "shell/benchmark.h"
#include "shell/command_loop.h"
#include "shell/position_cmd.h"
#include "support/legal_moves.h"

namespace {

// A position and the move that is made from it before the timed evaluation.
struct Sample {
    char fen[128];
    Move move;
};

}  // namespace

int main() {
    InitEngine();
    Position pos{};
    AllocateStateStack(pos);
    std::mt19937 rng(2026);
    std::vector<Sample> samples;
    for (int i = 0; samples.size() < 4000; i++) {
        PositionCommand(pos, (std::string("fen ") + BenchmarkPositions[i % 16]).c_str());
        for (int ply = 0, plies = i < 16 ? 0 : int(rng() % 80); ply < plies; ply++) {
            std::vector<Move> moves = LegalMoves(pos);
            if (moves.size() < 2) break;
            MakeMove(pos, moves[rng() % moves.size()]);
        }
        std::vector<Move> moves = LegalMoves(pos);
        if (moves.empty() || (pos.state->materialIndex & 0xFF) == 0) continue;
        Sample s;
        WriteFen(pos, s.fen);
        s.move = moves[rng() % moves.size()];
        samples.push_back(s);
    }

    // Each position is set up and its parent evaluated outside the timing; the timed calls
    // evaluate the child again and again with its cache entry cleared, as a search meets it.
    using Clock = std::chrono::steady_clock;
    const int repeats = 200;
    double fullNs = 0, lazyNs = 0;
    long calls = 0, notLazy = 0;
    volatile int sink = 0;
    for (const Sample &s : samples) {
        PositionCommand(pos, (std::string("fen ") + s.fen).c_str());
        EvalEvaluation(pos, -EvalFullWindow, EvalFullWindow, 0);
        MakeMove(pos, s.move);
        EvalCacheEntry &slot = EvalCache[pos.state->key & (EvalCacheSize - 1)];
        EvalEvaluation(pos, -EvalFullWindow, EvalFullWindow, s.move);

        auto start = Clock::now();
        for (int i = 0; i < repeats; i++) {
            slot.word1.store(0, std::memory_order_relaxed);
            EvalEvaluation(pos, -EvalFullWindow, EvalFullWindow, s.move);
            sink = sink + pos.state->evalScore;
        }
        fullNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();

        // A window far from the estimate: the lazy estimate ends the evaluation.
        start = Clock::now();
        for (int i = 0; i < repeats; i++) {
            slot.word1.store(0, std::memory_order_relaxed);
            EvalEvaluation(pos, 20000, 20001, s.move);
            notLazy += pos.state->evalPartial == 0;
        }
        lazyNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        calls += repeats;
    }
    std::printf("positions: %zu, %d evaluations each\n", samples.size(), repeats);
    std::printf("full evaluation: %.0f ns\n", fullNs / calls);
    std::printf("lazy exit:       %.0f ns (%ld of %ld calls needed the full evaluation)\n",
                lazyNs / calls, notLazy, calls);
    return sink == 12345 ? 1 : 0;
}
