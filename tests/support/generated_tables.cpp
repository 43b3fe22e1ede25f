#include "generated_tables.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

const std::vector<std::string> &TestMaterials() {
    static const std::vector<std::string> materials = {"3",     "KQvKR", "KQvKN", "KRvKB",
                                                       "KRvKN", "KBNvK", "Z"};
    return materials;
}

std::string GeneratedTables(const std::vector<std::string> &materials, std::string &error) {
    // Tables made beforehand (with at least these materials) may be named instead.
    if (const char *given = std::getenv("TAVRINN_TEST_TABLES")) return given;
#ifndef TAVRINN_TBGEN_BINARY
    (void)materials;
    error = "this build has no table generator";
    return "";
#else
    const std::string binary = TAVRINN_TBGEN_BINARY;
    struct stat info;
    if (stat(binary.c_str(), &info) != 0) {
        error = "no generator binary at " + binary;
        return "";
    }
    const std::string dir = std::filesystem::path(binary).parent_path().string() + "/test-tables-" +
                            std::to_string((long long)info.st_mtime);
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);

    // Test processes run side by side: one generates, the others wait and then find the
    // tables complete (the generator skips complete tables).
    const std::string lockPath = dir + "/.lock";
    const int lock = open(lockPath.c_str(), O_CREAT | O_RDWR, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        error = "cannot lock " + lockPath;
        if (lock >= 0) close(lock);
        return "";
    }
    const std::string log = dir + "/.generator.log";
    std::string command = "'" + binary + "' -t 4 -o '" + dir + "'";
    for (const std::string &m : materials) command += " " + m;
    command += " > '" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    flock(lock, LOCK_UN);
    close(lock);
    if (status != 0) {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        error = "the generator failed (" + command + "):\n" + text.str();
        return "";
    }
    return dir;
#endif
}
