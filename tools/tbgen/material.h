// Materials of the generator: their names and tables, the materials one capture or promotion
// away, their sizes, and the order in which a run makes them.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "egdb/index.h"

namespace tbgen {

// Units besides the kings, by kind (CodePawn .. CodeQueen), for each colour; pairs are blocked
// pawn pairs that stay blocked (the Z tables).
struct Material {
    std::vector<int> white, black;
    int pairs = 0;
};

// "KQvKR", "KPvK" (K, letters, v, K, letters; at most six men), or a Z table name ("Z", "ZN",
// "Zn", ..., "ZZ", and with two units "ZQr": white's units upper case, black's lower case).
bool ParseMaterial(const std::string &text, Material &material, std::string &error);
std::string MaterialName(const Material &material);
int MenOf(const Material &material);
// Every material of that many men (3 to 6); with 4, the Z materials of one pair and at most one
// unit, and of two pairs; with 6, those of one pair and two units.
std::vector<Material> MaterialsOfMen(int men);
// Names of the one or two tables of a material: the white side to move first.
std::vector<std::string> TableNames(const Material &material);
// Materials one capture or promotion away.
std::vector<Material> Successors(const Material &material);
// Directory of a table under the output directory: "3", "4", "5", "6" or "Z".
std::string SubdirOf(const Material &material);
// The names of the material's tables in sorted order, one text: equal for the two materials
// that are one another's colour flip.
std::string MaterialKey(const Material &material);
// The index a table is made in: the TripleBase numbering, except for tables of four units,
// which the TripleBase registry reaches only when the highest unit is of the fourth slot's
// kind; those are made in the TotalBase numbering, whose registry holds every order of the units.
IndexFamily GeneratorFamily(const std::string &tableName);
uint64_t GeneratorPositions(const std::string &tableName);
// Index positions of the material's tables.
uint64_t IndexPositions(const Material &material);
// A TripleBase file keeps the first position of each block in 30 bits of its block starts:
// larger tables (every six-man table without a blocked pair) have TotalBase files only.
constexpr uint64_t TripleMaxPositions = uint64_t(1) << 30;
bool HasTripleFile(const std::string &tableName);
bool HasTripleFiles(const Material &material);
// Bytes the generation of the material needs at its peak, besides the smaller tables it reads:
// two a position and the file writers' bounded buffers.
constexpr uint64_t WriterBufferBytes = uint64_t(16) << 20;
uint64_t MemoryNeeded(const Material &material);

// The materials of a run in the order they are made (every successor first, each once), which
// of them were asked for, and which a later one needs.
struct RunOrder {
    std::vector<Material> order;
    std::set<std::string> wanted, dependencies;
    bool Wanted(const Material &m) const { return wanted.count(MaterialKey(m)) > 0; }
    bool Dependency(const Material &m) const { return dependencies.count(MaterialKey(m)) > 0; }
};
RunOrder OrderOfRun(const std::vector<Material> &requested);

}  // namespace tbgen
