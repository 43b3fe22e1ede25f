/*
 * Runs the same go command on each stored position in turn and prints nodes and time per position,
 * then the totals. Every round sets up the position, parses the go text and launches the search
 * between two clock readings, so the times mean something only if the launch returns after the
 * search has ended. Counters are read right after each search and summed here.
 */
#include "shell/benchmark.h"

#include <cstdio>

#include "platform/platform.h"
#include "search/search.h"
#include "shell/go.h"
#include "shell/position_cmd.h"
#include "smp/threads.h"

// A row holds at most 127 characters plus the terminator.
const char BenchmarkPositions[16][128] = {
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

// Works on the caller's position, and asks for no new game between rounds.
void BenchmarkCommand(Position &pos, const char *goCommand) {
    uint64_t totalNodes = 0, totalMicros = 0, idleMicros = 0, totalTbHits = 0;
    for (int i = 0; i < 16; i++) {
        // Large enough for any row: 4 for the prefix, up to 127 of FEN, the newline and the
        // terminator make 133.
        char command[160];
        std::snprintf(command, sizeof command, "fen %s\n", BenchmarkPositions[i]);
        PositionCommand(pos, command);
        // A fresh writable copy each round; text beyond 255 characters is cut off.
        char go[256];
        std::snprintf(go, sizeof go, "%s", goCommand);
        ParseGo(pos, go);
        const uint64_t start = TickCountMs();
        LaunchSearch(pos);
        const uint64_t end = TickCountMs();
        const uint64_t nodes = TotalNodes();
        std::printf("Position %d: Nodes: %llu Time: %llums\n", i + 1, (unsigned long long)nodes,
                    (unsigned long long)(end - start));
        totalNodes += nodes;
        totalTbHits += TotalTbHits();
        idleMicros += TotalIdleMicroseconds();
        // Milliseconds become microseconds, the unit of the idle time.
        totalMicros += (end - start) * 1000;
    }
    std::printf("Total Nodes: %llu Time: %llums\n", (unsigned long long)totalNodes,
                (unsigned long long)(totalMicros / 1000));
    // Integer division first gives whole nodes per millisecond: 1234567 nodes in 1000000
    // microseconds print 1234000. Zero measured time prints 0.
    std::printf("Total NPS: %llu\n",
                (unsigned long long)(totalMicros ? totalNodes * 1000 / totalMicros * 1000 : 0));
    if (totalTbHits) std::printf("Total TbHits: %llu\n", (unsigned long long)totalTbHits);
    // With helpers: the share of the search threads' time spent waiting for work, a measure
    // of the parallel search that does not depend on how fast the machine runs at the moment.
    if (threadCount > 1 && totalMicros)
        std::printf("Thread Idle: %.1f %%\n",
                    100.0 * double(idleMicros) / double(threadCount * totalMicros));
    std::fflush(stdout);
}
