// Plans of a generator run: the tables a run would make, in the order it makes them, with their
// index sizes, the memory they need, the expected size of their files (file_rates.h) and the
// disk the run takes. Nothing is generated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tbgen/material.h"

namespace tbgen {

// One material of a plan.
struct PlannedMaterial {
    Material material;
    std::string name;
    int level;               // 0 without successors, else one above its highest successor
    uint64_t positions;      // index positions of its tables as the generator makes them
    uint64_t totalPositions; // TotalBase index positions of its tables
    uint64_t memoryNow;      // the run's "memory needed": the generation and the block cache
    uint64_t tripleBytes;    // expected; 0 when its tables are too large for TripleBase files
    uint64_t totalBytes;     // expected
    uint64_t manifestBytes;  // its lines in the manifests
    // Its checkpoints at their peak (two plies' files at once), when its generation may last
    // long enough to save any; they go once its files are recorded.
    uint64_t checkpointBytes;
    // Disk the run holds while it writes this material's files: the files written before, its
    // checkpoints, its files (and, when made again, its old ones until they are replaced).
    uint64_t diskPeak;
    bool measuredRates;      // the file sizes from rates measured on this material
    bool tripleFiles; // every table fits a TripleBase file
    bool complete;    // its files match the manifests of the output directory, as a run finds them
    bool dependency;  // a later table of the run reads it
};

struct PlanTotals {
    int materials = 0, complete = 0;
    uint64_t positions = 0, totalPositions = 0;
    uint64_t peakNow = 0;
    uint64_t tripleBytes = 0, totalBytes = 0;
    // Every byte the run writes and leaves (tables, manifests), and the most it holds at once.
    uint64_t diskLeft = 0, diskPeak = 0;
};

// The plan of a run into dir (empty: nothing is complete yet) on that many threads; with force
// the requested materials are made again even where they are complete.
std::vector<PlannedMaterial> PlanRun(const std::vector<Material> &requested, const std::string &dir,
                                     bool force, int threads = 1);
PlanTotals TotalsOf(const std::vector<PlannedMaterial> &plan);

// One line per material, then the totals.
void PrintPlan(const std::vector<PlannedMaterial> &plan, const std::string &dir, FILE *out);

// The plan on several machines of this kind (one process a machine, that many threads each):
// per table the memory on process 0's machine and on each other one, the disk its files take, the bytes each machine sends, and the time at the speeds measured here
// with the exchange at a stated network rate; then the totals. Returns 0 when every table fits
// a machine, else 3 after a line naming the first that does not.
int PrintMachinePlan(const std::vector<PlannedMaterial> &plan, int machines, int threads,
                     FILE *out);

} // namespace tbgen
