// The TotalBase side of the protocol, through the engine binary: the register button and its
// lines, the cache option, total-lookup, the database move at the root, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "egdb/total_files.h"
#include "support/engine_process.h"
#include "support/gaviota_referee.h"
#include "support/generated_tables.h"

namespace fs = std::filesystem;

namespace {

constexpr int ReplyMs = 20000;

struct TotalSession : testing::Test {
    TempDir dir;
    EngineProcess engine;

    void SetUp() override { ASSERT_TRUE(StartProcess(engine, TavrinnPath())); }

    std::vector<std::string> Exchange(const std::vector<std::string> &commands) {
        for (const std::string &c : commands) EXPECT_TRUE(SendLine(engine, c)) << c;
        EXPECT_TRUE(SendLine(engine, "isready"));
        std::vector<std::string> lines;
        EXPECT_TRUE(ReceiveUntil(engine, "readyok", lines, ReplyMs));
        if (!lines.empty()) lines.pop_back();
        return lines;
    }
    std::vector<std::string> Register() {
        return Exchange({"setoption name OrrelTotalBaseDirectory value " + dir.path,
                         "setoption name RegisterOrrelTotalBases"});
    }
    std::string Lookup(const std::string &fen) {
        for (const std::string &l : Exchange({"position fen " + fen, "total-lookup"}))
            if (l.rfind("OrrelTotalValue ", 0) == 0) return l.substr(16);
        return "(no answer)";
    }
    // The lines of a search up to bestmove.
    std::vector<std::string> Go(const std::string &fen, const std::string &go = "go depth 6") {
        EXPECT_TRUE(SendLine(engine, "position fen " + fen));
        EXPECT_TRUE(SendLine(engine, go));
        std::vector<std::string> lines;
        EXPECT_TRUE(ReceiveUntil(engine, "bestmove", lines, ReplyMs)) << fen;
        return lines;
    }
    void Table(const char *subdir, const char *name, uint8_t value) {
        fs::create_directories(dir.path + "/" + subdir);
        WriteConstantTable(dir.path + "/" + subdir, name, value);
    }
};

// The line of a move the databases decided, as an interface reads it: score kind and number,
// nodes, time, tbhits and the move.
constexpr const char *DepthZeroLine = "info depth 0 score (cp|mate) (-?[0-9]+) nodes ([0-9]+) time "
                                      "([0-9]+) tbhits ([0-9]+) pv ([a-h][1-8][a-h][1-8][qrbn]?)";

bool Has(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int CountPrefix(const std::vector<std::string> &lines, const std::string &prefix) {
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }));
}

TEST_F(TotalSession, RegisterButtonCacheOptionAndLookups) {
    Table("3", "Q", 1);
    Table("3", "q", 7);
    Table("4", "Qr", 2);
    const std::vector<std::string> first = Register();
    EXPECT_TRUE(Has(first, "info string Reading directory " + dir.path));
    EXPECT_TRUE(Has(first, "info string Reading directory " + dir.path + "/3"));
    EXPECT_TRUE(Has(first, "info string Directory " + dir.path + "/6 not found"));
    // Entries in name order.
    EXPECT_TRUE(Has(first, "info string Register OrrelTotalBase #0 KKQ"));
    EXPECT_TRUE(Has(first, "info string Register OrrelTotalBase #1 KQK"));
    EXPECT_TRUE(Has(first, "info string Register OrrelTotalBase #2 KQKR"));
    EXPECT_TRUE(Has(first, "info string Button RegisterOrrelTotalBases pushed, action worked true"));
    // One super-block for each 3-man table, two for KQKR, each offset table ending with the
    // end of the data.
    EXPECT_TRUE(Has(first, "info string 3 OrrelTotalBases registered with 7 indici 0mb"));
    // Pressing the button again registers nothing twice.
    const std::vector<std::string> second = Register();
    EXPECT_EQ(CountPrefix(second, "info string Register OrrelTotalBase"), 0);
    EXPECT_TRUE(Has(second, "info string 3 OrrelTotalBases registered with 7 indici 0mb"));

    EXPECT_EQ(Lookup("8/8/8/4k3/8/8/8/KQ6 w - - 0 1"), "1");
    EXPECT_EQ(Lookup("8/8/8/4k3/8/8/8/KQ6 b - - 0 1"), "7");
    EXPECT_EQ(Lookup("8/8/8/4k3/8/8/8/KQ5r w - - 0 1"), "2");
    EXPECT_EQ(Lookup("8/8/8/4k3/8/8/8/KR6 w - - 0 1"), "-100");

    const std::vector<std::string> cache = Exchange({"setoption name OrrelTotalBaseCacheSize value 5"});
    EXPECT_TRUE(Has(cache, "TotalBaseCache is 4mb + (1mb)"));
    EXPECT_EQ(Lookup("8/8/8/4k3/8/8/8/KQ6 b - - 0 1"), "7");
}

TEST_F(TotalSession, RootMovesFromTheDatabase) {
    Table("3", "Q", 1);  // won for the side with the queen
    Table("3", "q", 5);  // lost, mated in two, for the bare king
    Table("3", "N", 2);
    Table("3", "n", 2);
    Table("3", "R", 1);
    Table("3", "r", 5);
    Register();
    struct Case {
        const char *fen;
        const char *score;  // of the depth-0 line; nullptr: searched
        const char *says = nullptr;  // a line the engine prints first
    };
    // Every move of the winner leads to a loss in two for the bare king: a mate in three. The
    // bare king's loss in two cannot hold: after any move and the fastest answer it is still
    // lost in two, so its table is refused and the engine searches.
    const std::string refused = "info string OrrelTotalBase " + dir.path +
                                "/3/COMP.KKQ unusable: inconsistent values, a lost position has a "
                                "defence longer than its distance";
    const Case cases[] = {
        {"8/8/8/4k3/8/8/8/KQ6 w - - 0 1", "mate 3"},
        {"8/8/8/4k3/8/8/8/KQ6 b - - 0 1", nullptr, refused.c_str()},
        {"8/8/8/4k3/8/8/8/KN6 w - - 0 1", "cp 0"},
        {"8/8/8/4k3/8/8/8/4K2R w K - 0 1", nullptr},  // castling right: searched
        {"8/8/8/4k3/8/8/8/4K2R w - - 0 1", "mate 3"},
    };
    const std::regex depthZero(DepthZeroLine);
    for (const Case &c : cases) {
        const std::vector<std::string> lines = Go(c.fen);
        if (c.says) {
            EXPECT_EQ(lines.front(), c.says) << c.fen;
        }
        std::smatch m;
        const bool fromDatabase = std::any_of(lines.begin(), lines.end(), [&](const std::string &l) {
            return std::regex_match(l, m, depthZero);
        });
        EXPECT_EQ(fromDatabase, c.score != nullptr) << c.fen;
        if (!fromDatabase || !c.score) continue;
        for (const std::string &l : lines)
            if (std::regex_match(l, m, depthZero)) {
                EXPECT_EQ(m[1].str() + " " + m[2].str(), c.score) << c.fen;
                // A ponder move only where an earlier search left one in the table.
                const std::regex bestmove("bestmove " + m[6].str() +
                                          "( ponder [a-h][1-8][a-h][1-8][qrbn]?)?");
                EXPECT_TRUE(std::regex_match(lines.back(), bestmove)) << lines.back();
            }
        // No search ran.
        EXPECT_EQ(CountPrefix(lines, "info depth 1"), 0) << c.fen;
    }
    // Seven men, two of them a blocked pair: counted as six, the root is still probed (a Z
    // and three units; the blocked pawns cannot move and nothing can be captured).
    Table("Z", "ZNBn", 1);
    Table("Z", "ZNnb", 5);
    Register();
    {
        const std::vector<std::string> pair = Go("6k1/8/8/4p3/1n2P3/7B/8/1N5K w - - 0 1");
        EXPECT_EQ(CountPrefix(pair, "info depth 0 score mate 3 "), 1);
    }
    // An en passant square: searched.
    Table("4", "Pp", 1);
    Table("4", "pP", 5);
    const std::vector<std::string> lines = Go("8/8/8/3pP3/8/8/8/K6k w - d6 0 2");
    EXPECT_EQ(CountPrefix(lines, "info depth 0 score"), 0);
}

// The root line on real tables, read as an interface reads it: a mate in moves with the
// table's distance (the known longest mates, and gaviotatb for three men), a draw as cp 0, and
// mates that rank by their distance whatever the material.
TEST_F(TotalSession, DatabaseLinesShowMatesInMoves) {
    std::string error;
    const std::string tables = GeneratedTables(TestMaterials(), error);
    ASSERT_FALSE(tables.empty()) << error;
    Exchange({"setoption name OrrelTotalBaseDirectory value " + tables,
              "setoption name RegisterOrrelTotalBases"});
    struct Case {
        const char *what, *fen;
        int mate;  // in moves; 0: a draw
    };
    const Case cases[] = {
        {"KRvK, longest mate", "7K/8/8/8/8/8/2k5/1R6 w - - 0 1", 16},
        {"KQvKR, longest mate", "8/8/8/8/2r5/8/2k5/K6Q w - - 0 1", 35},
        {"KBNvK, longest mate", "8/8/8/8/8/7B/8/Nk5K w - - 0 1", 33},
        {"KQvKR, short mate", "8/8/8/8/8/8/r7/k1KQ4 w - - 0 1", 2},
        {"KRvK", "8/8/8/4k3/8/8/8/KR6 w - - 0 1", 15},
        {"KQvKR, the rook taken", "8/8/8/4k3/8/8/8/KQ5r w - - 0 1", 10},
        {"KRvK, mated", "8/8/8/4k3/8/8/8/KR6 b - - 0 1", -15},
        {"KRvK, mated soon", "8/8/8/8/8/8/8/k1K2R2 b - - 0 1", -2},
        {"KQvKR, the queen taken", "8/8/8/4k3/8/8/8/KQ4r1 b - - 0 1", 0},
    };
    std::string noReferee;
    const bool referee = GaviotaAvailable(noReferee);
    if (!referee) std::printf("three-man distances not refereed: %s\n", noReferee.c_str());
    const std::regex depthZero(DepthZeroLine);
    // An interface's order of scores: mates by distance above every centipawn score, being
    // mated below them.
    auto rank = [](bool isMate, int n) {
        return !isMate ? n : n > 0 ? 1000000 - n : -1000000 - n;
    };
    std::vector<std::pair<int, int>> ranked;  // (rank of the line read, case)
    for (int i = 0; i < int(std::size(cases)); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        const std::vector<std::string> lines = Go(c.fen);
        std::smatch m;
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string &l) {
            return std::regex_match(l, m, depthZero);
        });
        ASSERT_NE(line, lines.end()) << c.fen;
        const bool isMate = m[1] == "mate";
        const int n = std::stoi(m[2].str());
        EXPECT_EQ(isMate, c.mate != 0) << *line;
        EXPECT_EQ(n, c.mate) << *line;
        EXPECT_EQ(m[3].str(), "0") << *line;  // no search ran
        EXPECT_GT(std::stoi(m[5].str()), 0) << *line;
        // Nothing to ponder on: the table's move needed no search.
        EXPECT_EQ(lines.back(), "bestmove " + m[6].str());
        // The table's own distance: after a winning move the bare side is mated in one move
        // less; a lost root holds its own distance; a drawing move keeps the draw.
        const std::string after = Lookup(std::string(c.fen) + " moves " + m[6].str());
        if (c.mate > 0) {
            EXPECT_EQ(std::stoi(after), 3 + c.mate - 1) << c.fen;
        } else if (c.mate < 0) {
            EXPECT_EQ(std::stoi(Lookup(c.fen)), 3 - c.mate) << c.fen;
        } else {
            EXPECT_EQ(after, "2") << c.fen;
        }
        int gaviota = 0;
        if (referee && std::string(c.what).rfind("KRvK", 0) == 0) {
            ASSERT_TRUE(GaviotaMate(c.fen, gaviota)) << c.fen;
            EXPECT_EQ(gaviota, c.mate) << c.fen;
        }
        ranked.push_back({rank(isMate, n), i});
    }
    // Ranked by the lines read, the cases come in the order of their true results.
    std::stable_sort(ranked.begin(), ranked.end(), [](auto a, auto b) { return a.first > b.first; });
    for (size_t k = 1; k < ranked.size(); k++) {
        const Case &better = cases[ranked[k - 1].second], &worse = cases[ranked[k].second];
        EXPECT_GE(rank(better.mate != 0, better.mate), rank(worse.mate != 0, worse.mate))
            << better.what << " ranked above " << worse.what;
    }
    EXPECT_EQ(std::string(cases[ranked.front().second].what), "KQvKR, short mate");
}

// Damaged files of one table, each in a fresh engine: the engine answers, plays on and
// reports what it refused.
TEST_F(TotalSession, DamagedFilesNeverStopTheEngine) {
    std::vector<uint8_t> values(ShapeOf("Pn").positions);
    for (size_t i = 0; i < values.size(); i++) values[i] = uint8_t(1 + (i / 977) % 30);
    const std::string tableDir = dir.path + "/4";
    fs::create_directories(tableDir);
    ASSERT_EQ(WriteTable(tableDir, "Pn", values, 1), "");
    const std::string data = tableDir + "/COMP.KPKN", index = tableDir + "/iCOMP.KPKN";
    const std::string dataCopy = dir.path + "/data", indexCopy = dir.path + "/index";
    fs::copy_file(data, dataCopy);
    fs::copy_file(index, indexCopy);
    struct Damage {
        const char *what, *expect;
        std::function<void()> apply;
    };
    const std::vector<Damage> damages = {
        {"flipped bytes", "info string OrrelTotalBase ",
         [&] {
             std::fstream f(data, std::ios::in | std::ios::out | std::ios::binary);
             const size_t size = fs::file_size(data);
             for (size_t at = 5; at < size; at += 97) {
                 f.seekp(long(at));
                 f.put(char(at * 31));
             }
         }},
        {"cut short", "info string OrrelTotalBase ", [&] { fs::resize_file(data, fs::file_size(data) / 3); }},
        {"deleted data", "info string OrrelTotalBase ", [&] { fs::remove(data); }},
        {"changed magic", "DATA failed",
         [&] {
             std::fstream f(index, std::ios::in | std::ios::out | std::ios::binary);
             f.put('X');
         }},
        {"cut index", "DATA failed", [&] { fs::resize_file(index, 30); }},
    };
    for (const Damage &d : damages) {
        fs::copy_file(dataCopy, data, fs::copy_options::overwrite_existing);
        fs::copy_file(indexCopy, index, fs::copy_options::overwrite_existing);
        d.apply();
        EngineProcess e;
        ASSERT_TRUE(StartProcess(e, TavrinnPath()));
        std::swap(engine.pid, e.pid);
        std::swap(engine.input, e.input);
        std::swap(engine.output, e.output);
        std::swap(engine.pending, e.pending);
        std::vector<std::string> lines = Register();
        // Positions spread over the table: each answers with a value or -100.
        const char *fens[] = {"8/8/8/4k3/8/2n5/P7/K7 w - - 0 1", "7k/8/8/8/3P4/8/5n2/K7 w - - 0 1",
                              "n7/8/8/8/8/4P3/1k6/7K w - - 0 1", "8/1P6/8/8/k7/8/8/4K2n w - - 0 1"};
        for (const char *fen : fens) {
            std::vector<std::string> out = Exchange({"position fen " + std::string(fen), "total-lookup"});
            lines.insert(lines.end(), out.begin(), out.end());
            EXPECT_EQ(CountPrefix(out, "OrrelTotalValue "), 1) << d.what;
            const std::vector<std::string> search = Go(fen, "go depth 4");
            EXPECT_EQ(CountPrefix(search, "bestmove "), 1) << d.what;
        }
        const bool reported = std::any_of(lines.begin(), lines.end(),
                                          [&](const std::string &l) { return l.find(d.expect) != std::string::npos; });
        EXPECT_TRUE(reported) << d.what;
        SendLine(engine, "quit");
        EXPECT_EQ(WaitForExit(engine, ReplyMs), 0) << d.what;
    }
}

TEST_F(TotalSession, VerifyTripleAgreesOrEndsTheProgram) {
    const std::string command = std::string(TAVRINN_TBGEN_BINARY) + " -t 2 -o " + dir.path + " KQvK > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<std::string> setup = {"setoption name OrrelTripleBaseDirectory value " + dir.path,
                                            "setoption name LoadOrrelTripleBases",
                                            "setoption name OrrelTotalBaseDirectory value " + dir.path,
                                            "setoption name RegisterOrrelTotalBases"};
    std::vector<std::string> lines = Exchange(setup);
    lines = Exchange({"verify-triple 7 0 0 0"});
    EXPECT_TRUE(Has(lines, "Start 7|0|0|0"));
    EXPECT_EQ(CountPrefix(lines, "AllDone "), 1);
    EXPECT_EQ(CountPrefix(lines, "VerBad"), 0);
    SendLine(engine, "quit");
    EXPECT_EQ(WaitForExit(engine, ReplyMs), 0);

    // A TotalBase that calls every KQK position with the bare king to move a draw (the
    // verification sets up black to move).
    WriteConstantTable(dir.path + "/3", "q", 2);
    // Files made by hand, not by the generator: without the manifest they load unchecked.
    fs::remove(dir.path + "/3/MANIFEST");
    EngineProcess second;
    ASSERT_TRUE(StartProcess(second, TavrinnPath()));
    std::swap(engine.pid, second.pid);
    std::swap(engine.input, second.input);
    std::swap(engine.output, second.output);
    std::swap(engine.pending, second.pending);
    Exchange(setup);
    ASSERT_TRUE(SendLine(engine, "verify-triple 7 0 0 0"));
    const std::string rest = ReceiveRest(engine, ReplyMs);
    EXPECT_NE(rest.find("VerBad "), std::string::npos) << rest.substr(0, 500);
    EXPECT_NE(rest.find("trip:-1 tot:0"), std::string::npos) << rest.substr(0, 500);
    EXPECT_EQ(rest.find("AllDone"), std::string::npos);
    EXPECT_EQ(WaitForExit(engine, ReplyMs), 1);
}

}  // namespace
