// Table files the readers can trust: the manifest text, damaged, swapped, oversized and
// misplaced files refused or skipped with a line naming them, and the blocked-pair positions
// a probe looks up.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "board/attacks.h"
#include "board/position.h"
#include "egdb/damaged_tables.h"
#include "egdb/egdb_options.h"
#include "egdb/manifest.h"
#include "egdb/total.h"
#include "egdb/total_files.h"
#include "egdb/triple.h"
#include "egdb/triple_files.h"
#include "shell/command_loop.h"
#include "support/fen_text.h"
#include "support/generated_tables.h"
#include "support/test_position.h"

namespace fs = std::filesystem;

namespace {

// Checks how table files are vetted before a probe may read them, first as manifest text alone,
// then on table folders that are damaged on purpose. The folder tests damage the files, load them
// with LoadTripleBasesFrom or Register, and search the captured output for the line naming the
// damage. They then probe positions, where -100 means no table answered. Damage has to come after
// SetUp and before loading, and tests that try several damages call TearDown and SetUp themselves
// between cases. The last test writes a table of known values and compares each probe with the
// byte at its index.
TEST(Manifest, TextRoundTripsAndDamagedLinesAreNamed) {
    ManifestEntry a{"TRIPLE.Qr", "KQvKR", 12345, {0x0123456789abcdefULL, 0xfedcba9876543210ULL}};
    ManifestEntry b{"COMP.KQKR", "KQvKR", 7, {1, 2}};
    const std::string text = FormatManifest({a, b});
    // The entries go in as TRIPLE.Qr, COMP.KQKR and come out in name order. Each half of the hash
    // is padded to 16 hex digits, so {1, 2} becomes 0000000000000001 followed by 0000000000000002.
    EXPECT_EQ(text, "tavrinn-manifest 1\n"
                    "COMP.KQKR KQvKR 7 00000000000000010000000000000002\n"
                    "TRIPLE.Qr KQvKR 12345 0123456789abcdeffedcba9876543210\n");
    Manifest m;
    std::string error;
    ASSERT_TRUE(ParseManifest(text, m, error)) << error;
    ASSERT_NE(m.Find("TRIPLE.Qr"), nullptr);
    EXPECT_EQ(m.Find("TRIPLE.Qr")->size, 12345u);
    EXPECT_EQ(m.Find("TRIPLE.Qr")->hash, a.hash);
    EXPECT_EQ(m.Find("TRIPLE.Rq"), nullptr);

    // Each text breaks one rule of the strict parser, which rejects the whole text. The reason is
    // only a part of the expected message, so wording around it may change but the line number or
    // the key word may not.
    const struct {
        const char *text, *reason;
    } bad[] = {
        {"", "empty"},
        {"tavrinn-manifest 2\n", "line 1"},
        {"tavrinn-manifest 1\nTRIPLE.Q KQvK 10\n", "line 2: not NAME"},
        {"tavrinn-manifest 1\nTRIPLE.Q KQvK  10 00000000000000010000000000000002\n",
         "line 2: not NAME"},
        {"tavrinn-manifest 1\nTRIPLE.Q KQvK 1x 00000000000000010000000000000002\n", "size"},
        {"tavrinn-manifest 1\nTRIPLE.Q KQvK 10 0000000000000001000000000000000G\n", "checksum"},
        {"tavrinn-manifest 1\nTRIPLE.Q KQvK 10 0000000000000001000000000000002\n", "checksum"},
        {"tavrinn-manifest 1\n../TRIPLE.Q KQvK 10 00000000000000010000000000000002\n", "directory"},
        {"tavrinn-manifest 1\nA K 1 00000000000000010000000000000002\nA K 1 "
         "00000000000000010000000000000002\n",
         "line 3: a name listed twice"},
    };
    for (const auto &c : bad) {
        EXPECT_FALSE(ParseManifest(c.text, m, error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
    }
}

// The readers take a damaged manifest line by line: what each damage costs.
TEST(Manifest, ReadersUseEverySoundLineOfADamagedManifest) {
    const std::string a = "TRIPLE.Qr KQvKR 7 00000000000000010000000000000002";
    const std::string b = "TRIPLE.Rq KQvKR 9 00000000000000030000000000000004";
    const struct {
        const char *name;
        std::string text;
        bool usable;
        const char *problem; // "" for none
        const char *damaged; // the file refused, "" for none
    } cases[] = {
        {"sound, CR LF", "tavrinn-manifest 1\r\n" + a + "\r\n" + b + "\r\n", true, "", ""},
        {"no header line", a + "\n" + b + "\n", true, "line 1: no header line", ""},
        {"a name listed twice alike", "tavrinn-manifest 1\n" + a + "\n" + a + "\n" + b + "\n", true,
         "line 3: TRIPLE.Qr listed twice, the same record", ""},
        {"a line of no record", "tavrinn-manifest 1\n" + a + "\n" + b + "\nTRIPLE.Rq KQvKR\n", true,
         "line 4: not NAME MATERIAL SIZE HASH", "TRIPLE.Rq"},
        {"a line of control bytes", "tavrinn-manifest 1\n" + a + "\n" + b + "\n\x01\x02 x\n", true,
         "line 4: not NAME", ""},
        {"not a manifest", "hello\nworld\n", false, "", ""},
        {"empty", "", false, "", ""},
    };
    const std::string dir = MakeTempDirectory("tavrinn-manifest");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the manifest is read. Binary mode keeps the CR LF and control bytes as given.
        std::ofstream(dir + "/MANIFEST", std::ios::binary) << c.text;
        Manifest m;
        std::string error;
        ASSERT_EQ(ReadManifestLines(dir, m, error), c.usable) << error;
        if (!c.usable) continue;
        // A usable case has at most one problem: one damaged line must not cause further
        // complaints about the sound lines after it.
        EXPECT_EQ(m.problems.size(), c.problem[0] ? 1u : 0u);
        // The message is put together again as "line N: reason", so that one search checks both
        // the line number and the wording.
        for (const ManifestProblem &p : m.problems)
            EXPECT_NE(("line " + std::to_string(p.line) + ": " + p.reason).find(c.problem),
                      std::string::npos)
                << p.reason;
        for (const char *name : {"TRIPLE.Qr", "TRIPLE.Rq"}) {
            const ManifestEntry *e = m.Find(name);
            ASSERT_NE(e, nullptr) << name;
            // strcmp gives 0 for equal names, so the right side is true just for the file the case
            // calls damaged. With "" it is false for both names, and neither entry may carry a
            // damaged line.
            EXPECT_EQ(e->damagedLine != 0, !std::strcmp(name, c.damaged)) << name;
        }
    }
    RemoveTree(dir);
}

// A damaged line of a manifest costs only the file it names: after each damage of 4/MANIFEST
// the swap of TRIPLE.Qr and TRIPLE.Rq is still refused, every other file still checked, and
// no position of KQvKR gets a wrong value.
TEST_F(DamagedTables, ADamagedManifestLineCostsOnlyTheFileItNames) {
    LoadTripleBasesFrom(dir);
    // Values and table count are taken from the intact folder first; they are the yardstick for
    // each damaged load below.
    const std::vector<int> reference = SampleValues("Qr", false);
    const int tables = tripleTableCount;
    // The line of a file in a manifest's text, and the text with that line replaced.
    auto lineOf = [](const std::string &text, const std::string &name) {
        // The newline before and the space after the name make it match as a whole first word;
        // adding 1 steps past that newline. The name must be listed.
        const size_t at = text.find("\n" + name + " ") + 1;
        // The line is returned without its newline, so callers that append it add one.
        return text.substr(at, text.find('\n', at) - at);
    };
    // Line numbers in the manifest as generated: TRIPLE.Qr's, and the one after the last.
    std::string text;
    // Used here only to read the manifest: the edit stores the text and returns it unchanged.
    EditManifest("4", [&](std::string t) { return text = t; });
    // The count stops just before the newline that ends the previous line. If TRIPLE.Qr came right
    // after the header, the count would be 0 and the line number 2, hence the + 2.
    const std::string qrLine = std::to_string(
        std::count(text.begin(), text.begin() + long(text.find("\nTRIPLE.Qr ")), '\n') + 2);
    // The text ends in a newline, so a line appended to it gets the number of newlines plus one.
    const std::string after = std::to_string(std::count(text.begin(), text.end(), '\n') + 1);
    const struct {
        const char *name;
        std::function<std::string(std::string)> edit;
        std::string named; // the line that names the damage
    } cases[] = {
        {"a flipped bit in line 1",
         [](std::string t) {
             // Turns the r of "tavrinn" (0x72) into v (0x76), which spoils the header and leaves
             // the records alone.
             t[3] ^= 0x04;
             return t;
         },
         "4/MANIFEST line 1: not the header \"tavrinn-manifest 1\""},
        {"a duplicate line",
         [&](std::string t) { return t + lineOf(t, "TRIPLE.Qr") + "\n"; },
         "4/MANIFEST line " + after + ": TRIPLE.Qr listed twice, the same record"},
        {"a duplicate line with another checksum",
         [&](std::string t) {
             std::string line = lineOf(t, "TRIPLE.Rq");
             // Changes the last checksum digit to one that surely differs, so the two records for
             // the name contradict each other and neither can be believed.
             line.back() = line.back() == '0' ? '1' : '0';
             return t + line + "\n";
         },
         "4/MANIFEST line " + after +
             ": TRIPLE.Rq listed twice with different records (TRIPLE.Rq cannot be checked)"},
        {"a ../../etc/passwd line",
         [](std::string t) {
             return t.insert(t.find('\n') + 1,
                             "../../etc/passwd root 3000 00000000000000010000000000000002\n");
         },
         "4/MANIFEST line 2: a name with a directory"},
        {"a size that is not decimal",
         [&](std::string t) {
             const std::string line = lineOf(t, "TRIPLE.Qr");
             std::string bad = line;
             // The name takes positions 0 to 8 and the space after it 9, so the search from 10
             // finds the space before the size. Two further on is the second digit: 20756 becomes
             // 2o756.
             bad[bad.find(' ', 10) + 2] = 'o';
             return t.replace(t.find(line), line.size(), bad);
         },
         "4/MANIFEST line " + qrLine +
             ": size is not a decimal number (TRIPLE.Qr cannot be checked)"},
        {"5 MB, padded with zero bytes",
         [](std::string t) { return t + std::string(5 << 20, '\0'); },
         "4/MANIFEST line " + after + ": longer than 4096 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is renewed for each case; otherwise the second Swap would put the two files
        // back in their right places.
        TearDown();
        SetUp();
        EditManifest("4", c.edit);
        Swap("4/TRIPLE.Qr", "4/TRIPLE.Rq");
        const std::string out = LoadTripleBasesFrom(dir);
        EXPECT_NE(out.find(c.named), std::string::npos) << out;
        // Both files must be refused even when the damage hits the record of one of them: a file
        // whose record is unusable is turned away, not loaded unchecked.
        EXPECT_NE(out.find("4/TRIPLE.Qr refused: "), std::string::npos) << out;
        EXPECT_NE(out.find("4/TRIPLE.Rq refused: "), std::string::npos) << out;
        EXPECT_EQ(out.find("unchecked"), std::string::npos) << out;
        EXPECT_EQ(tripleTableCount, tables - 2);
        // WrongValues does not count -100 as wrong, so a refused table passes here while a value
        // read from the swapped file would not.
        EXPECT_EQ(WrongValues(reference, SampleValues("Qr", false)), 0);
        // The other tables of the folder answer, and its TotalBase files are still checked.
        EXPECT_EQ(Value("8/3k4/7Q/1n6/8/7K/8/8 w - - 0 1", false), 1);
        const std::string registered = Register();
        EXPECT_EQ(registered.find("unchecked"), std::string::npos) << registered;
        EXPECT_EQ(Value("8/3k4/7Q/1n6/8/7K/8/8 w - - 0 1", true), 1);
    }
    {
        // A manifest that cannot be read at all checks nothing: the folder loads unchecked, as
        // one line says, and each file says so.
        TearDown();
        SetUp();
        Fifo("4/MANIFEST");
        const std::string out = LoadTripleBasesFrom(dir);
        EXPECT_NE(out.find("4/MANIFEST refused: a FIFO; its files are unchecked"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("4/TRIPLE.Qr unchecked: not in its directory's manifest"),
                  std::string::npos)
            << out;
        // Nothing was swapped in this block, so the full count must load, including TRIPLE.Qr.
        EXPECT_EQ(tripleTableCount, tables);
    }
}

TEST_F(DamagedTables, TripleFilesThatDisagreeWithTheManifestOrTheirMaterialAreRefused) {
    const struct {
        const char *name;
        std::function<void(DamagedTables &)> damage;
        const char *refused; // the line that must be printed
    } cases[] = {
        {"one flipped bit", [](DamagedTables &t) { t.Patch("3/TRIPLE.P", 5000, 0x02); },
         "3/TRIPLE.P refused: checksum differs from the manifest"},
        {"made single-value", [](DamagedTables &t) { t.Patch("3/TRIPLE.P", 1, 0); },
         "3/TRIPLE.P refused: a single-value table of"},
        {"another table of the same shape",
         [](DamagedTables &t) {
             // The two files have the same length, so the size check passes and only the checksum
             // tells them apart.
             fs::copy_file(t.Path("3/TRIPLE.B"), t.Path("3/TRIPLE.Q"),
                           fs::copy_options::overwrite_existing);
         },
         "3/TRIPLE.Q refused: checksum differs from the manifest"},
        {"swapped", [](DamagedTables &t) { t.Swap("4/TRIPLE.Qr", "4/TRIPLE.Rq"); },
         "4/TRIPLE.Rq refused: 20756 bytes, the manifest gives 84064"},
        {"a FIFO", [](DamagedTables &t) { t.Fifo("4/TRIPLE.Qr"); }, "4/TRIPLE.Qr skipped: a FIFO"},
        {"a directory",
         [](DamagedTables &t) {
             // The file has to go first, since create_directory fails where a regular file has the
             // name.
             fs::remove(t.Path("4/TRIPLE.Qr"));
             fs::create_directory(t.Path("4/TRIPLE.Qr"));
         },
         "4/TRIPLE.Qr skipped: a directory"},
        {"2 GB sparse, listed",
         [](DamagedTables &t) { fs::resize_file(t.Path("4/TRIPLE.Qr"), 2000000000); },
         "4/TRIPLE.Qr refused: 2000000000 bytes, the manifest gives"},
        {"2 GB sparse, unlisted, blocks of 64 bytes",
         [](DamagedTables &t) {
             // While listed, the file would already be refused for its size, as in the case
             // before; unlisted, it gets as far as the checks of its own header.
             t.Unlist("4", "TRIPLE.Qr");
             // The length adds up: 16 bytes of header, 4 for each of 31249999 blocks, and
             // 1999999936 of data. The refusal must therefore come from the number of blocks.
             fs::resize_file(t.Path("4/TRIPLE.Qr"), 16 + 4 * (1999999936 / 64) + 1999999936);
             // Bytes 4 to 7, lowest first, read 0x773593C0, which is 1999999936.
             t.Patch("4/TRIPLE.Qr", 4, 0xC0), t.Patch("4/TRIPLE.Qr", 5, 0x93);
             t.Patch("4/TRIPLE.Qr", 6, 0x35), t.Patch("4/TRIPLE.Qr", 7, 0x77); // 1999999936
         },
         "blocks for"},
        {"2 GB sparse, unlisted, large blocks",
         [](DamagedTables &t) {
             t.Unlist("4", "TRIPLE.Qr");
             fs::resize_file(t.Path("4/TRIPLE.Qr"), 16 + 4 * 30637 + 65280LL * 30637);
             // Bytes 4 to 7 now read 0x77355300, or 1999983360, and bytes 12 and 13 read 0xFF00,
             // the block size 65280. With only 30637 blocks the file is refused over a block
             // instead of their number.
             t.Patch("4/TRIPLE.Qr", 4, 0x00), t.Patch("4/TRIPLE.Qr", 5, 0x53);
             t.Patch("4/TRIPLE.Qr", 6, 0x35), t.Patch("4/TRIPLE.Qr", 7, 0x77); // 65280 x 30637
             t.Patch("4/TRIPLE.Qr", 12, 0x00), t.Patch("4/TRIPLE.Qr", 13, 0xFF);
         },
         "4/TRIPLE.Qr refused: block"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.damage(*this);
        const std::string out = LoadTripleBasesFrom(dir);
        EXPECT_NE(out.find(c.refused), std::string::npos) << out;
        // The remaining tables still answer.
        EXPECT_EQ(Value("7R/8/8/8/8/1K6/8/5k2 w - - 0 1", false), 1);
    }
}

TEST_F(DamagedTables, RefusedTablesGiveNoValueAndUnlistedFilesLoadUnchecked) {
    Patch("3/TRIPLE.P", 5000, 0x02);
    Swap("4/TRIPLE.Qr", "4/TRIPLE.Rq");
    Unlist("3", "TRIPLE.N");
    const std::string out = LoadTripleBasesFrom(dir);
    EXPECT_EQ(Value("5k2/8/8/8/8/1K1p4/8/8 b - - 0 1", false), -100);
    EXPECT_EQ(Value("8/3k4/7Q/1r6/8/7K/8/8 w - - 0 1", false), -100);
    EXPECT_NE(out.find("3/TRIPLE.N unchecked: not in its directory's manifest"), std::string::npos)
        << out;
    // Searches again from just past the first "unchecked": only the unlisted TRIPLE.N may be
    // reported so.
    EXPECT_EQ(out.find("unchecked", out.find("unchecked") + 1), std::string::npos) << out;
    // The unlisted table is still used: king and knight against king is a draw, value 0, not -100.
    EXPECT_EQ(Value("8/8/8/8/8/1K6/8/1N3k2 w - - 0 1", false), 0);
}

TEST_F(DamagedTables, TotalBaseFilesAreCheckedAtRegistration) {
    const char *const kqkr = "8/3k4/7Q/1r6/8/7K/8/8 w - - 0 1";
    {
        Swap("4/iCOMP.KQKR", "4/iCOMP.KRKQ");
        // Both files of each pair are swapped, so each pair still fits together and only the
        // manifest shows that it sits under the wrong name.
        Swap("4/COMP.KQKR", "4/COMP.KRKQ");
        const std::string out = Register();
        EXPECT_NE(out.find("4/iCOMP.KQKR refused: checksum differs"), std::string::npos) << out;
        EXPECT_NE(out.find("4/iCOMP.KRKQ refused: checksum differs"), std::string::npos) << out;
        EXPECT_EQ(Value(kqkr, true), -100);
    }
    for (const char *file : {"4/iCOMP.KQKR", "4/COMP.KQKR"}) {
        SCOPED_TRACE(file);
        TearDown();
        SetUp();
        Fifo(file);
        const std::string out = Register();
        EXPECT_NE(out.find(std::string(file) + " "), std::string::npos) << out;
        EXPECT_NE(out.find("a FIFO"), std::string::npos) << out;
        EXPECT_EQ(Value(kqkr, true), -100);
    }
    {
        // Unlisted, the data file is only met at the first probe: refused there, not waited on.
        TearDown();
        SetUp();
        Fifo("4/COMP.KQKR");
        Unlist("4", "COMP.KQKR");
        const std::string out = Register();
        EXPECT_NE(out.find("4/COMP.KQKR unchecked"), std::string::npos) << out;
        // Capture starts after registration, so the message found below can only come from the
        // probe.
        testing::internal::CaptureStdout();
        EXPECT_EQ(Value(kqkr, true), -100);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("cannot be opened (a FIFO)"),
                  std::string::npos);
    }
    {
        // Same size, other bytes: found when the data file is checked at registration.
        TearDown();
        SetUp();
        Patch("4/COMP.KQKR", 100, 0x55);
        const std::string out = Register();
        EXPECT_NE(out.find("4/COMP.KQKR refused: checksum differs from the manifest"),
                  std::string::npos)
            << out;
        EXPECT_EQ(Value(kqkr, true), -100);
        // The damage stays with its own table: queen against bare king is still answered.
        EXPECT_EQ(Value("7Q/8/8/8/8/1K6/8/5k2 w - - 0 1", true), 1);
    }
}

// Every legal position of two blocked pairs whose pairs are both candidates reads the ZZ file
// at its own index, with either side to move; pairs side by side on one rank are no ZZ
// position (the second pair is looked up as two pawns, which a capture may free).
TEST_F(TripleFiles, EveryPositionOfTwoBlockedPairsThatAProbeMapsToZZReadsItsValue) {
    TableShape shape;
    ASSERT_TRUE(TableShapeFromName("ZZ", IndexFamily::Triple, shape));
    const std::vector<uint8_t> values = Pattern(shape.positions, 18);
    Write("Z/TRIPLE.ZZ", EncodeTripleFile(values, 512, StandardStates).bytes);
    LoadTripleBasesFrom(dir);
    dbInEval = false;
    TestPosition t;
    long probed = 0, sideBySide = 0;
    // Takes one index in seven, starting at 0.
    for (uint64_t x = 0; x < shape.positions; x += 7) {
        TablePlacement pl;
        IndexToPlacement(shape, x, pl);
        // These are the white pawns; each black pawn stands 8 squares further, directly in front
        // of its white one.
        const int a = pl.square[0], b = pl.square[1];
        Bitboard used = 0;
        bool clash = false;
        for (int s : {int(pl.kingToMove), int(pl.otherKing), a, a + 8, b, b + 8}) {
            // Notes a missing square or one used twice. With a = 8 and b = 16, the black pawn of
            // the first pair would stand on the white pawn of the second, so the index is skipped.
            clash |= s < 0 || (used >> s & 1);
            used |= Bitboard(1) << (s & 63);
        }
        if (clash) continue;
        char board[64] = {};
        board[pl.kingToMove] = 'K', board[pl.otherKing] = 'k';
        board[a] = board[b] = 'P', board[a + 8] = board[b + 8] = 'p';
        if (!t.Set(PlacementText(board) + " w - - 0 1")) continue;
        // The rank test matters: 27 and 28 are neighbours, but 31 and 32 also differ by 1 and lie
        // on different ranks, at opposite edges of the board.
        const bool besides = a / 8 == b / 8 && (a - b == 1 || b - a == 1);
        int v;
        const bool found = TripleProbe(t.pos, v);
        if (besides) {
            sideBySide++;
            EXPECT_FALSE(found) << x;
            continue;
        }
        probed++;
        ASSERT_TRUE(found) << x;
        // The file byte counts down from a win: 1 is probed as 1, 2 as 0 and 3 as -1.
        ASSERT_EQ(v, 2 - values[x]) << x;
    }
    // The loop skips clashes and illegal positions silently, so these floors keep the test from
    // passing with hardly anything probed.
    EXPECT_GT(probed, 100000);
    EXPECT_GT(sideBySide, 1000);
}

} // namespace
