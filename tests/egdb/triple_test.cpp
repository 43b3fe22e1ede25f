#include "egdb/triple.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "board/attacks.h"
#include "egdb/egdb_options.h"
#include "eval/evaluate.h"
#include "support/test_position.h"
#include "triple_files.h"

namespace {

TEST_F(TripleFiles, MultiBlockTableDecodesEveryIndexAsEncoded) {
    // KQK with the queen's side to move: 462 king pairs x 64 squares. Several block sizes and
    // state maps, so that runs split at block ends and the header's map is honoured.
    const std::vector<uint8_t> values = Pattern(462 * 64, 7);
    const uint8_t permuted[3] = {3, 1, 2};
    struct Case {
        uint16_t blockSize;
        const uint8_t *states;
    } cases[] = {{16, StandardStates}, {64, permuted}, {1000, StandardStates}, {65535, permuted}};
    for (const Case &c : cases) {
        const TripleFileImage image = EncodeTripleFile(values, c.blockSize, c.states);
        Write("TRIPLE.Q", image.bytes);
        const std::string out = LoadTripleBasesFrom(dir);
        ASSERT_EQ(tripleTableCount, 1) << out;
        const TripleTable &t = TripleTables[0];
        ASSERT_TRUE(t.blocks);
        EXPECT_EQ(t.blockCount, image.blocks);
        int wrong = 0;
        for (uint32_t x = 0; x < values.size(); x++)
            if (DecodeTripleValue(t, x) != values[x] && ++wrong < 5)
                ADD_FAILURE() << "block size " << c.blockSize << " index " << x;
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(TripleFiles, DecoderRunBytes) {
    // Hand-made single-block files for the run byte forms. Each file: states 1-3 are values
    // 1-3, one block of the given bytes starting in state 1.
    struct Case {
        std::vector<uint8_t> block;
        std::vector<uint8_t> expected;  // values of the first positions
    } cases[] = {
        // Switch to state 2 (bit 6 clear: the lower other state) for 3, then to 3 for 2.
        {{0x03, 0x42}, {2, 2, 2, 3, 3, 3, 3}},
        // Single position of state 3 (bit 6 set), then 2 more of the current state 1; a run
        // of 0 switching to state 2 (bit 6 clear) follows.
        {{0x62, 0x00}, {3, 1, 1, 2, 2}},
        // Single position of state 2 with a run of 1 after it, then the block ends: the last
        // state (1) holds for the rest.
        {{0x21}, {2, 1, 1, 1, 1}},
        // A run of 33 = 1 + (1 << 5) through one continuation byte, then a switch.
        {{0x81, 0x01, 0x00}, std::vector<uint8_t>(33, 2)},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> file = {1, 2, 3, 0};
        const uint32_t positions = 462 * 64;
        const uint32_t size = uint32_t(c.block.size());
        for (uint32_t v : {size, positions}) for (int i = 0; i < 4; i++) file.push_back(uint8_t(v >> (8 * i)));
        file.insert(file.end(), {uint8_t(size), uint8_t(size >> 8), 0, 0, 1, 0, 0, 0});
        file.insert(file.end(), c.block.begin(), c.block.end());
        Write("TRIPLE.Q", file);
        const std::string out = LoadTripleBasesFrom(dir);
        ASSERT_EQ(tripleTableCount, 1) << out;
        for (size_t x = 0; x < c.expected.size(); x++)
            EXPECT_EQ(DecodeTripleValue(TripleTables[0], uint32_t(x)), c.expected[x])
                << "case starting " << int(c.block[0]) << ", index " << x;
    }
    // The 34th position of the last case: the switch to state 1 with run 0 leaves it in state 1.
    EXPECT_EQ(DecodeTripleValue(TripleTables[0], 33), 1);
}

TEST_F(TripleFiles, ProbeFindsTheValueOfThePositionsIndex) {
    const std::vector<uint8_t> values = Pattern(462 * 64, 11);
    Write("3/TRIPLE.Kwq", EncodeTripleFile(values, 128, StandardStates).bytes);
    const std::string out = LoadTripleBasesFrom(dir);
    ASSERT_EQ(tripleTableCount, 1) << out;
    EXPECT_STREQ(TripleTables[0].name, "Q");

    // Every placement of the queen with the kings on e1/e3 and its mirror images: the probe
    // gives 2 - (the value the index holds).
    TestPosition tp;
    int probed = 0;
    for (const char *kings : {"4k3/8/8/8/8/8/8/4K3", "8/8/8/8/8/4k3/8/4K3"})
        for (Square q = 0; q < 64; q++) {
            tp.Set(std::string(kings) + " w - - 0 1");
            Position &pos = tp.pos;
            if (pos.board[q]) continue;
            pos.board[q] = WQueen;
            if (!SetupPosition(pos).ok) continue;  // the queen gives check with white to move
            Signature sig;
            int table;
            uint64_t index;
            ASSERT_TRUE(BuildSignature(pos, 0, sig));
            ASSERT_TRUE(SignatureToTable(TripleRegistry, TripleShapes, sig, table, index));
            int value;
            const uint64_t hits = pos.tbHits;
            ASSERT_TRUE(TripleProbe(pos, value));
            EXPECT_EQ(value, 2 - values[index]) << "queen on " << q;
            EXPECT_EQ(pos.tbHits, hits + 1);
            probed++;
        }
    EXPECT_GT(probed, 60);
    // Black to move with the white queen is the table "q", which is not loaded.
    tp.Set("4k3/8/8/8/8/8/8/3QK3 b - - 0 1");
    int value;
    EXPECT_FALSE(TripleProbe(tp.pos, value));
}

TEST_F(TripleFiles, SingleValueTablesAnswerEveryPosition) {
    Write("TRIPLE.B", SingleValueFile(2).bytes);
    Write("TRIPLE.Kwrbn", SingleValueFile(1).bytes);
    Write("TRIPLE.n", SingleValueFile(3).bytes);
    // A single-value header must be whole, with the sizes and position count of its material.
    Write("TRIPLE.r", {3, 0});
    const std::string out = LoadTripleBasesFrom(dir);
    ASSERT_EQ(tripleTableCount, 3) << out;
    EXPECT_NE(out.find("TRIPLE.r refused: a single-value table of 2 bytes, not 16"), std::string::npos);
    struct Case {
        const char *fen;
        int value;
    } cases[] = {
        {"8/8/8/3k4/8/8/2B5/4K3 w - - 0 1", 0},   // B, either bishop colour
        {"8/8/8/3k4/8/8/1B6/4K3 w - - 0 1", 0},
        {"8/8/8/3k4/8/8/2n5/R3K3 w - - 0 1", 1},  // Rn
        {"8/8/8/3k4/8/8/2N5/4K3 b - - 0 1", -1},  // n: black to move against a knight
    };
    for (const Case &c : cases) {
        TestPosition tp(c.fen);
        int value = 9;
        EXPECT_TRUE(TripleProbe(tp.pos, value)) << c.fen;
        EXPECT_EQ(value, c.value) << c.fen;
    }
}

TEST_F(TripleFiles, NamesDirectoriesAndTheMemoryLine) {
    const std::vector<uint8_t> values = Pattern(462 * 64 * 64, 3);
    const TripleFileImage qr = EncodeTripleFile(values, 256, StandardStates);
    Write("TRIPLE.Kwqbr", qr.bytes);                 // long form, top directory
    Write("4/triple.Rq", SingleValueFile(3).bytes);  // lower-case prefix
    Write("Z/TRIPLE.Z", SingleValueFile(2).bytes);
    Write("2/TRIPLE.K", SingleValueFile(2).bytes);   // the bare kings
    Write("5/TRIPLE", SingleValueFile(2).bytes);     // no table name: ignored
    Write("5/Triple.Q", SingleValueFile(2).bytes);   // neither prefix form: ignored
    Write("5/readme.txt", {'x'});
    std::filesystem::create_directories(std::filesystem::path(dir) / "3" / "TRIPLE.N");
    const std::string out = LoadTripleBasesFrom(dir + "/");

    // Directories in order, the missing one reported.
    const std::string expectedDirs = "info string Reading directory " + dir + "\n" +
                                     "info string Reading directory " + dir + "/2\n" +
                                     "info string Reading directory " + dir + "/3\n" +
                                     "info string Reading directory " + dir + "/4\n" +
                                     "info string Reading directory " + dir + "/5\n" +
                                     "info string Reading directory " + dir + "/Z\n";
    std::string reading;
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at + 1);
        if (line.rfind("info string Reading directory ", 0) == 0) reading += line;
        at = end == std::string::npos ? out.size() : end + 1;
    }
    EXPECT_EQ(reading, expectedDirs) << out;
    // Hand-made tables have no manifest: one line per directory says they are unchecked.
    EXPECT_NE(out.find("info string Directory " + dir + "/4 has no MANIFEST: its tables are "
                       "unchecked\n"),
              std::string::npos)
        << out;

    ASSERT_EQ(tripleTableCount, 4) << out;
    EXPECT_STREQ(TripleTables[0].name, "Qr");
    EXPECT_STREQ(TripleTables[1].name, "");
    EXPECT_STREQ(TripleTables[2].name, "Rq");
    EXPECT_STREQ(TripleTables[3].name, "Z");
    EXPECT_EQ(TripleRegistry.entry[0] & 0xFFFF, 1);
    // Qr answers the key (Q, r) and its other order; the fourth slot stays last.
    const int qrKey = CodeQueen << 12 | (CodeRook + CodeOpponent) << 8;
    EXPECT_EQ(TripleRegistry.entry[qrKey] & 0xFFFF, 0);
    EXPECT_EQ(TripleRegistry.entry[(CodeRook + CodeOpponent) << 12 | CodeQueen << 8] & 0xFFFF, 0);
    EXPECT_EQ(TripleRegistry.entry[CodeRook << 12 | (CodeQueen + CodeOpponent) << 8] & 0xFFFF, 2);

    // The start table of Qr holds 2^(L+1) entries for its n blocks.
    const int64_t n = qr.blocks;
    int64_t entries = 2;
    while (entries <= n) entries *= 2;
    EXPECT_EQ(tripleTotals.startEntries, entries);
    const int64_t data = n * 256;
    const int64_t mb = ((data + 4 * entries) >> 20) + 4 / 256 + 1;
    const std::string memory = "info string 4 OrrelTripleBases (" + std::to_string(mb) +
                               "mb): " + std::to_string(data) + " data " +
                               std::to_string(entries) + "+" + std::to_string(n) + " indici\n";
    EXPECT_NE(out.find(memory), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - memory.size()), memory);
    EXPECT_TRUE(tripleBasesLoaded);
}

TEST_F(TripleFiles, PressingTheButtonTwiceLoadsTheSameSet) {
    Write("TRIPLE.Q", EncodeTripleFile(Pattern(462 * 64, 5), 64, StandardStates).bytes);
    Write("3/TRIPLE.q", SingleValueFile(3).bytes);
    Write("4/TRIPLE.Rb", SingleValueFile(2).bytes);
    const std::string first = LoadTripleBasesFrom(dir);
    std::vector<std::string> names;
    for (int i = 0; i < tripleTableCount; i++) names.push_back(TripleTables[i].name);
    const TripleTotals totals = tripleTotals;
    std::vector<int32_t> registry(TripleRegistry.entry, TripleRegistry.entry + RegistrySize);

    const std::string second = LoadTripleBasesFrom(dir);
    EXPECT_EQ(first, second);
    ASSERT_EQ(tripleTableCount, int(names.size()));
    for (int i = 0; i < tripleTableCount; i++) EXPECT_EQ(TripleTables[i].name, names[i]);
    EXPECT_EQ(tripleTotals.dataBytes, totals.dataBytes);
    EXPECT_EQ(tripleTotals.startEntries, totals.startEntries);
    EXPECT_TRUE(std::equal(registry.begin(), registry.end(), TripleRegistry.entry));

    // A table removed from the directory is gone after the next press.
    std::filesystem::remove(std::filesystem::path(dir) / "3" / "TRIPLE.q");
    LoadTripleBasesFrom(dir);
    EXPECT_EQ(tripleTableCount, 2);
    EXPECT_EQ(TripleRegistry.entry[(CodeQueen + CodeOpponent) << 12], -1);
}

TEST_F(TripleFiles, AtMost1024TablesAreLoaded) {
    // 1030 single-value files of distinct materials (the first three letters in order, as one
    // material gives one table): the first 1024 in name order load, the others are refused by
    // name, and the memory line counts the records.
    const std::string letters = "NBRQnbrq";
    int written = 0;
    for (size_t a = 0; a < letters.size(); a++)
        for (size_t b = a; b < letters.size(); b++)
            for (size_t c = b; c < letters.size(); c++)
                for (const std::string d : {"", "N", "B", "R", "Q", "n", "b", "r", "q"})
                    if (written < 1030) {
                        Write(std::string("TRIPLE.") + letters[a] + letters[b] + letters[c] + d,
                              SingleValueFile(2).bytes);
                        written++;
                    }
    ASSERT_EQ(written, 1030);
    const std::string out = LoadTripleBasesFrom(dir);
    EXPECT_EQ(tripleTableCount, MaxTripleTables);
    size_t refused = 0;
    for (size_t at = 0; (at = out.find("refused: more than 1024 tables", at)) != std::string::npos; at++)
        refused++;
    EXPECT_EQ(refused, 6u);
    EXPECT_NE(out.find("info string 1024 OrrelTripleBases (5mb): 0 data 0+0 indici\n"),
              std::string::npos);
}

TEST_F(TripleFiles, UnsetOrMissingDirectoryLoadsNothing) {
    std::string out = LoadTripleBasesFrom("");
    EXPECT_EQ(tripleTableCount, 0);
    EXPECT_NE(out.find("info string 0 OrrelTripleBases (1mb): 0 data 0+0 indici\n"), std::string::npos)
        << out;
    out = LoadTripleBasesFrom(dir + "/absent");
    EXPECT_NE(out.find("info string Directory " + dir + "/absent not found\n"), std::string::npos);
    EXPECT_NE(out.find("info string Directory " + dir + "/absent/Z not found\n"), std::string::npos);
}

// The bytes of a good KQK file, to be spoilt by the malformed-file cases.
std::vector<uint8_t> GoodFile(uint32_t &blocks) {
    const TripleFileImage image = EncodeTripleFile(Pattern(462 * 64, 9), 8, StandardStates);
    blocks = image.blocks;
    return image.bytes;
}

void Poke32(std::vector<uint8_t> &bytes, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; i++) bytes[offset + i] = uint8_t(v >> (8 * i));
}

TEST_F(TripleFiles, MalformedFilesAreRefusedWithTheirReason) {
    uint32_t blocks;
    const std::vector<uint8_t> good = GoodFile(blocks);
    ASSERT_GT(blocks, 3u);
    struct Case {
        const char *what;
        const char *name;
        const char *reason;
        void (*spoil)(std::vector<uint8_t> &, uint32_t blocks);
    } cases[] = {
        {"truncated data", "Q", "truncated", [](std::vector<uint8_t> &b, uint32_t) { b.pop_back(); }},
        {"trailing bytes", "Q", "trailing bytes", [](std::vector<uint8_t> &b, uint32_t) { b.push_back(0); }},
        {"truncated header", "Q", "truncated header", [](std::vector<uint8_t> &b, uint32_t) { b.resize(9); }},
        {"block size 0", "Q", "block size 0", [](std::vector<uint8_t> &b, uint32_t) { b[12] = b[13] = 0; }},
        {"data size not a multiple", "Q", "multiple of the block size",
         [](std::vector<uint8_t> &b, uint32_t n) { Poke32(b, 4, n * 8 - 1); }},
        {"data size 0", "Q", "multiple of the block size",
         [](std::vector<uint8_t> &b, uint32_t) { Poke32(b, 4, 0); }},
        {"size of the whole file beyond the file", "Q", "truncated",
         [](std::vector<uint8_t> &b, uint32_t n) { Poke32(b, 4, (n + 1000) * 8); }},
        {"position count", "Q", "index range is 29568",
         [](std::vector<uint8_t> &b, uint32_t) { Poke32(b, 8, 462 * 64 - 1); }},
        {"position count of another table", "Qr", "index range is 1892352",
         [](std::vector<uint8_t> &, uint32_t) {}},
        {"header values", "Q", "are not 1, 2 and 3", [](std::vector<uint8_t> &b, uint32_t) { b[2] = 1; }},
        {"start table out of order", "Q", "out of order at block 2",
         [](std::vector<uint8_t> &b, uint32_t) { Poke32(b, 16 + 8, 1 << 2 | 1); }},
        {"start past the positions", "Q", "past the last position",
         [](std::vector<uint8_t> &b, uint32_t n) { Poke32(b, 16 + 4 * (n - 1), 462 * 64 << 2 | 1); }},
        {"first block not at 0", "Q", "first block starts at 5",
         [](std::vector<uint8_t> &b, uint32_t) { Poke32(b, 16, 5 << 2 | 1); }},
        {"start value 0", "Q", "starts with value 0",
         [](std::vector<uint8_t> &b, uint32_t) { b[16 + 4] &= ~3; }},
        {"single value out of range", "Q", "single value 7",
         [](std::vector<uint8_t> &b, uint32_t) { b[0] = 7, b[1] = 0; }},
        // Bytes the header does not use are 0, with or without a manifest.
        {"unused byte 3", "Q", "header byte 3 is 1, not 0",
         [](std::vector<uint8_t> &b, uint32_t) { b[3] = 1; }},
        {"unused byte 15", "Q", "header byte 15 is 128, not 0",
         [](std::vector<uint8_t> &b, uint32_t) { b[15] = 128; }},
        {"single value, byte 2", "Q", "header byte 2 is 3, not 0",
         [](std::vector<uint8_t> &b, uint32_t) { b = SingleValueFile(2).bytes, b[2] = 3; }},
        {"single value, byte 3", "Q", "header byte 3 is 1, not 0",
         [](std::vector<uint8_t> &b, uint32_t) { b = SingleValueFile(2).bytes, b[3] = 1; }},
        {"single value, byte 14", "Q", "header byte 14 is 2, not 0",
         [](std::vector<uint8_t> &b, uint32_t) { b = SingleValueFile(2).bytes, b[14] = 2; }},
        {"single value, byte 15", "Q", "header byte 15 is 255, not 0",
         [](std::vector<uint8_t> &b, uint32_t) { b = SingleValueFile(2).bytes, b[15] = 255; }},
        {"unknown letter", "Qx", "table name Qx not understood", [](std::vector<uint8_t> &, uint32_t) {}},
        {"long name with a bad colour", "Kwqxr", "table name Kwqxr not understood",
         [](std::vector<uint8_t> &, uint32_t) {}},
        {"five units", "QRBNP", "not understood", [](std::vector<uint8_t> &, uint32_t) {}},
    };
    TestPosition tp("8/8/8/3k4/8/8/2Q5/4K3 w - - 0 1");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTree(dir);
        std::filesystem::create_directories(dir);
        std::vector<uint8_t> bytes = good;
        c.spoil(bytes, blocks);
        const std::string name = std::string("TRIPLE.") + c.name;
        Write(name, bytes);
        const std::string out = LoadTripleBasesFrom(dir);
        const std::string refusal = "info string TripleBase " + dir + "/" + name + " refused: ";
        const size_t at = out.find(refusal);
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_NE(out.find(c.reason, at), std::string::npos) << out;
        EXPECT_EQ(tripleTableCount, 0);
        EXPECT_NE(out.find("info string 0 OrrelTripleBases"), std::string::npos);
        int value;
        EXPECT_FALSE(TripleProbe(tp.pos, value));
    }
}

TEST_F(TripleFiles, GarbageBlocksDecodeWithoutReadingPastThem) {
    // Valid header and start table, blocks of random bytes (many with the continuation bit):
    // every index decodes to some value; the address sanitizer build catches any read past
    // the data.
    uint32_t blocks;
    std::vector<uint8_t> bytes = GoodFile(blocks);
    std::mt19937 random(1);
    const size_t data = 16 + 4 * size_t(blocks);
    for (size_t i = data; i < bytes.size(); i++) bytes[i] = uint8_t(random() | (i % 3 ? 0x80 : 0));
    bytes.back() = 0xFF;  // the last block ends inside a run's continuation
    Write("TRIPLE.Q", bytes);
    const std::string out = LoadTripleBasesFrom(dir);
    ASSERT_EQ(tripleTableCount, 1) << out;
    for (uint32_t x = 0; x < 462 * 64; x++) {
        const int v = DecodeTripleValue(TripleTables[0], x);
        ASSERT_TRUE(v >= 1 && v <= 3) << x;
    }
}

TEST_F(TripleFiles, LookupResolvesCapturesAndRefusesWhatTheTablesDoNotHold) {
    // Made-up single-value tables: KQK drawn for either side to move, KRvKQ drawn, and KQvKR
    // lost for the side to move.
    Write("TRIPLE.Q", SingleValueFile(2).bytes);
    Write("TRIPLE.q", SingleValueFile(2).bytes);
    Write("TRIPLE.Rq", SingleValueFile(2).bytes);
    Write("TRIPLE.Qr", SingleValueFile(3).bytes);
    LoadTripleBasesFrom(dir);
    ASSERT_EQ(tripleTableCount, 4);
    struct Case {
        const char *fen;
        bool found;
        int value;
    } cases[] = {
        {"8/8/8/3k4/8/8/2Q5/4K3 w - - 0 1", true, 0},
        {"8/8/8/3k4/8/8/8/R3K2q w Q - 0 1", false, 0},  // castling rights
        {"8/8/8/3k4/8/8/8/R3K2q w - - 0 1", true, 0},   // in check, four men: the direct value
        {"8/8/8/8/3k4/8/8/3QK3 b - - 0 1", true, 0},
        {"8/8/8/2k5/8/8/8/3QK3 w - - 0 1", true, 0},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b - e3 0 1", false, 0},  // en passant
        // The direct value says lost, but taking the rook reaches a drawn KQK.
        {"8/8/8/3k4/8/8/4K3/q6R b - - 0 1", true, 0},
        // The capture of the queen has a value, the position itself has no table.
        {"8/8/8/2k5/8/8/8/q2QK3 w - - 0 1", false, 0},
        // Checkmated with five men: no evasion, no table needed.
        {"R6k/6pp/8/8/8/8/8/4K3 b - - 0 1", true, -1},
        // In check with five men: the evasions' positions have no table.
        {"R5k1/6pp/8/8/8/8/8/4K3 b - - 0 1", false, 0},
    };
    for (const Case &c : cases) {
        TestPosition tp;
        ASSERT_TRUE(tp.Set(c.fen)) << c.fen;
        ComputeAttackInfo(tp.pos);
        int value = 9;
        EXPECT_EQ(TripleLookup(tp.pos, value), c.found) << c.fen;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.fen;
        }
    }

    // The side not to move in check: a position no search reaches, refused all the same.
    TestPosition tp("8/8/8/2k5/8/8/8/3QK3 w - - 0 1");
    Position &pos = tp.pos;
    pos.board[3] = 0;
    pos.board[10] = WQueen;  // c2, on the black king's file
    SetupPosition(pos);
    ComputeAttackInfo(pos);
    ASSERT_TRUE(pos.state->blackKingCheckers);
    int value;
    EXPECT_FALSE(TripleLookup(pos, value));
}

}  // namespace
