// Plans of a generator run: the tables a run would make, in the order it makes them, with their
// index sizes, the memory they need and the expected size of their files. Nothing is generated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tbgen/material.h"

namespace tbgen {

// The rate the lean generator is built for: bytes per index position while generating (both
// sides to move counted once each), the smaller tables read from their files.
constexpr double LeanBytesPerPosition = 2.5;

// Expected file sizes, bits per index position, measured on the 5-man tables (bench/README.md,
// "Table generator" and "TotalBase files / Five men"; bench/six_man_plan.md gives the runs).
// TripleBase: KRPvKR 0.450, KRBvKR 0.149, KRNvKR 0.129, KRRvKR 0.039, KQRvKR 0.014, 0.254 over
// their 1,555 M index positions. TotalBase, index files included: 0.801 over the twelve tables
// of KQvKBN, KQRvKR, KRBvKR, KRNvKR, KRRvKR and KRPvKR (1,798 M index positions).
constexpr double TripleBitsPerPosition = 0.254;
constexpr double TotalBitsPerPosition = 0.801;

// One material of a plan.
struct PlannedMaterial {
    Material material;
    std::string name;
    int level;               // 0 without successors, else one above its highest successor
    uint64_t positions;      // index positions of its tables as the generator makes them
    uint64_t totalPositions; // TotalBase index positions of its tables
    uint64_t memoryNow;      // the run's "memory needed": the generation and resident tables
    uint64_t memoryLean;     // at LeanBytesPerPosition
    uint64_t tripleBytes;    // 0 when its tables are too large for TripleBase files
    uint64_t totalBytes;
    bool tripleFiles; // every table fits a TripleBase file
    bool complete;    // its files are complete in the output directory
};

struct PlanTotals {
    int materials = 0, complete = 0;
    uint64_t positions = 0, totalPositions = 0;
    uint64_t peakNow = 0, peakLean = 0;
    uint64_t tripleBytes = 0, totalBytes = 0;
};

// The plan of a run into dir (empty: nothing is complete yet); with force the requested
// materials are made again even where they are complete.
std::vector<PlannedMaterial> PlanRun(const std::vector<Material> &requested, const std::string &dir,
                                     bool force);
PlanTotals TotalsOf(const std::vector<PlannedMaterial> &plan);

// One line per material, then the totals.
void PrintPlan(const std::vector<PlannedMaterial> &plan, const std::string &dir, FILE *out);

} // namespace tbgen
