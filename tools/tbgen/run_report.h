// What a run prints: the place of each table in the run, a table's progress while it is made,
// its counts and rates once written, and the disk use of the output at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "tbgen/material.h"
#include "tbgen/options.h"
#include "tbgen/table_set.h"

namespace tbgen {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since);

// "1.50G", "2.31M", "4.2k", "17".
std::string Human(double x);
// "12 s" or "3.5 min" or "2.1 h".
std::string Duration(double seconds);

// Before each table: its place in the run, the time so far and, once a table has been made, the
// time the rest should take at the speed seen so far (tables found complete cost nothing).
struct RunProgress {
    Clock::time_point start = Clock::now();
    uint64_t positionsLeft = 0;
    uint64_t positionsMade = 0;
    double secondsMaking = 0;
    void Announce(size_t k, size_t n, const Material &m) const;
};

// The progress of one material while it is made, shown by the leader in place on a terminal or
// as a line every 30 seconds. Called from the worker threads: one shows it, the others pass.
struct MaterialProgress {
    std::string name;
    uint64_t positions = 0;
    bool terminal = false, lines = false;
    Clock::time_point start = Clock::now();
    std::mutex lock;
    double lastShown = -1;
    MaterialProgress(const Material &m, const Options &options, bool leader);
    void Show(double fraction, const char *phase);
    // Clears the line shown in place.
    void Done();
};

// The won, drawn and lost positions of a generated table and its longest win, one line.
void PrintTableCounts(const Table &t);
// The same line from the counts (a table whose values are shared out).
void PrintTableCounts(const std::string &name, uint64_t win, uint64_t draw, uint64_t loss,
                      int longestPlies);

// The last line of a material: positions, times, the rates they give (per second, and per second
// of processor time) and the bits per position of its files.
struct MaterialSummary {
    std::string name;
    uint64_t positions = 0;      // legal positions over its tables
    uint64_t indexPositions = 0; // index positions of its tables
    double seconds = 0, genSeconds = 0;
    double cpuSeconds = 0; // processor time of the whole material, over its threads and processes
    uint64_t tripleBytes = 0, tripleIndexPositions = 0; // 0 without a TripleBase file
    uint64_t totalBytes = 0, totalPositions = 0;
};
void PrintSummary(const MaterialSummary &s);

// The closing summary: files and disk use of every directory of the output.
void PrintDiskUse(const Options &options);

}  // namespace tbgen
