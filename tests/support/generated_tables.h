// TripleBase tables made by the project's generator for the tests that need real values. They
// are generated once into a directory beside the generator binary (named after the binary's
// time stamp, so that a rebuilt generator starts afresh) and reused by later test processes.
#pragma once

#include <string>
#include <vector>

// The directory holding the tables of the materials (as the generator takes them: "3", "KQvKR",
// "Z", ...), or an empty text with the reason in error: no generator in this build, or the
// generator failed (its output is in error). The environment variable TAVRINN_TEST_TABLES names
// a directory of tables made beforehand instead.
std::string GeneratedTables(const std::vector<std::string> &materials, std::string &error);

// The materials the table tests share: every 3-man table, the pawnless 4-man tables the games
// start from, and the table of one blocked pawn pair.
const std::vector<std::string> &TestMaterials();
