// TotalBase reader: names, registration, the position index, probes through the block cache,
// super-blocks, wrap points, the open-file rule and damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "egdb/block_decode.h"
#include "egdb/total.h"
#include "egdb/total_files.h"
#include "board/attacks.h"
#include "support/test_position.h"

namespace fs = std::filesystem;

namespace {

// Kings are dropped from the short name and the second side's units become lower case, so KKQ,
// where only the second side has a unit, shortens to q. A name already in short form passes
// through, and the two trailing zeros of Qr00 are cut off.
TEST(TotalNames, ShortAndDisplayForms) {
    struct Case {
        const char *listed, *shortName, *display;
    };
    const Case cases[] = {
        {"KQKR", "Qr", "KQKR"}, {"kqkr", "Qr", "KQKR"}, {"Qr", "Qr", "KQKR"},
        {"KRPKR", "RPr", "KRPKR"}, {"KNNK", "NN", "KNNK"}, {"Qr00", "Qr", "KQKR"},
        {"KZKN", "Zn", "KZKN"}, {"KKQ", "q", "KKQ"},
    };
    for (const Case &c : cases) {
        char shortName[MaxUnits + 1], display[16];
        ASSERT_TRUE(TotalShortName(c.listed, shortName)) << c.listed;
        EXPECT_STREQ(shortName, c.shortName) << c.listed;
        TotalDisplayName(c.shortName, display);
        EXPECT_STREQ(display, c.display) << c.listed;
    }
}

// Identical units of one side are counted as an unordered set: two on 64 squares give 64 * 63 / 2
// = 2016 placements, three give 41664, four give 635376. Units that differ in kind or side
// multiply, so RRr has 2016 * 64. A pawn has 48 squares and a Z has 40.
TEST(TotalNames, IdenticalUnitsShareOneSlot) {
    struct Case {
        const char *name;
        uint64_t perKingPair;
        bool pawns;
    };
    const Case cases[] = {
        {"Qr", 64 * 64, false},        {"NN", 2016, false},          {"NNN", 41664, false},
        {"NNNN", 635376, false},       {"Pp", 48 * 48, true},        {"RRr", 2016 * 64, false},
        {"Rrr", 64 * 2016, false},     {"NNrr", 2016 * 2016, false}, {"Zn", 40 * 64, true},
        {"Qrrr", 64 * 41664, false},
    };
    for (const Case &c : cases) {
        const TotalTable t = ShapeOf(c.name);
        EXPECT_EQ(t.perKingPair, c.perKingPair) << c.name;
        EXPECT_EQ(t.pawns, c.pawns) << c.name;
        // The table size is the number of king pairs times the placements per pair. Pawnless
        // tables have 462 king pairs and tables with pawns or a Z have 1806, so Qr holds 462 *
        // 4096 = 1892352 positions and Pp holds 1806 * 2304 = 4161024.
        EXPECT_EQ(t.positions, c.perKingPair * (c.pawns ? 1806 : 462)) << c.name;
    }
}

// A registered table of hand-made values for the tests below.
struct TotalFiles : testing::Test {
    TempDir dir;
    TestPosition tp;
    // The registry is global to the process, so it is emptied before each test. The tests rely on
    // this when they take their first registered table to be number 0.
    void SetUp() override { ResetTotalBases(); }
    // Splits at the first dot and leaves the dot with the prefix: iCOMP.KQKR is passed on as
    // "iCOMP." and "KQKR". The result is false when the file is refused or its table is already
    // registered.
    bool Register(const char *fileName) {
        const std::string name = fileName;
        const size_t dot = name.find('.');
        return RegisterTotalFile(dir.path.c_str(), name.substr(0, dot + 1).c_str(), name.c_str() + dot + 1);
    }
    // Returns what f printed to stdout, so a test can compare the messages or just keep them out
    // of its output. A failed ASSERT inside f leaves only f; the test itself goes on after the
    // call.
    std::string Quiet(std::function<void()> f) {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }
};

// The same n and seed give the same values, so a table can be checked against the vector it was
// written from. Values lie between 1 and 40, never 0, and a new run starts at about one position
// in 16.
std::vector<uint8_t> HashedValues(uint64_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    // Runs of a few values, as real tables have them, with some noise.
    uint8_t value = 1;
    for (uint64_t i = 0; i < n; i++) {
        if (rng() % 16 == 0) value = uint8_t(1 + rng() % 40);
        v[i] = value;
    }
    return v;
}

TEST_F(TotalFiles, RegistrationNamesAndAllOrderings) {
    const std::vector<uint8_t> values = HashedValues(ShapeOf("Qr").positions, 1);
    ASSERT_EQ(WriteTable(dir.path, "Qr", values), "");
    // The listed name in lower case still finds its files.
    fs::rename(dir.path + "/iCOMP.KQKR", dir.path + "/icomp.kqkr");
    fs::rename(dir.path + "/COMP.KQKR", dir.path + "/comp.kqkr");
    // The lower-case file name is still reported under its upper-case display name, and the first
    // table after a reset gets number 0.
    std::string out = Quiet([&] { EXPECT_TRUE(Register("icomp.kqkr")); });
    EXPECT_EQ(out, "info string Register OrrelTotalBase #0 KQKR\n");
    EXPECT_EQ(totalTableCount, 1);
    EXPECT_STREQ(TotalTables[0].displayName, "KQKR");
    // Registering again changes nothing.
    out = Quiet([&] { EXPECT_FALSE(Register("icomp.kqkr")); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(totalTableCount, 1);
    // Every ordering of the slot codes finds the table, with a permutation that brings each
    // slot's code back.
    const uint8_t codes[4] = {CodeQueen, CodeRook | CodeOpponent, 0, 0};
    int found = 0;
    for (int key = 0; key < RegistrySize; key++) {
        // An entry packs two things: the low 16 bits are the table number, and from bit 16 upwards
        // there are two bits per slot. A negative entry means that no table answers to this key.
        const int32_t e = TotalRegistry.entry[key];
        if (e < 0) continue;
        found++;
        // The key is four 4-bit slot codes with the first slot in the highest bits.
        const uint8_t k[4] = {uint8_t(key >> 12), uint8_t(key >> 8 & 15), uint8_t(key >> 4 & 15), uint8_t(key & 15)};
        // The two bits for slot i say which position of the key holds that slot's unit. If the key
        // lists the rook first and the queen second, the bits for slot 0 must be 1, because k[1]
        // is the queen.
        for (int i = 0; i < 4; i++) EXPECT_EQ(k[(e >> (16 + 2 * i)) & 3], codes[i]) << key;
    }
    // Swapping the two empty slots gives the same key, so the 24 orderings fall together in pairs
    // and leave 12 distinct entries.
    EXPECT_EQ(found, 12);  // 24 orderings of Q, r and two empty slots
    // Probes read the values back.
    ASSERT_TRUE(tp.Set("8/8/8/8/8/2k5/8/KQ5r w - - 0 1"));
    Signature sig;
    int table, h;
    uint64_t pieceIndex;
    ASSERT_TRUE(BuildSignature(tp.pos, 0, sig) && TotalIndex(sig, table, h, pieceIndex));
    int value = 0;
    ASSERT_TRUE(TotalProbe(tp.pos, value));
    // The value's place in the file is the king-pair index times the placements per king pair,
    // here 64 * 64 = 4096, plus the index of the pieces. The probe must agree with this sum worked
    // out by hand.
    EXPECT_EQ(value, values[uint64_t(h) * 4096 + pieceIndex]);
}

TEST_F(TotalFiles, BadIndexFilesAreDropped) {
    ASSERT_EQ(WriteTable(dir.path, "Qr", HashedValues(ShapeOf("Qr").positions, 2)), "");
    ASSERT_EQ(WriteTable(dir.path, "Rq", HashedValues(ShapeOf("Rq").positions, 3)), "");
    {
        // Opening for both reading and writing keeps the existing contents, and the write position
        // starts at 0, so just the first byte of the index is replaced. The enclosing braces close
        // the file, and so flush the byte, before registration reads it.
        std::fstream f(dir.path + "/iCOMP.KQKR", std::ios::in | std::ios::out | std::ios::binary);
        f.put(char(0xCB));
    }
    // Twenty bytes leave the 16-byte header and a single 4-byte offset, too little to give a block
    // both a start and an end.
    fs::resize_file(dir.path + "/iCOMP.KRKQ", 20);
    std::string out = Quiet([&] {
        EXPECT_FALSE(Register("iCOMP.KQKR"));
        EXPECT_FALSE(Register("iCOMP.KRKQ"));
        // No KNKB files were written, so this one fails on opening and not on its contents, and
        // the message differs.
        EXPECT_FALSE(Register("iCOMP.KNKB"));
    });
    EXPECT_NE(out.find("DATA failed " + dir.path + "/iCOMP.KQKR\n"), std::string::npos) << out;
    EXPECT_NE(out.find("DATA failed " + dir.path + "/iCOMP.KRKQ\n"), std::string::npos) << out;
    EXPECT_NE(out.find("FOPEN failed " + dir.path + "/iCOMP.KNKB\n"), std::string::npos) << out;
    EXPECT_EQ(totalTableCount, 0);
    // A refused file must leave no trace in the registry; a leftover entry would send later probes
    // to a table that was never set up.
    for (int key = 0; key < RegistrySize; key++) EXPECT_EQ(TotalRegistry.entry[key], -1);
    ASSERT_TRUE(tp.Set("8/8/8/8/8/2k5/8/KQ5r w - - 0 1"));
    int value;
    EXPECT_FALSE(TotalProbe(tp.pos, value));
}

TEST_F(TotalFiles, TwoKnightsCombineIntoOneSlot) {
    ASSERT_EQ(WriteTable(dir.path, "NN", HashedValues(ShapeOf("NN").positions, 4)), "");
    Quiet([&] { ASSERT_TRUE(Register("iCOMP.KNNK")); });
    // Knights on c2 (10) and d1 (3); the kings need no transform.
    ASSERT_TRUE(tp.Set("7K/8/8/8/8/8/2N5/1k1N4 w - - 0 1"));
    Signature sig;
    int table, h;
    uint64_t pieceIndex;
    ASSERT_TRUE(BuildSignature(tp.pos, 0, sig));
    ASSERT_TRUE(TotalIndex(sig, table, h, pieceIndex));
    // Two like units on squares a > b take the index a * (a - 1) / 2 + b, with a1 = 0 and h8 = 63.
    // For 10 and 3 that is 45 + 3 = 48.
    EXPECT_EQ(pieceIndex, 48u);
    // The black king on b1 (1) is the first subscript here and the white king on h8 (63) the
    // second.
    EXPECT_EQ(h, PawnlessKings[1][63]);
}

// Index of a position as the probe finds it: blocked pairs as Z first, then as two pawns.
bool IndexOf(const Position &pos, int &table, uint64_t &x) {
    for (Bitboard pairs : {PairCandidates(pos), Bitboard(0)}) {
        Signature sig;
        int h;
        uint64_t pieceIndex;
        if (BuildSignature(pos, pairs, sig) && TotalIndex(sig, table, h, pieceIndex)) {
            x = uint64_t(h) * TotalTables[table].perKingPair + pieceIndex;
            return true;
        }
    }
    return false;
}

// Every legal placement of a sample of indices: set up with either side to move, the index
// comes back (pawn tables have one placement per index; pawnless ones may land on a
// symmetric twin, which must map to itself), and the probe returns the value of that index.
void CheckRoundTrip(Position &pos, const char *name, const std::vector<uint8_t> &values, int samples) {
    int table = -1;
    // Looks the table up by display name through the registry, masking off the slot permutation to
    // get its number.
    for (int key = 0; key < RegistrySize && table < 0; key++)
        if (TotalRegistry.entry[key] >= 0 && !std::strcmp(TotalTables[TotalRegistry.entry[key] & 0xFFFF].displayName, name)) table = TotalRegistry.entry[key] & 0xFFFF;
    ASSERT_GE(table, 0) << name;
    const TotalTable &t = TotalTables[table];
    std::mt19937_64 rng(7);
    int checked = 0;
    for (int n = 0; n < samples; n++) {
        const uint64_t x = rng() % t.positions;
        TablePlacement pl;
        IndexToPlacement(t, x, pl);
        for (bool white : {true, false}) {
            // A placement that cannot be set up with this side to move is skipped, so one index
            // may be checked twice, once or not at all.
            if (!SetPlacement(pos, t, pl, white)) continue;
            int found;
            uint64_t y;
            ASSERT_TRUE(IndexOf(pos, found, y)) << name << " " << x;
            ASSERT_EQ(found, table);
            if (t.pawns) {
                ASSERT_EQ(y, x) << name;
            }
            // From here on pos holds the twin and no longer the placement of x. Both share index
            // y, so the probe below is compared with values[y] in either case. Mapping the twin
            // once more must give y again, or one position would have two homes in the table.
            if (y != x) {
                TablePlacement twin;
                IndexToPlacement(t, y, twin);
                ASSERT_TRUE(SetPlacement(pos, t, twin, white));
                uint64_t z;
                ASSERT_TRUE(IndexOf(pos, found, z));
                ASSERT_EQ(z, y) << name;
            }
            int value = 0;
            ASSERT_TRUE(TotalProbe(pos, value));
            ASSERT_EQ(value, values[y]) << name << " " << y;
            checked++;
        }
    }
    // Guards against a test that passes because nearly all placements were skipped. With 3000
    // samples there are at most 6000 checks, one for each side to move, and more than 750 must
    // have taken place.
    EXPECT_GT(checked, samples / 4) << name;
}

TEST_F(TotalFiles, ProbesReadEveryTableShapeBack) {
    const char *names[] = {"NN", "Pp", "Bb", "RRr", "Pn", "Zn", "NNrr"};
    std::vector<std::vector<uint8_t>> values;
    for (const char *name : names) {
        // There is one value per position. RRr with 59609088 positions and NNrr with 1877686272
        // are over this limit and become constant tables; the other five shapes are written with
        // varied values.
        if (ShapeOf(name).positions > 40000000) {
            // Too large for hand-made values: constant tables still check the index.
            values.push_back({});
            WriteConstantTable(dir.path, name, 5);
        } else {
            values.push_back(HashedValues(ShapeOf(name).positions, 9));
            ASSERT_EQ(WriteTable(dir.path, name, values.back()), "") << name;
        }
        char display[16];
        TotalDisplayName(name, display);
        Quiet([&] { ASSERT_TRUE(Register(("iCOMP." + std::string(display)).c_str())) << name; });
    }
    // The checks start after all seven tables are registered, so each position must also pick its
    // own table from among the others.
    for (size_t i = 0; i < values.size(); i++) {
        char display[16];
        TotalDisplayName(names[i], display);
        std::vector<uint8_t> expected = values[i];
        // An empty vector marks a constant table, whose expected values are all 5.
        if (expected.empty()) expected.assign(ShapeOf(names[i]).positions, 5);
        CheckRoundTrip(tp.pos, display, expected, 3000);
    }
}

TEST_F(TotalFiles, SingleAndSuperBlockLayoutsAgree) {
    // With 4161024 positions this table fills 63 blocks of 65536 and part of a 64th, so both
    // layouts are also tested on a short last block.
    const std::vector<uint8_t> values = HashedValues(ShapeOf("Pp").positions, 12);
    TempDir single, super;
    ASSERT_EQ(WriteTable(single.path, "Pp", values, 1), "");
    ASSERT_EQ(WriteTable(super.path, "Pp", values, 2), "");
    for (TempDir *d : {&single, &super}) {
        // Both directories hold a table of the same name. Without the reset the second
        // registration would be taken for a repeat and refused.
        ResetTotalBases();
        Quiet([&] { ASSERT_TRUE(RegisterTotalFile(d->path.c_str(), "iCOMP.", "KPKP")); });
        // The last argument of WriteTable chooses the layout: with 1 each offset in the index
        // covers one block, with 2 it covers a whole super-block.
        EXPECT_EQ(TotalTables[0].positionsPerEntry, d == &super ? SuperBlockPositions : BlockPositions);
        CheckRoundTrip(tp.pos, "KPKP", values, 4000);
        // Every block decodes to its values.
        for (uint64_t x = 0; x < values.size(); x += BlockPositions) {
            const uint8_t *block = FetchBlock(0, x);
            ASSERT_NE(block, nullptr);
            // The last block holds only 4161024 - 63 * 65536 = 32256 positions, and comparing a
            // full block there would run past the end of values.
            const uint64_t n = std::min<uint64_t>(BlockPositions, values.size() - x);
            ASSERT_EQ(std::memcmp(block, values.data() + x, n), 0) << x;
        }
    }
}

TEST_F(TotalFiles, CacheSizeAndEviction) {
    std::string out = Quiet([] { SetTotalBaseCacheSize(5); });
    // Of the 5 MB asked for, 4 go to the first figure, and the 1 MB in brackets is the same for
    // both sizes tried here.
    EXPECT_EQ(out, "TotalBaseCache is 4mb + (1mb)\n");
    out = Quiet([] { SetTotalBaseCacheSize(1); });
    EXPECT_EQ(out, "TotalBaseCache is 1mb + (1mb)\n");
    const std::vector<uint8_t> values = HashedValues(ShapeOf("Pp").positions, 13);
    ASSERT_EQ(WriteTable(dir.path, "Pp", values, 1), "");
    Quiet([&] { ASSERT_TRUE(Register("iCOMP.KPKP")); });
    // The block is copied because its cache memory is reused once it is evicted. The two calls
    // must return the same address for the range to be valid, which holds because the second finds
    // the block already cached.
    std::vector<uint8_t> first(FetchBlock(0, 0), FetchBlock(0, 0) + BlockPositions);
    // Read after the first fetches, so the counts below include only the misses that follow.
    const uint32_t misses = totalCacheMisses;
    // A 1 MB cache holds 16 blocks: 63 others evict block 0.
    for (uint64_t b = 1; b < 64; b++) ASSERT_NE(FetchBlock(0, b * BlockPositions), nullptr);
    EXPECT_EQ(totalCacheMisses, misses + 63);
    const uint8_t *again = FetchBlock(0, 0);
    ASSERT_NE(again, nullptr);
    // One miss more than the 63 before shows that block 0 really had been evicted and was decoded
    // from the file again.
    EXPECT_EQ(totalCacheMisses, misses + 64);
    EXPECT_EQ(std::memcmp(again, first.data(), BlockPositions), 0);
    EXPECT_EQ(std::memcmp(again, values.data(), BlockPositions), 0);
}

TEST_F(TotalFiles, MoreTablesThanOpenFiles) {
    // 65 tables of one or two units, each with its own constant value.
    const char letters[] = "NBRQPnbrqp";
    std::vector<std::string> names;
    // Ten single units and 55 pairs with j >= i make 65 names. Starting j at i avoids listing a
    // pair twice, and as capitals come first in letters, the first side's units stay in front.
    for (int i = 0; i < 10; i++) {
        names.push_back(std::string(1, letters[i]));
        for (int j = i; j < 10; j++) names.push_back(std::string(1, letters[i]) + letters[j]);
    }
    // The test means something only if there are more tables than data files that may be open at
    // once.
    ASSERT_GT(names.size(), size_t(MaxOpenDataFiles));
    for (size_t i = 0; i < names.size(); i++) {
        // The values run from 10 to 74 and are all different, so an answer read from another
        // table's file shows up at once.
        WriteConstantTable(dir.path, names[i].c_str(), uint8_t(10 + i));
        char display[16];
        TotalDisplayName(names[i].c_str(), display);
        Quiet([&] { ASSERT_TRUE(Register(("iCOMP." + std::string(display)).c_str())) << names[i]; });
    }
    // One position of each table, probed in turn twice over.
    for (int round = 0; round < 2; round++)
        for (size_t i = 0; i < names.size(); i++) {
            // Tables are numbered in the order of registration, so table i belongs to names[i].
            const TotalTable &t = TotalTables[i];
            bool probed = false;
            for (uint64_t x = 0; x < t.positions && !probed; x += 7919) {
                TablePlacement pl;
                IndexToPlacement(t, x, pl);
                // White is to move in the first round and Black in the second. The second round
                // returns to tables whose data files may have been closed in the meantime to make
                // room for others.
                if (!SetPlacement(tp.pos, t, pl, round == 0)) continue;
                int value = 0;
                ASSERT_TRUE(TotalProbe(tp.pos, value)) << names[i];
                EXPECT_EQ(value, int(10 + i)) << names[i];
                EXPECT_LE(openDataFiles, MaxOpenDataFiles);
                probed = true;
            }
            EXPECT_TRUE(probed) << names[i];
        }
}

TEST_F(TotalFiles, WrapPointsReachPastFourGigabytes) {
    // Two blocks (4s, then 6s), moved in a sparse data file so that the first ends just above
    // 4 GB: the second block's offset wraps around.
    const TotalTable shape = ShapeOf("P");
    // KPK has 1806 * 48 = 86688 positions: one full block of 65536 and a second of 21152.
    std::vector<uint8_t> values(shape.positions, 6);
    std::fill(values.begin(), values.begin() + BlockPositions, 4);
    TempDir plain;
    ASSERT_EQ(WriteTable(plain.path, "P", values, 1), "");
    std::ifstream dataIn(plain.path + "/COMP.KPK", std::ios::binary);
    const std::vector<char> blocks((std::istreambuf_iterator<char>(dataIn)), std::istreambuf_iterator<char>());
    std::ifstream indexIn(plain.path + "/iCOMP.KPK", std::ios::binary);
    std::vector<uint8_t> index((std::istreambuf_iterator<char>(indexIn)), std::istreambuf_iterator<char>());
    // The index is a 16-byte header followed by three offsets of 4 bytes: the starts of the two
    // blocks and the end of the data.
    ASSERT_EQ(index.size(), 16u + 3 * 4);
    // Writes the low 32 bits of v, lowest byte first; higher bits are lost, as the stored format
    // requires.
    auto put = [&](size_t at, uint64_t v) {
        for (int i = 0; i < 4; i++) index[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    // Ten bytes below 4 GB, so the first block straddles the limit. If it were 50 bytes long, the
    // second offset would be stored as 40, less than the one before it.
    const uint64_t start = (1ULL << 32) - 10;
    const uint64_t firstLength = uint64_t(index[20] | index[21] << 8 | index[22] << 16 | uint32_t(index[23]) << 24);
    put(16, start);
    put(20, start + firstLength);  // stored modulo 2^32
    put(24, start + uint64_t(blocks.size()));
    {
        std::ofstream(dir.path + "/iCOMP.KPK", std::ios::binary).write(reinterpret_cast<const char *>(index.data()), long(index.size()));
        std::ofstream data(dir.path + "/COMP.KPK", std::ios::binary);
        // Seeking past the end before writing leaves a hole in front of the blocks, which takes
        // little disk space where the file system supports sparse files.
        data.seekp(long(start));
        data.write(blocks.data(), long(blocks.size()));
    }
    EXPECT_GT(fs::file_size(dir.path + "/COMP.KPK"), 1ULL << 32);
    Quiet([&] { ASSERT_TRUE(Register("iCOMP.KPK")); });
    ASSERT_EQ(TotalTables[0].wrapCount, 1);
    // Entry 1 is the first offset smaller than its predecessor, and so the place where the reader
    // has to carry over into the next 4 GB.
    EXPECT_EQ(TotalTables[0].wrap[0], 1u);
    // The first and last position of each block. The last one, 86687, is byte 21151 of the second
    // block.
    for (uint64_t x : {uint64_t(0), uint64_t(BlockPositions - 1), uint64_t(BlockPositions), shape.positions - 1}) {
        const uint8_t *block = FetchBlock(0, x);
        ASSERT_NE(block, nullptr) << x;
        EXPECT_EQ(block[x & 0xFFFF], x < BlockPositions ? 4 : 6) << x;
    }
}

TEST_F(TotalFiles, EnPassantCapturesChangeTheValue) {
    // The positions as they stand are drawn; after an en passant capture the side that
    // captured has won (its opponent is lost: value 3).
    WriteConstantTable(dir.path, "Ppr", 2);
    // After the capture Black is to move with a rook against a pawn, so the result is read from
    // KRKP and not from the table of the root position.
    WriteConstantTable(dir.path, "Rp", 3);
    Quiet([&] {
        ASSERT_TRUE(Register("iCOMP.KPKPR"));
        ASSERT_TRUE(Register("iCOMP.KRKP"));
    });
    struct Case {
        const char *fen;
        int value;
    };
    // In the first case taking on c6 clears both pawns off the fifth rank and opens it from the
    // rook on h5 to the king on a5, so the capture is illegal and the drawn 2 stands. With the
    // rook on h4 the capture counts, and the child's 3 becomes a win, 1.
    const Case cases[] = {
        {"7k/8/8/KPp4r/8/8/8/8 w - c6 0 1", 2},  // the capturing pawn is pinned along the rank
        {"7k/8/8/KPp5/7r/8/8/8 w - c6 0 1", 1},  // the same capture, legal
        {"7k/8/8/KPp5/7r/8/8/8 w - - 0 1", 2},   // no en passant square
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(tp.Set(c.fen)) << c.fen;
        ComputeAttackInfo(tp.pos);
        int value = 0;
        ASSERT_TRUE(TotalLookup(tp.pos, value)) << c.fen;
        EXPECT_EQ(value, c.value) << c.fen;
    }
}

TEST_F(TotalFiles, EnPassantTakesTheBetterOfTwoCaptures) {
    // Two pawns can take en passant; only the capture from d5 leaves the opponent lost.
    WriteConstantTable(dir.path, "PPp", 2);
    const TotalTable child = ShapeOf("pp");
    // A 1 means that Black, to move after the capture, has won, so every capture starts out as bad
    // for White.
    std::vector<uint8_t> values(child.positions, 1);
    ASSERT_EQ(WriteTable(dir.path, "pp", values), "");
    Quiet([&] { ASSERT_TRUE(Register("iCOMP.KKPP")); });
    // This first registration serves only to find the index of the position after d5xc6. Its value
    // is then set to 5, a loss for the side to move, and the file is written again.
    ASSERT_TRUE(tp.Set("7k/8/2P5/1P6/8/8/8/K7 b - - 0 1"));  // after d5xc6
    int table;
    uint64_t x;
    ASSERT_TRUE(IndexOf(tp.pos, table, x));
    values[x] = 5;
    // Drops the table registered with the old values, so that the rewritten file is read afresh;
    // the probe below confirms that the 5 arrives.
    ResetTotalBases();
    ASSERT_EQ(WriteTable(dir.path, "pp", values), "");
    Quiet([&] {
        ASSERT_TRUE(Register("iCOMP.KPPKP"));
        ASSERT_TRUE(Register("iCOMP.KKPP"));
    });
    int value = 0;
    ASSERT_TRUE(TotalProbe(tp.pos, value));
    EXPECT_EQ(value, 5);
    ASSERT_TRUE(tp.Set("7k/8/8/1PpP4/8/8/8/K7 w - c6 0 1"));
    ComputeAttackInfo(tp.pos);
    ASSERT_TRUE(TotalLookup(tp.pos, value));
    // The capture from b5 loses, the table's own value is a draw, and the capture from d5 wins.
    // The best of the three must come back, whichever capture is tried first.
    EXPECT_EQ(value, 1);
}

TEST_F(TotalFiles, RandomDamageFailsProbesCleanly) {
    const std::vector<uint8_t> values = HashedValues(ShapeOf("Pn").positions, 21);
    std::mt19937_64 rng(99);
    for (int layout : {1, 2}) {
        TempDir clean;
        ASSERT_EQ(WriteTable(clean.path, "Pn", values, layout), "");
        const std::string data = dir.path + "/COMP.KPKN", index = dir.path + "/iCOMP.KPKN";
        for (int trial = 0; trial < 24; trial++) {
            // Each trial starts from undamaged copies, so damage does not add up from one trial to
            // the next.
            fs::copy_file(clean.path + "/COMP.KPKN", data, fs::copy_options::overwrite_existing);
            fs::copy_file(clean.path + "/iCOMP.KPKN", index, fs::copy_options::overwrite_existing);
            // Every fourth trial damages the index and the others the data. Every third one cuts
            // the file short and the rest overwrite bytes, so trials 11 and 23 cut the index.
            const std::string &victim = trial % 4 == 3 ? index : data;
            const uint64_t size = fs::file_size(victim);
            if (trial % 3 == 2) {
                // The remainder is below size, so the file does become shorter, possibly empty.
                fs::resize_file(victim, rng() % size);
            } else {
                std::fstream f(victim, std::ios::in | std::ios::out | std::ios::binary);
                // The limit is drawn again before each pass, so between one and eight bytes are
                // written, with small numbers the more likely.
                for (int n = 0; n < 1 + int(rng() % 8); n++) {
                    f.seekp(long(rng() % size));
                    f.put(char(rng()));
                }
            }
            ResetTotalBases();
            int answered = 0;
            Quiet([&] {
                // A damaged index may be refused here, which is an acceptable outcome; the trial
                // then ends without probes.
                if (!Register("iCOMP.KPKN")) return;
                const TotalTable &t = TotalTables[0];
                for (int n = 0; n < 400; n++) {
                    TablePlacement pl;
                    IndexToPlacement(t, rng() % t.positions, pl);
                    int value = 0;
                    if (SetPlacement(tp.pos, t, pl, true) && TotalProbe(tp.pos, value)) {
                        // Damaged data may still decode to a wrong value, so the answer is not
                        // compared with values. It is only required to be at least 1, since 0 is
                        // never written.
                        EXPECT_GE(value, 1);
                        answered++;
                    }
                }
            });
            (void)answered;
        }
    }
}

// A super-block shorter than its sub-block table is refused before an entry is read from it
// (the buffer still holds the table of the super-block read before).
TEST_F(TotalFiles, ShortSuperBlockIsRefused) {
    WriteConstantTable(dir.path, "Qr", 2);
    auto slurp = [](const std::string &path) {
        std::ifstream f(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    };
    const std::string indexPath = dir.path + "/iCOMP.KQKR", dataPath = dir.path + "/COMP.KQKR";
    std::vector<uint8_t> index = slurp(indexPath), data = slurp(dataPath);
    // Three offsets mean two super-blocks, so the table uses the super-block layout that this test
    // depends on.
    ASSERT_EQ(index.size(), 16u + 3 * 4);
    auto offset = [&](int e) {
        uint32_t v;
        std::memcpy(&v, &index[16 + 4 * e], 4);
        return v;
    };
    auto setOffset = [&](int e, uint32_t v) { std::memcpy(&index[16 + 4 * e], &v, 4); };
    // Super-block 0 cut to 100 bytes, super-block 1 kept whole behind it.
    std::vector<uint8_t> cut(100, 0);
    // The second super-block is copied unchanged behind the 100 zero bytes. Its start therefore
    // moves to 100 and the end of the data to the new file size, which the next two lines store.
    cut.insert(cut.end(), data.begin() + offset(1), data.begin() + offset(2));
    setOffset(1, 100);
    setOffset(2, uint32_t(cut.size()));
    std::ofstream(indexPath, std::ios::binary).write(reinterpret_cast<const char *>(index.data()), long(index.size()));
    std::ofstream(dataPath, std::ios::binary).write(reinterpret_cast<const char *>(cut.data()), long(cut.size()));

    const std::string out = Quiet([&] {
        ASSERT_TRUE(Register("iCOMP.KQKR"));
        // The first position of super-block 1. It must be fetched before block 0, so that a
        // complete sub-block table is already in the buffer when the short super-block is read. In
        // the reverse order the test would not show whether stale entries are used.
        const uint8_t *block = FetchBlock(0, uint64_t(SubBlocks) * BlockPositions);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block[0], 2);
        EXPECT_EQ(FetchBlock(0, 0), nullptr);
    });
    EXPECT_NE(out.find("super-block shorter than its sub-block table"), std::string::npos) << out;
    // The refusal is recorded on the table itself as well as making the one fetch return null.
    EXPECT_TRUE(TotalTables[0].unusable);
}

}  // namespace
