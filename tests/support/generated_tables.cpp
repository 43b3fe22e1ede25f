/*
 * Runs the table generator through the shell and records each run on disk, so that separate test
 * processes can share its tables. RunGeneratorOnce works under a file lock and either runs the
 * binary or reads back an earlier record. GeneratedTables and FiveManTables call it with tags of
 * their own and reduce the result to a directory or an error text.
 */
#include "generated_tables.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

// A file that cannot be opened gives an empty text, so a missing record does not match a non-empty
// argument list.
std::string ReadText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

const std::vector<std::string> &TestMaterials() {
    static const std::vector<std::string> materials = {"3",     "KQvKR", "KQvKN", "KRvKB",
                                                       "KRvKN", "KBNvK", "Z"};
    return materials;
}

GeneratorRun RunGeneratorOnce(const std::vector<std::string> &arguments, const std::string &tag) {
    GeneratorRun run;
#ifndef TAVRINN_TBGEN_BINARY
    (void)arguments;
    (void)tag;
    run.error = "this build has no table generator";
    return run;
#else
    namespace fs = std::filesystem;
    const std::string binary = TAVRINN_TBGEN_BINARY;
    struct stat info;
    if (stat(binary.c_str(), &info) != 0) {
        run.error = "no generator binary at " + binary;
        return run;
    }
    // A binary stamped 1700000000 and the tag "shared" give test-tables-1700000000-shared;
    // directories of other tags with the same stamp survive the clean-up below.
    const std::string stamp = "test-tables-" + std::to_string((long long)info.st_mtime) + "-";
    const fs::path parent = fs::path(binary).parent_path();
    const std::string dir = (parent / (stamp + tag)).string();
    std::error_code ignored;
    // Tables of an earlier generator binary are of no more use.
    if (!fs::exists(dir, ignored))
        for (const auto &e : fs::directory_iterator(parent, ignored)) {
            const std::string other = e.path().filename().string();
            if (other.rfind("test-tables-", 0) == 0 && other.rfind(stamp, 0) != 0)
                fs::remove_all(e.path(), ignored);
        }
    fs::create_directories(dir, ignored);

    // Test processes run side by side: one generates, the others wait and then find the run
    // recorded.
    const std::string lockPath = dir + "/.lock";
    // The lock file lies inside dir, which must therefore exist by now; flock blocks until the
    // holder lets go.
    const int lock = open(lockPath.c_str(), O_CREAT | O_RDWR, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        run.error = "cannot lock " + lockPath;
        if (lock >= 0) close(lock);
        return run;
    }
    std::string joined;
    for (const std::string &a : arguments)
        joined += " " + a;
    // The hash only names the files. The comparison below uses the full text, so two lists with
    // one hash are not confused.
    const std::string record = dir + "/.run-" + std::to_string(std::hash<std::string>()(joined));
    if (ReadText(record + ".arguments") != joined) {
        std::string command =
            "'" + binary + "' -t 4 -o '" + dir + "'" + joined + " > '" + record + ".log' 2>&1";
        const int status = std::system(command.c_str());
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // The exit code is stored for failed runs too, because the result is read back from the
        // files whether or not the generator ran just now.
        std::ofstream(record + ".exit") << code;
        // Written last, and only for a run that succeeded: any other is made again.
        if (code == 0) std::ofstream(record + ".arguments") << joined;
    }
    run.dir = dir;
    run.exitCode = std::atoi(ReadText(record + ".exit").c_str());
    run.log = ReadText(record + ".log");
    flock(lock, LOCK_UN);
    close(lock);
    return run;
#endif
}

std::string GeneratedTables(const std::vector<std::string> &materials, std::string &error) {
    // Tables made beforehand (with at least these materials) may be named instead.
    if (const char *given = std::getenv("TAVRINN_TEST_TABLES")) return given;
    const GeneratorRun run = RunGeneratorOnce(materials, "shared");
    if (!run.error.empty()) {
        error = run.error;
        return "";
    }
    if (run.exitCode != 0) {
        error = "the generator failed:\n" + run.log;
        return "";
    }
    return run.dir;
}

std::string FiveManTables(std::string &error) {
    if (const char *given = std::getenv("TAVRINN_TEST_FIVE_MAN_TABLES")) return given;
    const GeneratorRun run = RunGeneratorOnce({"KRRvKR"}, "five-man");
    if (!run.error.empty()) error = run.error;
    else if (run.exitCode != 0) error = "the generator failed:\n" + run.log;
    // A text already in error on entry would turn a good run into an empty path, so it must come
    // in empty.
    return error.empty() ? run.dir : "";
}
