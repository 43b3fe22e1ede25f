// Retrograde analysis of one material: the values with distances of its one or two tables.
#pragma once

#include <functional>

#include "tbgen/board.h"

namespace tbgen {

// Index of a board in a table (false when the board maps to another table or to none), with
// the two images of a pawnless position whose kings stand on the long diagonal mapped to the
// lower index.
bool RepresentativeIndex(const TableSet &set, int table, const Board &b, bool whiteToMove,
                         Bitboard pairSet, uint64_t &index);

// The index of a board in a table of the given shape, computed directly (the board must hold
// exactly the table's units); agrees with SignatureToTable.
bool FastIndex(const TableShape &shape, const Board &b, bool whiteToMove, Bitboard pairSet, uint64_t &index);

// Progress of a long pass: fraction done (0-1) and a phrase.
using ProgressFn = std::function<void(double, const char *)>;

struct GenerationResult {
    bool ok;
    std::string error;
    uint64_t positions;  // legal positions over the tables
};

// Fills the value arrays of the material's tables (already added to the set, their smaller
// tables filled). Uses the given number of threads.
GenerationResult GenerateMaterial(TableSet &set, const Material &material, int threads,
                                  const ProgressFn &progress);

// Index positions of the material's tables.
uint64_t IndexPositions(const Material &material);
// Bytes the generation of the material needs at its peak.
uint64_t MemoryNeeded(const Material &material);

// Runs body(begin, end) over [0, n) in chunks on the given number of threads.
void ParallelFor(uint64_t n, int threads, const std::function<void(uint64_t, uint64_t)> &body,
                 uint64_t chunk = 4096);

// The board of a table index, false for illegal entries (overlap, the side not to move in check).
bool DecodeIndex(const Table &t, uint64_t index, Board &b);

}  // namespace tbgen
