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
#include "shell/command_loop.h"
#include "shell/position_cmd.h"

namespace {

const char *Fens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "rnbqkb1r/pppp1ppp/4pn2/8/2PP4/2N5/PP2PPPP/R1BQKBNR b KQkq - 1 3",
    "rnbqkb1r/pp2pppp/1n1p4/8/2PP4/8/PP3PPP/RNBQKBNR w KQkq - 0 6",
    "r1bq1rk1/pppp1ppp/5n2/4n3/2P5/1PN3P1/P2PPKBP/R1BQ3R b - - 0 8",
    "r4rk1/ppqbbppp/2nppn2/8/4PP2/1NN1B3/PPP1B1PP/R2Q1RK1 w - - 1 11",
    "r2q1rk1/1pp2ppp/p1pbb3/4P3/4NB2/8/PPP2PPP/R2QR1K1 b - - 0 13",
    "r4rk1/3np1bp/pq1p2p1/2pP3n/6P1/2N1Bp2/PPQ1BPP1/R4RK1 w - - 0 16",
    "rnb2r2/p1p2pk1/1p1pqn1p/P7/Q1PPp1pP/2P3P1/4PPB1/1RB1K1NR b K - 3 18",
    "4rk1r/1b2pNbp/pq2Bn1p/1ppP4/P1p2Q2/2N4P/1P3PP1/R3K2R w KQ - 8 21",
    "r3r1k1/2p1np1p/1p2p1pB/p1q1P3/P1P1Q3/3R3P/1P3PP1/5RK1 b - - 2 23",
    "r2q1r1k/6np/1p1p1pp1/pNpPn3/P1P1P1P1/1PB1Q2P/5R2/5R1K w - - 0 26",
    "2kn4/ppN1R3/3p4/6rp/2NP3n/2P5/PP5r/4KR2 b - - 4 28",
    "r1br2k1/pp4p1/4p1Bp/4P3/2Rp3N/4n1P1/PP2P2P/R5K1 w - - 8 31",
    "6k1/1p3pp1/p2p4/3P1P2/P1Bpn3/1P2q3/2P4P/5Q1K b - - 0 33",
    "4q3/r4pkp/1p1P4/2n1P1p1/2Q2b2/7P/2R1B1P1/5R1K w - - 0 36",
    "3rr1k1/p4pbp/2bN1p2/8/2B3P1/2P3Bn/P2N4/3R1K2 b - - 1 38",
};

std::vector<Move> Legal(Position &pos) {
    Move list[MaxMoves];
    std::vector<Move> legal;
    for (Move *m = list, *end = GenPseudoLegalMoves(pos, list); m < end; m++)
        if (MakeLegalMove(pos, *m & MoveMask)) {
            legal.push_back(*m & MoveMask);
            UnmakeMove(pos, *m & MoveMask);
        }
    return legal;
}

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
        PositionCommand(pos, (std::string("fen ") + Fens[i % 16]).c_str());
        for (int ply = 0, plies = i < 16 ? 0 : int(rng() % 80); ply < plies; ply++) {
            std::vector<Move> moves = Legal(pos);
            if (moves.size() < 2) break;
            MakeMove(pos, moves[rng() % moves.size()]);
        }
        std::vector<Move> moves = Legal(pos);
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
