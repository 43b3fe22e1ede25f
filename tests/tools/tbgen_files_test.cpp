// The generator's output directory: runs stopped at every file step and run again, files
// removed behind its back, two runs on one directory, and --check.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "atomic_write.h"
#include "tbgen/table_files.h"
#include "support/shell_command.h"

namespace fs = std::filesystem;

namespace {

const std::string Binary = TAVRINN_TBGEN_BINARY;

// The manifests of a directory: with their checksums they stand for every file.
std::string Manifests(const std::string &dir) {
    std::string all;
    for (const char *sub : {"2", "3", "4"})
        all += ReadFile(dir + "/" + sub + "/MANIFEST");
    return all;
}

// The directory must exist, since the iterator throws otherwise. Returning the paths instead of a
// flag lets a failed comparison with "" print the leftovers.
std::string Temporaries(const std::string &dir) {
    std::string found;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (IsTemporaryName(e.path().filename().string())) found += e.path().string() + " ";
    return found;
}

// The process id keeps test processes running at once apart. Only dir itself is removed here;
// files beside it, such as dir + ".out", are left to each test.
struct OutputDirectory : testing::Test {
    std::string dir = "/tmp/tavrinn-tbgen-files-" + std::to_string(getpid());
    void SetUp() override { fs::remove_all(dir); }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(OutputDirectory, ARunKilledAtAnyFileStepIsCompletedByTheNextRun) {
    const std::string reference = dir + "-reference";
    ASSERT_EQ(Shell(Binary + " -t 2 -o " + reference + " KRvK > /dev/null"), 0);
    const std::string expected = Manifests(reference);
    fs::remove_all(reference);
    int killed = 0;
    for (int step = 1; step < 200; step++) {
        // Every kill starts from an empty directory, so step n counts from the same beginning each
        // time.
        fs::remove_all(dir);
        const int code = Shell("TAVRINN_TBGEN_KILL_AT=" + std::to_string(step) + " " + Binary +
                               " -t 2 -o " + dir + " KRvK > /dev/null 2>&1");
        if (code == 0) break; // past the last step
        ASSERT_EQ(code, 128 + SIGKILL) << step;
        killed++;
        // The log lies beside the directory because the shell opens it before the generator
        // starts, when an early kill may have left no directory.
        ASSERT_EQ(Shell(Binary + " -t 2 -o " + dir + " KRvK > " + dir + ".out 2>&1"), 0) << step;
        EXPECT_EQ(Manifests(dir), expected) << step;
        EXPECT_EQ(Shell(Binary + " --check " + dir + " > /dev/null"), 0) << step;
        EXPECT_EQ(Temporaries(dir), "") << step;
    }
    fs::remove(dir + ".out");
    // Without this, a first run that ignored the kill variable would exit 0, end the loop and pass
    // with nothing tested.
    EXPECT_GT(killed, 20);
}

TEST_F(OutputDirectory, MissingOrDamagedFilesAreMadeAgainAndCheckNamesThem) {
    ASSERT_EQ(Shell(Binary + " -t 2 -o " + dir + " KRvK > /dev/null"), 0);
    const std::string expected = Manifests(dir);
    fs::remove(dir + "/3/COMP.KKR");
    fs::remove(dir + "/3/iCOMP.KKR");
    {
        std::fstream f(dir + "/3/TRIPLE.R", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(2);
        f.put('\x7f');
    }
    std::ofstream(dir + "/3/TRIPLE.X") << "stray";
    EXPECT_EQ(Shell(Binary + " --check " + dir + " > " + dir + ".out"), 1);
    const std::string check = ReadFile(dir + ".out");
    for (const char *bad : {"3/COMP.KKR: missing", "3/iCOMP.KKR: missing",
                            "3/TRIPLE.R: checksum differs", "3/TRIPLE.X: not in the manifest"})
        EXPECT_NE(check.find(bad), std::string::npos) << bad << "\n" << check;
    fs::remove(dir + "/3/TRIPLE.X");
    ASSERT_EQ(Shell(Binary + " -t 2 -o " + dir + " KRvK > " + dir + ".out"), 0);
    EXPECT_EQ(ReadFile(dir + ".out").find("KRvK: complete"), std::string::npos);
    EXPECT_EQ(Manifests(dir), expected);
    EXPECT_EQ(Shell(Binary + " -t 2 --verify -o " + dir + " KRvK > /dev/null"), 0);
    fs::remove(dir + ".out");
}

// A run leaves no distances beside its tables: a later run reads the smaller tables from their
// own TotalBase files and does not make them again. An old folder's dtm/ (as earlier runs
// left it, here with bytes no table has) is never read: tables made again drop their distance
// files and entries, and --check passes all along.
TEST_F(OutputDirectory, LaterRunsReadSmallerTablesFromTheirFilesAndIgnoreOldDistances) {
    ASSERT_EQ(Shell(Binary + " -t 4 -o " + dir + " KQvKR > /dev/null"), 0);
    EXPECT_FALSE(fs::exists(dir + "/dtm"));
    ASSERT_EQ(Shell(Binary + " -t 4 -o " + dir + " KQvKP > " + dir + ".out"), 0);
    std::string run = ReadFile(dir + ".out");
    EXPECT_NE(run.find("KQvKR: complete in " + dir + ", skipped"), std::string::npos) << run;
    EXPECT_EQ(run.find("KQvKR: 3.78M positions"), std::string::npos) << run;
    EXPECT_NE(run.find("KQvKP: "), std::string::npos) << run;
    EXPECT_FALSE(fs::exists(dir + "/dtm"));
    const std::string expected = Manifests(dir);

    fs::create_directories(dir + "/dtm");
    std::vector<tbgen::OutputFile> old;
    for (const char *name : {"Qr.dtm", "Rq.dtm", "Qp.dtm", "Pq.dtm"}) {
        std::ofstream(dir + "/dtm/" + name) << std::string(1000, '\x7f');
        old.push_back({"dtm", name});
    }
    std::string error;
    ASSERT_TRUE(tbgen::RecordFiles(dir, "old", old, error)) << error;
    EXPECT_EQ(Shell(Binary + " --check " + dir + " > /dev/null"), 0);
    ASSERT_EQ(Shell(Binary + " -t 4 --force -o " + dir + " KQvKP > " + dir + ".out"), 0);
    run = ReadFile(dir + ".out");
    EXPECT_NE(run.find("KQvKR: complete in " + dir + ", skipped"), std::string::npos) << run;
    EXPECT_EQ(Manifests(dir), expected);
    for (const char *name : {"Qp.dtm", "Pq.dtm"})
        EXPECT_FALSE(fs::exists(dir + "/dtm/" + name)) << name;
    const std::string left = ReadFile(dir + "/dtm/MANIFEST");
    EXPECT_NE(left.find("Qr.dtm "), std::string::npos) << left;
    EXPECT_EQ(left.find("Qp.dtm "), std::string::npos) << left;
    EXPECT_EQ(Shell(Binary + " --check " + dir + " > /dev/null"), 0);
    // The last distance files gone, the folder goes with them.
    ASSERT_EQ(Shell(Binary + " -t 4 --force -o " + dir + " KQvKR > /dev/null"), 0);
    EXPECT_FALSE(fs::exists(dir + "/dtm"));
    EXPECT_EQ(Shell(Binary + " --check " + dir + " > /dev/null"), 0);
    fs::remove(dir + ".out");
}

// --check's exit codes as the manual page gives them: 2 where no manifest is found at all, the
// folder missing or holding tables without one (which it names).
TEST_F(OutputDirectory, CheckExitsTwoWithoutAnyManifest) {
    EXPECT_EQ(Shell(Binary + " --check " + dir + "-none > /dev/null"), 2);
    ASSERT_EQ(Shell(Binary + " -t 2 -o " + dir + " KRvK > /dev/null"), 0);
    for (const char *sub : {"2", "3"})
        ASSERT_TRUE(fs::remove(dir + "/" + sub + "/MANIFEST")) << sub;
    EXPECT_EQ(Shell(Binary + " --check " + dir + " > " + dir + ".out"), 2);
    const std::string check = ReadFile(dir + ".out");
    EXPECT_NE(check.find("3/TRIPLE.R: not in a manifest (the directory has none)"),
              std::string::npos)
        << check;
    EXPECT_NE(check.find("no manifest in " + dir), std::string::npos) << check;
    fs::remove(dir + ".out");
}

// A run makes the folders it writes into and no others, and prints only its own lines: none
// of the engine's start-up or reader lines, in a run, its verification or a plan.
TEST_F(OutputDirectory, ARunMakesOnlyItsFoldersAndPrintsNoLineOfTheEngine) {
    ASSERT_EQ(Shell(Binary + " -t 2 --verify -o " + dir + " KRvK > " + dir + ".out 2>&1"), 0);
    ASSERT_EQ(Shell(Binary + " --plan -o " + dir + " KRvK >> " + dir + ".out 2>&1"), 0);
    std::set<std::string> folders;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_directory()) folders.insert(e.path().filename().string());
    EXPECT_EQ(folders, (std::set<std::string>{"2", "3"}));
    const std::string out = ReadFile(dir + ".out");
    for (const char *engine : {"TotalBaseCache", "info string", "AllDone"})
        EXPECT_EQ(out.find(engine), std::string::npos) << engine << "\n" << out;
    EXPECT_EQ(out.rfind("table 1 of 1: KRvK", 0), 0u) << out;
    EXPECT_NE(out.find("KRvK TotalBase verified"), std::string::npos) << out;
    EXPECT_NE(out.find("\nmaterial "), std::string::npos) << out;
    fs::remove(dir + ".out");
}

TEST_F(OutputDirectory, TwoRunsOnOneDirectoryBothSucceed) {
    const std::string one = Binary + " -t 2 -o " + dir + " KQvKR > " + dir + ".1 2>&1";
    const std::string two = Binary + " -t 2 -o " + dir + " KQvKR > " + dir + ".2 2>&1";
    ASSERT_EQ(Shell("(" + one + ") & (" + two + ") & wait %1 && wait %2"), 0);
    const std::string out = ReadFile(dir + ".1") + ReadFile(dir + ".2");
    EXPECT_EQ(Shell(Binary + " --check " + dir + " > /dev/null"), 0) << out;
    EXPECT_EQ(Temporaries(dir), "");
    fs::remove(dir + ".1");
    fs::remove(dir + ".2");
}

} // namespace
