// Which table file the readers use: one table per material with the listed file preferred to
// a stray copy, the listed files a folder lacks named, TotalBase data files checked off the
// search, and directories as long as the options allow.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "board/attacks.h"
#include "egdb/damaged_tables.h"
#include "egdb/egdb_options.h"
#include "egdb/total.h"
#include "egdb/total_files.h"
#include "egdb/triple.h"
#include "egdb/triple_files.h"
#include "search/root_database.h"
#include "shell/options.h"
#include "support/test_position.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *Kqkr = "8/3k4/7Q/1r6/8/7K/8/8 w - - 0 1";

int Count(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// The stray KQKR pair copied from KRKQ, which no manifest lists, in the top folder (read first)
// or in Z (read last): the pair 4/MANIFEST lists is used either way, and a line names both.
TEST_F(DamagedTables, AListedTotalBaseWinsOverAStrayCopyInAnyFolder) {
    Register();
    const std::vector<int> reference = SampleValues("Qr", true);
    {
        ResetTotals();
        Copy("4/iCOMP.KRKQ", "iCOMP.KQKR");
        Copy("4/COMP.KRKQ", "COMP.KQKR");
        // The stray pair alone first: its blocks are in the cache when the listed pair
        // replaces it.
        testing::internal::CaptureStdout();
        RegisterTotalFile(dir.c_str(), "iCOMP.", "KQKR");
        testing::internal::GetCapturedStdout();
        EXPECT_GT(WrongValues(reference, SampleValues("Qr", true)), 50);
        const std::string out = Register();
        EXPECT_NE(out.find("info string OrrelTotalBase " + dir + "/4/iCOMP.KQKR used in place of " +
                           dir + "/iCOMP.KQKR: the same table, and its manifest lists it\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(SampleValues("Qr", true), reference);
    }
    {
        TearDown();
        SetUp();
        Copy("4/iCOMP.KRKQ", "Z/iCOMP.KQKR");
        Copy("4/COMP.KRKQ", "Z/COMP.KQKR");
        const std::string out = Register();
        EXPECT_NE(out.find("info string OrrelTotalBase " + dir + "/Z/iCOMP.KQKR skipped: " + dir +
                           "/4/iCOMP.KQKR holds the same table and its manifest lists it\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("Z/iCOMP.KQKR unchecked"), std::string::npos) << out;
        EXPECT_EQ(SampleValues("Qr", true), reference);
    }
}

TEST_F(DamagedTables, AListedTripleBaseWinsOverAStrayCopyInAnyFolder) {
    LoadTripleBasesFrom(dir);
    const std::vector<int> reference = SampleValues("Qr", false);
    const int tables = tripleTableCount;
    // Where the copy goes, and the line that names both files ("@" for the directory).
    const struct {
        const char *copy, *line;
    } cases[] = {
        {"Z/TRIPLE.Qr", "info string TripleBase @/Z/TRIPLE.Qr skipped: @/4/TRIPLE.Qr holds the "
                        "same table and its manifest lists it\n"},
        {"TRIPLE.Qr", "info string TripleBase @/4/TRIPLE.Qr used in place of @/TRIPLE.Qr: the "
                      "same table, and its manifest lists it\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.copy);
        TearDown();
        SetUp();
        Copy("4/TRIPLE.Rq", c.copy);
        const std::string out = LoadTripleBasesFrom(dir);
        std::string line = c.line;
        for (size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, dir);
        EXPECT_NE(out.find(line), std::string::npos) << out;
        EXPECT_EQ(tripleTableCount, tables);
        EXPECT_EQ(SampleValues("Qr", false), reference);
    }
    {
        // Two copies no manifest lists: the first one read stays.
        TearDown();
        SetUp();
        Unlist("4", "TRIPLE.Qr");
        Copy("4/TRIPLE.Rq", "Z/TRIPLE.Qr");
        const std::string out = LoadTripleBasesFrom(dir);
        EXPECT_NE(out.find("TripleBase " + dir + "/Z/TRIPLE.Qr skipped: " + dir +
                           "/4/TRIPLE.Qr holds the same table and was loaded first\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(SampleValues("Qr", false), reference);
    }
}

// Every file a manifest lists and its folder lacks is named, in both formats, once.
TEST_F(DamagedTables, ListedFilesTheFolderLacksAreNamed) {
    fs::remove(Path("4/TRIPLE.Qr"));
    fs::remove(Path("3/TRIPLE.P"));
    fs::create_directory(Path("3/TRIPLE.P"));
    fs::remove(Path("4/iCOMP.KQKN"));
    fs::remove(Path("4/COMP.KQKN"));
    fs::remove(Path("4/COMP.KRKB"));
    const std::string triple = LoadTripleBasesFrom(dir);
    EXPECT_NE(triple.find("info string TripleBase " + dir +
                          "/4/TRIPLE.Qr missing: its directory's MANIFEST lists it\n"),
              std::string::npos)
        << triple;
    EXPECT_NE(triple.find("info string " + dir + "/3/TRIPLE.P skipped: a directory\n"),
              std::string::npos)
        << triple;
    const std::string total = Register();
    for (const char *file : {"4/iCOMP.KQKN", "4/COMP.KQKN"})
        EXPECT_NE(total.find("info string OrrelTotalBase " + dir + "/" + file +
                             " missing: its directory's MANIFEST lists it\n"),
                  std::string::npos)
            << file << "\n"
            << total;
    EXPECT_EQ(Count(total, "COMP.KRKB"), 1) << total;
    EXPECT_NE(total.find("info string OrrelTotalBase " + dir + "/4/COMP.KRKB refused: missing\n"),
              std::string::npos)
        << total;
}

// A data file left to the checker thread: not used while its check runs (a probe fails at once,
// the root leaves the move to the search), used once it has passed; one that fails is named
// once and never read.
TEST_F(DamagedTables, DataFilesCheckedInTheBackgroundAreUsedOnceTheyPass) {
    Register();
    const int kqkr = Value(Kqkr, true);
    const std::vector<int> reference = SampleValues("Rq", true);
    ResetTotals();
    Patch("4/COMP.KRKQ", 100, 0x55);
    const uint64_t budget = registrationCheckBytes;
    registrationCheckBytes = 0;
    PauseDataChecks(true);
    std::snprintf(totalBaseDirectory, DirectoryLength, "%s", dir.c_str());
    testing::internal::CaptureStdout();
    RegisterTotalBases();
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Value(Kqkr, true), -100);
    EXPECT_EQ(Value(Kqkr, true), -100);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count(out, "info string OrrelTotalBase " + dir +
                             "/4/COMP.KQKR not used yet: its checksum is being checked\n"),
              1)
        << out;
    {
        TestPosition root(Kqkr);
        DatabaseMove move;
        EXPECT_FALSE(RootDatabaseMove(root.pos, move));
    }
    PauseDataChecks(false);
    WaitForDataChecks();
    registrationCheckBytes = budget;
    EXPECT_EQ(Value(Kqkr, true), kqkr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(WrongValues(reference, SampleValues("Rq", true)), 0);
    EXPECT_EQ(SampleValues("Rq", true), std::vector<int>(300, -100));
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count(out, "COMP.KRKQ unusable: checksum differs from the manifest\n"), 1) << out;
}

// The directory options hold 1023 characters: tables in a subfolder of such a directory load
// and register (a path of 1024 bytes and more), and a longer value is refused.
TEST_F(DamagedTables, DirectoriesAsLongAsTheOptionsAllowWork) {
    for (size_t length : {1021, 1022, 1023}) {
        SCOPED_TRACE(length);
        // Components of 200 characters below a first one that makes up the length.
        const size_t steps = (length - dir.size() - 2) / 201;
        std::string deep = dir + "/" + std::string(length - dir.size() - 1 - 201 * steps, 'l');
        const std::string first = deep;
        for (size_t i = 0; i < steps; i++) deep += "/" + std::string(200, 'd');
        ASSERT_EQ(deep.size(), length);
        fs::create_directories(deep);
        fs::copy(source + "/3", deep + "/3");
        testing::internal::CaptureStdout();
        for (const char *option : {"OrrelTripleBaseDirectory", "OrrelTotalBaseDirectory"})
            SetOptionCommand((std::string(option) + " value " + deep).c_str());
        LoadTripleBases();
        RegisterTotalBases();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("FOPEN failed"), std::string::npos) << out;
        EXPECT_EQ(out.find("refused"), std::string::npos) << out;
        for (bool total : {false, true})
            EXPECT_EQ(Value("8/8/8/4k3/8/8/8/KQ6 w - - 0 1", total), 1) << total;
        ResetTotals();
        fs::remove_all(first);
    }
    testing::internal::CaptureStdout();
    SetOptionCommand(("OrrelTotalBaseDirectory value " + std::string(1024, 'd')).c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "info string Optional OrrelTotalBaseDirectory value longer than 1023 characters, "
              "unchanged\n");
}

}  // namespace
