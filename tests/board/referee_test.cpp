// Divided perft of the engine binary against an independent referee program, on positions
// reached by seeded random play from positions full of castling, en passant, promotions and
// checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../support/engine_process.h"

namespace {

constexpr int ReplyMs = 10000;
constexpr int Depth = 3;

const char *const StartFens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    // Every double step of either side can be answered en passant.
    "r3k2r/1p1p1p1p/8/P1P1P1P1/1p1p1p1p/8/P1P1P1P1/R3K2R w KQkq - 0 1",
};
constexpr int PositionsPerStart = 60;
// Walks stay near their start so that its special moves stay on the board.
constexpr size_t MaxWalkPlies = 24;

struct EngineDivide {
    std::string fen;  // as the engine's board diagram shows it
    std::map<std::string, uint64_t> counts;
};

// Reads the engine's divided perft: the diagram ends with the FEN, then "<move> <leaves>/..."
// lines, then the TOTAL line.
bool ReadEngineDivide(EngineProcess &engine, EngineDivide &out) {
    std::vector<std::string> lines;
    if (!ReceiveUntil(engine, "TOTAL", lines, ReplyMs)) return false;
    out.counts.clear();
    out.fen.clear();
    bool afterDiagram = false;
    for (const std::string &line : lines) {
        if (line.rfind("        a   b", 0) == 0) {
            afterDiagram = true;
        } else if (afterDiagram && out.fen.empty()) {
            out.fen = line;
        } else if (afterDiagram && line.rfind("TOTAL", 0) != 0) {
            const size_t blank = line.find(' ');
            if (blank == std::string::npos) return false;
            out.counts[line.substr(0, blank)] =
                std::strtoull(line.c_str() + blank + 1, nullptr, 10);
        }
    }
    return afterDiagram;
}

std::string Differences(const std::map<std::string, uint64_t> &engine,
                        const std::map<std::string, uint64_t> &referee) {
    std::map<std::string, std::pair<std::string, std::string>> both;
    for (const auto &e : engine) both[e.first].first = std::to_string(e.second);
    for (const auto &r : referee) both[r.first].second = std::to_string(r.second);
    std::string out;
    for (const auto &b : both)
        if (b.second.first != b.second.second)
            out += "  " + b.first + ": engine " + (b.second.first.empty() ? "-" : b.second.first) +
                   ", referee " + (b.second.second.empty() ? "-" : b.second.second) + "\n";
    return out;
}

}  // namespace

TEST(Referee, DividedPerftOnRandomPositions) {
    const std::string refereePath = RefereePath();
    if (refereePath.empty()) GTEST_SKIP() << "no referee binary installed";
    EngineProcess engine, referee;
    ASSERT_TRUE(StartProcess(engine, TavrinnPath()));
    ASSERT_TRUE(StartProcess(referee, refereePath));

    std::mt19937 rng(7177);
    int compared = 0;
    for (const char *start : StartFens) {
        // A random tree walk: every position is new; the walk goes back to an earlier ply of its
        // path when it has gone far enough or hits a position without moves.
        std::vector<std::string> path;
        std::vector<std::vector<std::string>> untried;
        for (int n = 0; n < PositionsPerStart; n++) {
            if (n > 0) {
                if (path.size() >= MaxWalkPlies || untried.back().empty()) {
                    const size_t keep = rng() % (path.size() / 2 + 1);
                    path.resize(keep);
                    untried.resize(keep + 1);
                }
                while (untried.back().empty() && !path.empty()) {
                    path.pop_back();
                    untried.pop_back();
                }
                if (untried.back().empty()) break;
                std::vector<std::string> &options = untried.back();
                const size_t pick = rng() % options.size();
                path.push_back(options[pick]);
                options.erase(options.begin() + long(pick));
            }
            std::string command = std::string("position fen ") + start;
            if (!path.empty()) command += " moves";
            for (const std::string &m : path) command += " " + m;

            std::map<std::string, uint64_t> expected;
            ASSERT_TRUE(RefereeDivide(referee, command, Depth, expected, ReplyMs)) << command;
            ASSERT_TRUE(SendLine(engine, command));
            ASSERT_TRUE(SendLine(engine, "perft " + std::to_string(Depth)));
            EngineDivide got;
            ASSERT_TRUE(ReadEngineDivide(engine, got)) << command;
            ASSERT_TRUE(got.counts == expected) << "FEN " << got.fen << "\nafter " << command
                                                << "\n" << Differences(got.counts, expected);
            compared++;

            untried.emplace_back();
            for (const auto &entry : expected) untried.back().push_back(entry.first);
        }
    }
    EXPECT_GE(compared, 250);
}
