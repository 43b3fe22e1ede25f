// Making one material: the memory check, the generation (shared under mpirun or made by the
// leader alone), then the leader's files, manifests and summary lines.
#pragma once

#include <cstdint>

#include "tbgen/material.h"
#include "tbgen/options.h"
#include "tbgen/table_set.h"

namespace tbgen {

// The memory of this machine, or TAVRINN_TBGEN_MEMORY_LIMIT for tests of the refusal.
uint64_t MachineMemory();
// The refusal of a material the machine cannot hold, with what would fit: the index positions
// this machine holds beside the smaller tables in memory. Returns the exit code 3.
int RefuseForMemory(const Material &m, uint64_t need, uint64_t resident, uint64_t memory);

// Makes the material's tables into the set and writes their files; the exit code.
int MakeMaterial(TableSet &set, const Material &m, const Options &options, bool isDependency,
                 uint64_t memory);

}  // namespace tbgen
