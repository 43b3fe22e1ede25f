// The generator's output directory: runs stopped at every file step and run again, files
// removed behind its back, two runs on one directory, and --check.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "atomic_write.h"

namespace fs = std::filesystem;

namespace {

const std::string Binary = TAVRINN_TBGEN_BINARY;

// Turns the wait status of std::system into a shell-style code. A command killed by a signal gives
// 128 plus the signal number, whether the shell reports its child that way or is itself the killed
// process, so SIGKILL reads as 137 on both routes.
int Shell(const std::string &command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status)     ? WEXITSTATUS(status)
           : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                 : -1;
}

// A file that cannot be opened reads as an empty string, so a subdirectory without a manifest adds
// nothing to what Manifests returns.
std::string Read(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The manifests of a directory: with their checksums they stand for every file.
std::string Manifests(const std::string &dir) {
    std::string all;
    for (const char *sub : {"2", "3", "dtm"})
        all += Read(dir + "/" + sub + "/MANIFEST");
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
        // Overwrites the third byte in place and keeps the file's length, so only the contents can
        // give the damage away.
        f.seekp(2);
        f.put('\x7f');
    }
    std::ofstream(dir + "/3/TRIPLE.X") << "stray";
    EXPECT_EQ(Shell(Binary + " --check " + dir + " > " + dir + ".out"), 1);
    const std::string check = Read(dir + ".out");
    for (const char *bad : {"3/COMP.KKR: missing", "3/iCOMP.KKR: missing",
                            "3/TRIPLE.R: checksum differs", "3/TRIPLE.X: not in the manifest"})
        EXPECT_NE(check.find(bad), std::string::npos) << bad << "\n" << check;
    fs::remove(dir + "/3/TRIPLE.X");
    ASSERT_EQ(Shell(Binary + " -t 2 -o " + dir + " KRvK > " + dir + ".out"), 0);
    // The material must not be reported complete, which would mean the run had skipped it.
    EXPECT_EQ(Read(dir + ".out").find("KRvK: complete"), std::string::npos);
    EXPECT_EQ(Manifests(dir), expected);
    EXPECT_EQ(Shell(Binary + " -t 2 --verify -o " + dir + " KRvK > /dev/null"), 0);
    EXPECT_EQ(Shell(Binary + " --check " + dir + "-none > /dev/null"), 2);
    fs::remove(dir + ".out");
}

TEST_F(OutputDirectory, TwoRunsOnOneDirectoryBothSucceed) {
    const std::string one = Binary + " -t 2 -o " + dir + " KQvKR > " + dir + ".1 2>&1";
    const std::string two = Binary + " -t 2 -o " + dir + " KQvKR > " + dir + ".2 2>&1";
    // Waiting for each job by number carries its exit code into the result; a bare wait would
    // return 0 even after a failed run.
    ASSERT_EQ(Shell("(" + one + ") & (" + two + ") & wait %1 && wait %2"), 0);
    const std::string out = Read(dir + ".1") + Read(dir + ".2");
    EXPECT_EQ(Shell(Binary + " --check " + dir + " > /dev/null"), 0) << out;
    EXPECT_EQ(Temporaries(dir), "");
    fs::remove(dir + ".1");
    fs::remove(dir + ".2");
}

} // namespace
