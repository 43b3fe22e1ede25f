// The leader of a run: under mpirun process 0 speaks for every process. It prints, holds the
// directory's lock and writes the files; what it decides alone becomes every process's verdict.
// A single process is its own leader.
#pragma once

#include <cstdint>

#include "tbgen/options.h"

namespace tbgen {

bool IsLeader();

// The leader's verdict (an exit code) becomes every process's.
int Agree(int code);

// A step the leader takes alone (its exit code every process's; the others wait for it).
template <typename Step> int LeaderStep(Step &&step) {
    return Agree(IsLeader() ? step() : 0);
}

// What the leader does while the other processes of its machine wait (the files, the tables
// made alone, the verification) takes their threads too.
int LeadThreads(const Options &options);
Options Lead(const Options &options);

// Under mpirun, the tables of fewer index positions than this are made by process 0 alone: the
// collectives of every ply would cost more than sharing saves. TAVRINN_TBGEN_SHARED_FROM=N sets
// another bound (0: every table is shared).
uint64_t SharedFrom();

}  // namespace tbgen
