// Making one material: the memory check, the generation (shared under mpirun or made by the
// leader alone), then the leader's files, manifests and summary lines.
#pragma once

#include <cstdint>
#include <vector>

#include "tbgen/material.h"
#include "tbgen/options.h"
#include "tbgen/table_set.h"

namespace tbgen {

// The memory of this machine, or TAVRINN_TBGEN_MEMORY_LIMIT for tests of the refusal.
uint64_t MachineMemory();
// The refusal of a material the machine cannot hold, with what would fit: the index positions
// this machine holds beside the smaller tables in memory. Returns the exit code 3.
int RefuseForMemory(const Material &m, uint64_t need, uint64_t resident, uint64_t memory);

// What process rank of size holds at its peak while the processes share the material: its
// blocks of the deal (two-byte codes, the lowest-ply marks, the capture outcomes), the update
// exchange's buffers, the smaller tables it reads (resident) and the writers' rounds; process 0
// also builds the TripleBase files.
uint64_t SharedProcessNeed(const Material &m, int rank, int size, int threads, uint64_t resident);

// Whether this run's processes share the material's tables (else process 0 makes them alone).
bool SharedUnderMpirun(const Material &m);
// What each machine of the run needs for the material, all its processes together, by the
// machine's number (the lowest process number on it; 0 elsewhere): shared, the shares of its
// processes; made by process 0 alone, process 0's need (need, the
// single-process figure) and the smaller tables (resident) every other process holds.
std::vector<uint64_t> MachineNeeds(const Material &m, int threads, uint64_t need,
                                   uint64_t resident);
// The largest machine's figure of a planned material (its memoryNow with one process).
struct PlannedMaterial;
uint64_t PlannedMachineNeed(const PlannedMaterial &p, int threads);

// Makes the material's tables into the set and writes their files; the exit code.
int MakeMaterial(TableSet &set, const Material &m, const Options &options, bool isDependency,
                 uint64_t memory);

}  // namespace tbgen
