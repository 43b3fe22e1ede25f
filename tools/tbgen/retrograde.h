// Retrograde analysis of one material: the values with distances of its one or two tables.
#pragma once

#include <functional>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tbgen/distribution.h"
#include "tbgen/material.h"
#include "tbgen/table_set.h"

namespace tbgen {

struct CheckpointPlace;

// Progress of a long pass: fraction done (0-1) and a phrase.
using ProgressFn = std::function<void(double, const char *)>;

struct GenerationResult {
    bool ok;
    std::string error;
    uint64_t positions; // legal positions over the tables
    std::vector<TableShare> shares; // shared: this process's part of each table
    GenerationResult(bool ok_, std::string error_, uint64_t positions_)
        : ok(ok_), error(std::move(error_)), positions(positions_) {}
};

// Fills the value arrays of the material's tables (already added to the set, their smaller
// tables filled). Uses the given number of threads. Shared, under mpirun, every process of the
// run takes part and each ends with its share of the tables (in the result); otherwise this process makes them
// alone. With a checkpoint place, the run continues from the checkpoints found there and saves
// its share there at ply boundaries.
GenerationResult GenerateMaterial(TableSet &set, const Material &material, int threads, bool shared,
                                  const ProgressFn &progress,
                                  const CheckpointPlace *checkpoint = nullptr);

} // namespace tbgen
