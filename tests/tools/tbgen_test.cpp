// The table generator: known endgame facts, an independent mate search, Debian's gaviotatb data,
// the file encoding against the engine's reader, and bad input to the program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>

#include "board/attacks.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/tables.h"
#include "egdb/block_decode.h"
#include "egdb/total_files.h"
#include "egdb/triple.h"
#include "eval/kpk.h"
#include "support/generated_tables.h"
#include "support/shell_command.h"
#include "support/test_position.h"
#include "tbgen/board.h"
#include "tbgen/retrograde.h"
#include "tbgen/tbgen.h"
#include "total_table.h"
#include "triple_encode.h"

#ifdef TAVRINN_HAVE_GAVIOTATB
#include <gtb-probe.h>
#endif

using namespace tbgen;

namespace {

// Materials the tests read; generated once into a directory shared by every test process.
const char *const Materials = "KQvK KRvK KBvK KNvK KPvK KNNvK KQvKR KPvKP Z";

// The generator's run with --verify over the materials, made once per generator binary.
const GeneratorRun &Tables() {
    static const GeneratorRun run = [] {
        InitEngine();
        std::vector<std::string> arguments = {"--verify"};
        std::istringstream names(Materials);
        for (std::string m; names >> m;)
            arguments.push_back(m);
        return RunGeneratorOnce(arguments, "tbgen");
    }();
    return run;
}

// The distances of the named tables, read whole from the run's TotalBase files (the tables
// they look up opened through the block cache).
struct Distances {
    TableSet set;
    explicit Distances(std::initializer_list<const char *> names) {
        const GeneratorRun &t = Tables();
        std::vector<Material> materials;
        std::istringstream in(Materials);
        for (std::string text; in >> text;) {
            Material m;
            std::string error;
            EXPECT_TRUE(ParseMaterial(text, m, error)) << error;
            materials.push_back(m);
        }
        Options options;
        options.dir = t.dir;
        options.threads = 4;
        for (const Material &m : OrderOfRun(materials).order) {
            bool wanted = false;
            for (const std::string &n : TableNames(m))
                for (const char *name : names) wanted |= n == name;
            std::string error;
            EXPECT_TRUE(wanted ? ValuesFromFiles(set, m, options, error)
                               : OpenTableFiles(t.dir, m, set, error))
                << MaterialName(m) << ": " << error;
        }
        for (const char *name : names)
            EXPECT_TRUE(set.Find(name) && !set.Find(name)->value.empty()) << name;
    }
    const Table &operator[](const char *name) const { return *set.Find(name); }
};

TEST(TableGenerator, RunsAndVerifiesItsTables) {
    const GeneratorRun &t = Tables();
    ASSERT_EQ(t.exitCode, 0) << t.log;
    for (const char *m : {"KQvK", "KRvK", "KBvK", "KNvK", "KPvK", "KNNvK", "KQvKR", "KPvKP", "Z"})
        EXPECT_NE(t.log.find(std::string(m) + " verified"), std::string::npos) << m;
    EXPECT_NE(t.log.find("longest mate 35 moves"), std::string::npos);  // KQ against KR
    // Files by men, the bare kings, the Z table.
    for (const char *f : {"/2/TRIPLE.K", "/3/TRIPLE.Q", "/3/TRIPLE.p", "/4/TRIPLE.Qr", "/4/TRIPLE.Rq",
                          "/4/TRIPLE.Pp", "/Z/TRIPLE.Z"})
        EXPECT_EQ(access((t.dir + f).c_str(), R_OK), 0) << f;

    // Progress: every table numbered in the run's order, with an estimate once one is made; then
    // the files and disk use of each directory.
    const std::regex announced(R"(table (\d+) of (\d+): \S+ \((\S+ \S+) elapsed, ([^)]*)\))");
    int expected = 1, count = 0;
    std::istringstream in(t.log);
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (!std::regex_match(line, match, announced)) continue;
        EXPECT_EQ(std::stoi(match[1]), expected++) << line;
        count = std::stoi(match[2]);
        if (expected > 2) {
            EXPECT_EQ(match[4].str().rfind("about ", 0), 0u) << line;
        }
    }
    EXPECT_GE(count, 9);
    EXPECT_EQ(expected, count + 1);
    const size_t summary = t.log.find("files in " + t.dir + ":\n");
    ASSERT_NE(summary, std::string::npos) << t.log;
    for (const char *d : {"\n  3 ", "\n  4 ", "\n  Z ", "\n  total "})
        EXPECT_NE(t.log.find(d, summary), std::string::npos) << d << t.log.substr(summary);
    EXPECT_EQ(t.log.find("\n  dtm ", summary), std::string::npos) << t.log.substr(summary);
}

// A table read from its TotalBase files, as later tables look it up (either side to move, the
// Z candidates tried first), gives the values its generation made: losses and draws from the
// bytes, wins from the losses of their moves, with en passant (KPvKP), blocked pairs (Z) and
// captures into smaller tables (KQvKR).
TEST(TableGenerator, TablesReadFromTheirFilesGiveTheGeneratedValues) {
    const GeneratorRun &t = Tables();
    ASSERT_EQ(t.exitCode, 0) << t.log;
    for (const char *text : {"KQvKR", "KPvKP", "Z"}) {
        Material m;
        std::string error;
        ASSERT_TRUE(ParseMaterial(text, m, error)) << error;
        TableSet made, read;
        const std::vector<Material> order = OrderOfRun({m}).order;
        // The material itself read from its files, and made again beside the same smaller tables.
        for (const Material &s : order) {
            ASSERT_TRUE(OpenTableFiles(t.dir, s, read, error)) << error;
            if (MaterialKey(s) != MaterialKey(m)) {
                ASSERT_TRUE(OpenTableFiles(t.dir, s, made, error)) << error;
            }
        }
        for (const std::string &n : TableNames(m)) made.Add(n);
        ASSERT_TRUE(GenerateMaterial(made, m, 4, false, nullptr).ok) << text;
        uint64_t compared = 0, wins = 0, wrong = 0;
        for (const std::string &n : TableNames(m)) {
            const Table &generated = *made.Find(n);
            ASSERT_TRUE(read.Find(n) && read.Find(n)->value.empty() && read.Find(n)->files) << n;
            for (uint64_t x = 0; x < generated.value.size(); ++x) {
                const int v = generated.value[x];
                Board b, flipped;
                if (v == Illegal || !DecodeIndex(generated, x, b)) continue;
                FlipBoard(b, flipped);
                int white = 0, black = 0;
                const bool ok = LookupValue(read, b, true, white) &&
                                LookupValue(read, flipped, false, black);
                if (!ok || white != v || black != v) {
                    if (++wrong < 5)
                        ADD_FAILURE() << n << " index " << x << ": generated " << v
                                      << ", from the files " << white << " and " << black;
                }
                ++compared;
                wins += IsWin(v);
            }
        }
        EXPECT_EQ(wrong, 0u) << text;
        EXPECT_GT(wins, compared / 20) << text;
    }
}

// The lone king draws only when stalemated or when it can take the piece at once.
TEST(TableGenerator, QueenAndRookWinExceptStalemateAndImmediateCapture) {
    Distances d({"Q", "q", "R", "r"});
    for (const char *pair : {"Qq", "Rr"}) {
        const char strong[2] = {pair[0], 0}, weak[2] = {pair[1], 0};
        const Table &s = d[strong];
        for (int16_t v : s.value)
            if (v != Illegal) {
                ASSERT_TRUE(IsWin(v)) << strong;
            }
        const Table &w = d[weak];
        int draws = 0;
        for (uint64_t x = 0; x < w.value.size(); ++x) {
            Board b;
            if (!DecodeIndex(w, x, b)) continue;
            GenMove moves[256];
            int n = WhiteMoves(b, NoSquare, moves), legal = 0;
            bool takes = false;
            for (int i = 0; i < n; ++i) {
                Board after;
                PlayWhite(b, moves[i], after);
                if (InCheck(after, 0)) continue;
                ++legal;
                takes |= moves[i].capture;
            }
            bool drawn = (legal == 0 && !InCheck(b, 0)) || takes;
            ASSERT_EQ(w.value[x] == 0, drawn) << weak << " " << x;
            if (!drawn) {
                ASSERT_TRUE(IsLoss(w.value[x]));
            }
            draws += drawn;
        }
        EXPECT_GT(draws, 0);
    }
}

TEST(TableGenerator, MinorPiecesDrawAndTwoKnightsMateOnlyByForce) {
    Distances d({"B", "b", "N", "n", "NN", "nn"});
    for (const char *name : {"B", "b", "N", "n"})
        for (int16_t v : d[name].value)
            if (v != Illegal) {
                ASSERT_EQ(v, 0) << name;
            }
    // Two knights cannot force mate; only positions where the lone king must walk into it are won.
    uint64_t legal = 0, won = 0, lost = 0;
    for (int16_t v : d["NN"].value) legal += v != Illegal, won += IsWin(v), lost += IsLoss(v);
    EXPECT_EQ(lost, 0u);
    EXPECT_GT(won, 0u);
    EXPECT_LT(won * 1000, legal);
    for (int16_t v : d["nn"].value) legal += v != Illegal, won += IsWin(v), lost += IsLoss(v);
    EXPECT_GT(lost, 0u);
}

TEST(TableGenerator, KingAndPawnAgreesWithTheEvaluationsTable) {
    Distances d({"P", "p"});
    int compared = 0;
    for (Square wk = 0; wk < 64; ++wk)
        for (Square bk = 0; bk < 64; ++bk)
            for (Square p = 8; p < 56; ++p) {
                if (wk == bk || wk == p || bk == p || (KingAttacks[wk] & Bit(bk))) continue;
                Board b;
                ClearBoard(b);
                PutUnit(b, wk, WhiteKingCode);
                PutUnit(b, bk, BlackKingCode);
                PutUnit(b, p, CodePawn);
                for (int side : {KpkPawnSideToMove, KpkDefenderToMove}) {
                    bool whiteToMove = side == KpkPawnSideToMove;
                    if (whiteToMove && InCheck(b, 1)) continue;  // the defender in check, White to move
                    int v;
                    ASSERT_TRUE(LookupValue(d.set, b, whiteToMove, v));
                    bool pawnWins = whiteToMove ? IsWin(v) : IsLoss(v);
                    bool kpk = (KpkTable[side][wk * 64 + bk][RankOf(p) - 1] >> FileOf(p)) & 1;
                    ASSERT_EQ(pawnWins, kpk) << "wk " << wk << " bk " << bk << " p " << p << " side " << side;
                    ++compared;
                }
            }
    EXPECT_GT(compared, 300000);
}

// An independent mate search over the engine's own move generation.
struct MateSearch {
    Position &pos;
    template <Color Us> int LegalMoves(Move *out) {
        ComputeAttackInfo(pos);
        Move list[MaxMoves];
        Move *end = GenCaptures<Us>(pos, list, Us == White ? pos.pieceBB[8] : pos.pieceBB[0]);
            end = GenQuiet<Us>(pos, end, NoHistory);
        int n = 0;
        for (Move *m = list; m < end; ++m) {
            Move move = *m & MoveMask;
            MakeMove<Us>(pos, move);
            ComputeAttackInfo(pos);
            bool legal = Us == White ? !(pos.state->blackAttacks & Bit(pos.whiteKingSquare))
                                     : !(pos.state->whiteAttacks & Bit(pos.blackKingSquare));
            UnmakeMove<Us>(pos, move);
            if (legal) out[n++] = move;
        }
        ComputeAttackInfo(pos);
        return n;
    }
    bool InCheckNow() {
        ComputeAttackInfo(pos);
        return pos.whiteToMove ? (pos.state->blackAttacks & Bit(pos.whiteKingSquare)) != 0
                               : (pos.state->whiteAttacks & Bit(pos.blackKingSquare)) != 0;
    }
    int Moves(Move *out) { return pos.whiteToMove ? LegalMoves<White>(out) : LegalMoves<Black>(out); }
    // The side to move mates within plies (odd).
    bool CanMate(int plies) {
        if (plies < 1) return false;
        Move moves[MaxMoves];
        int n = Moves(moves);
        for (int i = 0; i < n; ++i) {
            MakeMove(pos, moves[i]);
            bool mates = IsMated(plies - 1);
            UnmakeMove(pos, moves[i]);
            if (mates) return true;
        }
        return false;
    }
    // The side to move is mated within plies (even): now, or after every move.
    bool IsMated(int plies) {
        Move moves[MaxMoves];
        int n = Moves(moves);
        if (n == 0) return InCheckNow();
        if (plies < 2) return false;
        for (int i = 0; i < n; ++i) {
            MakeMove(pos, moves[i]);
            bool mates = CanMate(plies - 1);
            UnmakeMove(pos, moves[i]);
            if (!mates) return false;
        }
        return true;
    }
};

TEST(TableGenerator, DistancesAgreeWithAnIndependentMateSearch) {
    Distances d({"Q", "q", "R", "r", "Qr", "Rq", "NN", "nn"});
    TestPosition holder;
    std::mt19937_64 random(2024);
    int checked = 0, shortMates = 0;
    for (const char *name : {"Q", "q", "R", "r", "Qr", "Rq", "NN", "nn"}) {
        const Table &t = d[name];
        int taken = 0, shortTaken = 0;
        for (int tries = 0; tries < 200000 && taken < 40; ++tries) {
            uint64_t x = random() % t.value.size();
            int v = t.value[x];
            Board b;
            if (v == Illegal || !DecodeIndex(t, x, b)) continue;
            bool isShort = v != 0 && PliesOf(v) <= 3;
            // Half of the sample from short mates, which the search can see.
            if (!isShort && taken - shortTaken >= 20) continue;
            if (isShort && shortTaken >= 20) continue;
            ASSERT_TRUE(PositionOfBoard(b, holder.pos));
            MateSearch search{holder.pos};
            const int horizon = 3;
            bool wins = IsWin(v) && PliesOf(v) <= horizon;
            ASSERT_EQ(search.CanMate(horizon), wins) << name << " " << x << " value " << v;
            if (wins && PliesOf(v) >= 3) {
                ASSERT_FALSE(search.CanMate(PliesOf(v) - 2)) << name << " " << x;
            }
            bool loses = IsLoss(v) && PliesOf(v) <= horizon - 1;
            ASSERT_EQ(search.IsMated(horizon - 1), loses) << name << " " << x << " value " << v;
            if (loses && PliesOf(v) >= 2) {
                ASSERT_FALSE(search.IsMated(PliesOf(v) - 2)) << name << " " << x;
            }
            ++taken, ++checked;
            shortTaken += isShort;
            shortMates += isShort;
        }
    }
    EXPECT_GE(checked, 250);
    EXPECT_GE(shortMates, 100);
}

TEST(TableGenerator, ThreeManDistancesAgreeWithGaviota) {
#ifndef TAVRINN_HAVE_GAVIOTATB
    GTEST_SKIP() << "libgaviotatb-dev not found when building: no gaviotatb referee";
#else
    const char *path = "/usr/share/gaviotatb/gtb4";
    if (access((std::string(path) + "/kqk.gtb.cp4").c_str(), R_OK) != 0)
        GTEST_SKIP() << "gaviotatb data missing in " << path;
    const char **paths = tbpaths_init();
    paths = tbpaths_add(paths, path);
    tb_init(0, tb_CP4, paths);
    tbcache_init(4 << 20, 0);
    Distances d({"Q", "q", "R", "r", "B", "b", "N", "n", "P", "p"});
    static const unsigned char Pieces[8] = {tb_NOPIECE, tb_PAWN, tb_KNIGHT, tb_KING, tb_BISHOP, tb_NOPIECE, tb_ROOK, tb_QUEEN};
    uint64_t compared = 0;
    for (const char *name : {"Q", "q", "R", "r", "B", "b", "N", "n", "P", "p"}) {
        const Table &t = d[name];
        for (uint64_t x = 0; x < t.value.size(); ++x) {
            int v = t.value[x];
            Board b;
            if (v == Illegal || !DecodeIndex(t, x, b)) continue;
            unsigned wSq[4], bSq[4];
            unsigned char wPc[4], bPc[4];
            int nw = 0, nb = 0;
            for (Bitboard u = b.occ; u;) {
                Square s = PopLsb(u);
                int code = b.sq[s];
                if (ColourOf(uint8_t(code)) == 0) wSq[nw] = unsigned(s), wPc[nw++] = Pieces[code & 7];
                else bSq[nb] = unsigned(s), bPc[nb++] = Pieces[code & 7];
            }
            wSq[nw] = tb_NOSQUARE, wPc[nw] = tb_NOPIECE, bSq[nb] = tb_NOSQUARE, bPc[nb] = tb_NOPIECE;
            unsigned info = 0, plies = 0;
            ASSERT_TRUE(tb_probe_hard(tb_WHITE_TO_MOVE, tb_NOSQUARE, tb_NOCASTLE, wSq, bSq, wPc, bPc, &info, &plies))
                << name << " " << x;
            // White is to move here: a white mate is a win for the side to move.
            if (info == tb_DRAW) {
                ASSERT_EQ(v, 0) << name << " " << x;
            } else if (info == tb_WMATE) {
                ASSERT_TRUE(IsWin(v)) << name << " " << x;
                ASSERT_EQ(unsigned(PliesOf(v)), plies) << name << " " << x;
            } else {
                ASSERT_EQ(info, unsigned(tb_BMATE));
                ASSERT_TRUE(IsLoss(v)) << name << " " << x;
                ASSERT_EQ(unsigned(PliesOf(v)), plies) << name << " " << x;
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 350000u);
    tbcache_done();
    tb_done();
    tbpaths_done(paths);
#endif
}

// Random allowed-value masks with runs of every length: what the encoder writes, the engine's
// reader decodes to an allowed value at every index.
TEST(TableGenerator, EncodedFilesDecodeToAllowedValuesInTheReader) {
    InitEngine();
    TableShape shape;
    ASSERT_TRUE(TableShapeFromName("Rn", IndexFamily::Triple, shape));
    std::mt19937_64 random(7);
    std::vector<uint8_t> allowed;
    while (allowed.size() < shape.positions) {
        uint64_t kind = random() % 10;
        uint64_t length = kind < 4 ? 1 : kind < 7 ? 1 + random() % 40 : kind < 9 ? 1 + random() % 5000 : 1 + random() % 300000;
        uint8_t mask = uint8_t(1 + random() % 7);
        for (uint64_t i = 0; i < length && allowed.size() < shape.positions; ++i) allowed.push_back(mask);
    }
    std::string dir = "/tmp/tavrinn-tbgen-encode-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0755);
    for (int blockSize : {64, 256, 4096}) {
        TripleFile file = EncodeTriple(allowed, blockSize);
        ASSERT_FALSE(file.singleValue);
        {
            std::ofstream out(dir + "/TRIPLE.Rn", std::ios::binary);
            out.write(reinterpret_cast<const char *>(file.bytes.data()), std::streamsize(file.bytes.size()));
        }
        UnloadTripleBases();
        ASSERT_TRUE(LoadTripleFile(dir.c_str(), "TRIPLE.", "Rn"));
        const TripleTable &t = TripleTables[tripleTableCount - 1];
        for (uint64_t x = 0; x < shape.positions; x += 1 + random() % 7) {
            int v = DecodeTripleValue(t, uint32_t(x));
            ASSERT_TRUE(v >= 1 && v <= 3 && (allowed[x] >> (v - 1) & 1))
                << "block " << blockSize << " index " << x;
        }
    }
    UnloadTripleBases();
    // States handed over in chunks of any size, many shorter than the encoder's lookahead of
    // 4096 states, give the same file; runs of up to a few thousand let the lookahead decide.
    std::vector<uint8_t> mixed;
    while (mixed.size() < 400000) {
        const uint64_t length = 1 + random() % (random() % 2 ? 50 : 6000);
        mixed.insert(mixed.end(), length, uint8_t(1 + random() % 7));
    }
    for (int blockSize : {64, 4096}) {
        const TripleFile whole = EncodeTriple(mixed, blockSize);
        TripleEncoder encoder(blockSize);
        for (size_t at = 0; at < mixed.size();) {
            const uint64_t kind = random() % 3;
            const size_t length = std::min<size_t>(
                mixed.size() - at, kind == 0 ? 1 : 1 + random() % (kind == 1 ? 4096 : 50000));
            encoder.Add(mixed.data() + at, length);
            at += length;
        }
        EXPECT_TRUE(encoder.Finish().bytes == whole.bytes) << "block " << blockSize;
    }
    // A table where one value fits everything is a single-value file.
    std::vector<uint8_t> drawsOrLosses(1000, 6);
    drawsOrLosses[500] = 2;
    TripleFile single = EncodeTriple(drawsOrLosses, 256);
    EXPECT_TRUE(single.singleValue);
    EXPECT_EQ(single.bytes[0], 2);
    EXPECT_EQ(single.bytes[1], 0);
    RunCommand("rm -rf '" + dir + "'");
}

// The TotalBase values are made and encoded a batch of blocks at a time: indices that are no
// position continue the run before them across blocks and batches exactly as when the whole
// table is filled in order.
TEST(TableGenerator, TotalValuesContinueRunsAcrossBlocksAndBatches) {
    InitEngine();
    TotalTable table = ShapeOf("Qr");
    // Values for about one king pair in twenty, and not for every placement of those: runs of
    // no value inside blocks, over block boundaries and over whole blocks, from the table's start.
    const auto valueOf = [](const Signature &sig) -> uint8_t {
        if ((sig.whiteKing * 131 + sig.blackKing * 29) % 19 != 7) return 0;
        const int mix = sig.square[0] * 7 + sig.square[1] * 3;
        return mix % 5 == 0 ? 0 : uint8_t(3 + mix % 11);
    };
    std::vector<uint8_t> values(table.positions);
    for (uint64_t x = 0; x < table.positions; x++) {
        TablePlacement placement;
        IndexToPlacement(table, x, placement);
        Signature sig;
        values[x] = PlacementSignature(table.code, placement, sig) ? valueOf(sig) : 0;
    }
    std::vector<uint8_t> filled = values;
    for (uint64_t x = 1; x < table.positions; x++)
        if (!filled[x]) filled[x] = filled[x - 1];
    // Blocks that start with no value and take one from before them, and those of them whose
    // block before has no value at all.
    uint64_t carried = 0, fromFurther = 0;
    for (uint64_t b = BlockPositions; b < table.positions; b += BlockPositions) {
        if (values[b] || !filled[b]) continue;
        carried++;
        fromFurther += std::all_of(&values[b - BlockPositions], &values[b], [](uint8_t v) { return v == 0; });
    }
    ASSERT_GT(carried, 3u);
    ASSERT_GT(fromFurther, 0u);
    ASSERT_EQ(filled[0], 0);
    values.swap(filled);
    TempDir whole;
    TotalWriteStats stats;
    std::string message;
    ASSERT_TRUE(WriteTotalBase(whole.path, "KQKR", values.data(), values.size(),
                               BlockLayout::Automatic, 1, stats, message))
        << message;
    for (const uint64_t batchBlocks : {1, 3, 0}) {
        TempDir batched;
        ASSERT_TRUE(WriteTotalTable(batched.path, "Qr", valueOf, 4, stats, message, batchBlocks))
            << message;
        for (const char *file : {"/COMP.KQKR", "/iCOMP.KQKR"})
            EXPECT_TRUE(ReadFile(batched.path + file) == ReadFile(whole.path + file))
                << file << " " << batchBlocks;
    }
    // A value above 250 in a later batch names its position, and no file is left.
    values[5 * BlockPositions + 17] = 251;
    TempDir refused;
    const TotalValueSource source = [&](uint64_t first, uint64_t count, uint8_t *out) {
        std::copy(&values[first], &values[first] + count, out);
    };
    EXPECT_FALSE(WriteTotalBase(refused.path, "KQKR", source, values.size(), BlockLayout::Automatic,
                                2, stats, message, 2));
    EXPECT_EQ(message, "KQKR: position 327697 has value 251, above the largest storable value 250");
    EXPECT_TRUE(std::filesystem::is_empty(refused.path));
}

TEST(TableGenerator, MaterialNamesAndTheirSuccessors) {
    Material m;
    std::string error;
    ASSERT_TRUE(ParseMaterial("KRPvKR", m, error));
    EXPECT_EQ(MaterialName(m), "KRPvKR");
    EXPECT_EQ(TableNames(m), (std::vector<std::string>{"RPr", "Rrp"}));
    ASSERT_TRUE(ParseMaterial("KPvKP", m, error));
    EXPECT_EQ(TableNames(m), (std::vector<std::string>{"Pp"}));
    ASSERT_TRUE(ParseMaterial("Zn", m, error));
    EXPECT_EQ(TableNames(m), (std::vector<std::string>{"Zn", "ZN"}));
    EXPECT_EQ(SubdirOf(m), "Z");
    for (const char *bad : {"KQK", "QvK", "KXvK", "KQQQvKRR", "KvK", "ZZQ", "Zx"})
        EXPECT_FALSE(ParseMaterial(bad, m, error)) << bad;
    EXPECT_EQ(MaterialsOfMen(3).size(), 5u);
    EXPECT_EQ(MaterialsOfMen(4).size(), 30u + 7u);  // 15 one-sided, 15 one against one, Z, ZN..ZP, ZZ
    // KPvK: the captured pawn (bare kings need no table) and the four promotions.
    ASSERT_TRUE(ParseMaterial("KPvK", m, error));
    std::vector<std::string> names;
    for (const Material &s : Successors(m)) names.push_back(MaterialName(s));
    EXPECT_EQ(names, (std::vector<std::string>{"KQvK", "KRvK", "KBvK", "KNvK"}));
}

// The index of each quiet move's board worked out from the board before it (moves made by
// White and taken back by Black, as the generator walks them) against the full index of the
// board after it, over tables of every kind: pawnless with both kings on the diagonal, pawns
// with en passant, identical units, four units in one run, blocked pairs. Two moves of one
// board reach one index only in pawnless tables with the other king on a long diagonal.
TEST(TableGenerator, MovedIndicesAgreeWithTheFullIndex) {
    InitEngine();
    for (const char *name : {"KQvKR", "KRRvKR", "KBNvK", "KRPvKR", "KPvKP", "KRRvKRR", "ZZ", "ZQr"}) {
        Material material;
        std::string error;
        ASSERT_TRUE(ParseMaterial(name, material, error)) << name;
        const std::vector<std::string> tables = TableNames(material);
        TableSet set;
        for (const std::string &t : tables) set.Add(t);
        uint64_t units = 0, moved = 0, kings = 0, kingsMoved = 0, twoImages = 0, repeats = 0;
        for (size_t k = 0; k < tables.size(); ++k) {
            const Table &t = *set.Find(tables[k]);
            const int partner = int(tables.size() == 1 ? 0 : 1 - k);
            const uint64_t step = t.shape.positions / 20011 + 1;
            for (uint64_t x = k; x < t.shape.positions; x += step) {
                Board b;
                if (!DecodeIndex(t, x, b)) continue;
                MoveIndexer m;
                const Bitboard pairs = material.pairs ? b.pairs : 0;
                if (!SetUpMoveIndexer(set, partner, b, false, pairs, m)) continue;
                twoImages += m.images == 2;
                GenMove list[256];
                const int made = WhiteMoves(b, NoSquare, list);
                const int n = made + BlackUnmoves(b, list + made);
                std::vector<uint64_t> reached[2];
                for (int i = 0; i < n; ++i) {
                    if (list[i].capture || list[i].promotion) continue;
                    Board after;
                    if (i < made)
                        PlayWhite(b, list[i], after);
                    else
                        UndoBlack(b, list[i], after);
                    uint64_t full, fast;
                    const bool known = RepresentativeIndex(set, partner, after, false,
                                                           material.pairs ? after.pairs : 0, full);
                    const bool king = list[i].from == b.king[i < made ? 0 : 1];
                    units += !king;
                    kings += king;
                    if (known) reached[i < made ? 0 : 1].push_back(full);
                    if (!MovedIndex(m, list[i].from, list[i].to, fast)) continue;
                    (king ? kingsMoved : moved) += 1;
                    ASSERT_TRUE(known) << name << " " << x << " move " << i;
                    ASSERT_EQ(fast, full) << name << " " << x << " move " << i;
                }
                constexpr Bitboard LongDiagonals = 0x8040201008040201ULL | 0x0102040810204080ULL;
                for (int side = 0; side < 2; ++side) {
                    std::vector<uint64_t> &r = reached[side];
                    std::sort(r.begin(), r.end());
                    const bool distinct = std::adjacent_find(r.begin(), r.end()) == r.end();
                    const Square fixed = b.king[1 - side];
                    if (t.shape.pawns || !(LongDiagonals & Bit(fixed))) {
                        ASSERT_TRUE(distinct) << name << " " << x << " side " << side;
                    }
                    repeats += !distinct;
                }
            }
        }
        // Only king moves that change the board symmetry go the long way.
        EXPECT_EQ(moved, units) << name;
        EXPECT_GT(kingsMoved, kings / 2) << name;
        if (std::string(name) == "KQvKR") {
            EXPECT_GT(twoImages, 0u);
            EXPECT_GT(repeats, 0u);
        }
    }
}

TEST(TableGenerator, BadInputFailsCleanly) {
    std::string bin = TAVRINN_TBGEN_BINARY;
    std::string dir = "/tmp/tavrinn-tbgen-bad-" + std::to_string(getpid());
    struct Case {
        std::string args;
        const char *message;
    };
    std::string file = dir + "-file";
    std::ofstream(file) << "x";
    const Case cases[] = {
        {"-o " + dir + " KXvK", "unknown unit"},
        {"-o " + dir + " KQRBNvKP", "at most six men"},
        {"-o " + dir + " KQ", "malformed material"},
        {"-o " + dir + " 7", "not supported"},
        {"-o " + file + " KQvK", "cannot create directory"},
        {"-o /proc/tavrinn-no-such-dir KQvK", "cannot create directory"},
        {"-t 0 KQvK", "bad thread count"},
        {"--frobnicate", "unknown option"},
        {"", "no material"},
    };
    for (const Case &c : cases) {
        std::string out = dir + ".out";
        int code = RunCommand(bin + " " + c.args + " > " + out + " 2>&1");
        EXPECT_NE(code, 0) << c.args;
        EXPECT_NE(ReadFile(out).find(c.message), std::string::npos) << c.args << ": " << ReadFile(out);
    }
    EXPECT_NE(access((dir + "/3/TRIPLE.Q").c_str(), F_OK), 0);
    EXPECT_EQ(RunCommand(bin + " --help > /dev/null"), 0);
    // The version is the project's one version, as CMake sets it.
    EXPECT_EQ(RunCommand(bin + " --version > " + dir + ".out"), 0);
    EXPECT_EQ(ReadFile(dir + ".out"), std::string("tavrinn-tbgen ") + TAVRINN_VERSION_TEXT + "\n");
    RunCommand("rm -rf '" + dir + "' '" + dir + ".out' '" + file + "'");
}

TEST(TableGenerator, TableLargerThanMemoryIsRefusedBeforeItStarts) {
    std::string bin = TAVRINN_TBGEN_BINARY;
    std::string dir = "/tmp/tavrinn-tbgen-memory-" + std::to_string(getpid());
    // Enough for the 3-man tables, not for KQvKR.
    int code = RunCommand("TAVRINN_TBGEN_MEMORY_LIMIT=20000000 " + bin + " -t 2 -o " + dir + " KQvKR > " + dir +
                          ".out 2>&1");
    std::string out = ReadFile(dir + ".out");
    EXPECT_NE(code, 0);
    EXPECT_NE(out.find("KQvKR needs"), std::string::npos) << out;
    EXPECT_NE(out.find("not started"), std::string::npos) << out;
    // Refused before the first table: not even the smaller tables are made.
    EXPECT_NE(access(dir.c_str(), F_OK), 0);
    RunCommand("rm -rf '" + dir + "' '" + dir + ".out'");
}

TEST(TableGenerator, RerunSkipsCompleteTablesUnlessForced) {
    std::string bin = TAVRINN_TBGEN_BINARY;
    std::string dir = "/tmp/tavrinn-tbgen-rerun-" + std::to_string(getpid());
    ASSERT_EQ(RunCommand(bin + " -t 2 -o " + dir + " KNvK > /dev/null"), 0);
    ASSERT_EQ(RunCommand(bin + " -t 2 -o " + dir + " KNvK > " + dir + "/out"), 0);
    EXPECT_NE(ReadFile(dir + "/out").find("KNvK: complete"), std::string::npos);
    ASSERT_EQ(RunCommand(bin + " -t 2 --force -o " + dir + " KNvK > " + dir + "/out"), 0);
    EXPECT_EQ(ReadFile(dir + "/out").find("KNvK: complete"), std::string::npos);
    EXPECT_NE(ReadFile(dir + "/out").find("bits per position"), std::string::npos);
    RunCommand("rm -rf '" + dir + "'");
}

// A table of pawns whose captures and promotions are read through a cache of one megabyte (16
// blocks, decoded again and again) gets the files of the run at the default size.
TEST(TableGenerator, SmallerTablesThroughATinyCacheGiveTheSameFiles) {
    const GeneratorRun &t = Tables();
    ASSERT_EQ(t.exitCode, 0) << t.log;
    const std::string bin = TAVRINN_TBGEN_BINARY;
    const std::string dir = "/tmp/tavrinn-tbgen-tiny-cache-" + std::to_string(getpid());
    ASSERT_EQ(RunCommand("TBGEN_TIMING=1 TAVRINN_TBGEN_CACHE_MB=1 " + bin + " -t 4 -o " + dir +
                         " KNvKP > " + dir + ".log 2>&1"),
              0)
        << ReadFile(dir + ".log");
    EXPECT_NE(ReadFile(dir + ".log").find("[block cache 1 MB: "), std::string::npos)
        << "the promotions were read through the cache";
    int compared = 0;
    for (const char *sub : {"3", "4"})
        for (const auto &e : std::filesystem::directory_iterator(dir + "/" + sub)) {
            const std::string name = e.path().filename().string();
            if (name == "MANIFEST" || name[0] == '.') continue; // the manifests list other runs
            const std::string file = std::string(sub) + "/" + name;
            EXPECT_EQ(ReadFile(dir + "/" + file), ReadFile(t.dir + "/" + file)) << file;
            ++compared;
        }
    EXPECT_GT(compared, 15);
    RunCommand("rm -rf '" + dir + "' '" + dir + ".log'");
}

}  // namespace
