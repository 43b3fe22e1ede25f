// Tables made by the project's generator for the tests that need real values. Each run of the
// generator (one argument list) is made once per generator binary into a directory beside the
// binary (named after the binary's time stamp, so that a rebuilt generator starts afresh);
// later test processes find its log and exit code recorded there and do not run it again.
#pragma once

#include <string>
#include <vector>

struct GeneratorRun {
    std::string dir;   // the output directory, empty when the generator could not be run
    int exitCode = -1; // of the recorded run
    std::string log;   // its standard output and error
    std::string error; // why there is no run
};

// The run of the generator with these arguments (options and materials, without -o and -t)
// into the directory of the given tag: runs of one tag share their tables, so that a later run
// skips the tables an earlier one left complete.
GeneratorRun RunGeneratorOnce(const std::vector<std::string> &arguments, const std::string &tag);

// The directory holding the tables of the materials (as the generator takes them: "3", "KQvKR",
// "Z", ...), or an empty text with the reason in error: no generator in this build, or the
// generator failed (its output is in error). The environment variable TAVRINN_TEST_TABLES names
// a directory of tables made beforehand instead.
std::string GeneratedTables(const std::vector<std::string> &materials, std::string &error);

// KRRvKR and the tables it converts into, made once per generator binary (about half a
// minute with four threads) under the tag "five-man", for the tests of five-man look-ups.
// TAVRINN_TEST_FIVE_MAN_TABLES names tables made beforehand instead (the sanitizer run reads
// those of the Release run). Empty with the reason in error when they cannot be made.
std::string FiveManTables(std::string &error);

// The materials the table tests share: every 3-man table, the pawnless 4-man tables the games
// start from, and the table of one blocked pawn pair.
const std::vector<std::string> &TestMaterials();
