// The generator's processes: one, or several started by mpirun that share each table's positions
// (dealt out in blocks, Deal below) and exchange retrograde updates once per ply. Built without
// MPI, or started without mpirun, this is a single process of rank 0 and every call is local.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tbgen::cluster {

// Whether the program was compiled with MPI.
bool Built();
// Whether the environment shows a start by mpirun (OMPI_COMM_WORLD_SIZE is set).
bool StartedByMpirun();

// Initialises MPI when the process was started by mpirun and MPI is built in; a plain start never
// touches MPI. False with the reason when MPI_Init fails. Call before reading the arguments.
// Every other call of this layer belongs to the thread that called Start.
bool Start(int &argc, char **&argv, std::string &error);
// Finalises MPI when Start initialised it; safe to call more than once.
void Stop();

// This process's number (0 .. Size() - 1) and the number of processes; 0 and 1 without MPI.
int Rank();
int Size();
// The processes on process 0's machine (process 0 among them); 1 without MPI.
int FirstMachineProcesses();

// Whether every process was given the same arguments (process 0's are broadcast and compared).
// Collective; on a disagreement every process returns false and the error names the first
// process that differs.
bool SameArguments(const std::vector<std::string> &args, std::string &error);

// All-to-all: out[d] goes to process d, in[s] receives what process s sent here. out.size() must
// be Size() (else every process ends) and in another vector. Collective; moved in rounds of
// bounded size, the own part copied directly.
bool Exchange(const std::vector<std::vector<uint64_t>> &out, std::vector<std::vector<uint64_t>> &in,
              std::string &error);

// Reductions over every process. Collective; an MPI failure here ends every process (Abort).
uint64_t SumAll(uint64_t value);
uint64_t MaxAll(uint64_t value);
bool AnyAll(bool value);
void Barrier();

// Each process gives its slice [begin, begin + count) of an array of total entries; process 0
// receives the whole array in whole (the others pass nullptr). The slices must tile the array.
// Collective; the single process copies (nothing when whole == slice).
bool GatherToFirst(const int16_t *slice, uint64_t count, uint64_t begin, uint64_t total,
                   int16_t *whole, std::string &error);

// Process 0's bytes replace those of every other process (size first, then the bytes). The others
// wait for process 0 without holding a processor.
bool BroadcastFromFirst(std::vector<uint8_t> &bytes, std::string &error);

// Prints "tavrinn-tbgen: " + message on stderr and ends every process with the code.
[[noreturn]] void Abort(const std::string &message, int code);

// How a table's positions are dealt out to the processes: in blocks of 4096, block b to process
// b % size, so that each process gets its share of every part of the table (the positions
// decided at one ply cluster by king placement). A process keeps its own blocks one after the
// other, the last one padded to a whole block; gathered on process 0 in rank order, Undeal puts
// them back in their places. With one process the local entries are the positions themselves.
struct Deal {
    static constexpr int Shift = 12;
    static constexpr uint64_t Mask = (uint64_t(1) << Shift) - 1;
    static constexpr uint64_t NoPosition = ~uint64_t(0);
    uint64_t positions = 0;
    int rank = 0, size = 1;
    // Quotient and remainder of a block by size from a multiplication: an update of the plies
    // pass asks for both (exact for blocks below 2^32, tables below 2^44 positions).
    uint64_t reciprocal = 0;

    Deal() = default;
    Deal(uint64_t positions, int rank, int size);
    uint64_t Blocks() const { return (positions + Mask) >> Shift; }
    // Blocks of process r.
    uint64_t BlocksOf(int r) const { return (Blocks() + uint64_t(size - 1 - r)) / uint64_t(size); }
    // Local entries of this process, the padding included.
    uint64_t Own() const { return size == 1 ? positions : BlocksOf(rank) << Shift; }
    int Owner(uint64_t x) const {
        if (size == 1) return 0;
        return int((unsigned __int128)(reciprocal * (x >> Shift)) * uint64_t(size) >> 64);
    }
    // The local entry of a position this process owns.
    uint64_t Local(uint64_t x) const {
        if (size == 1) return x;
        return uint64_t((unsigned __int128)reciprocal * (x >> Shift) >> 64) << Shift | (x & Mask);
    }
    // The position of a local entry; NoPosition for the padding.
    uint64_t Position(uint64_t local) const {
        if (size == 1) return local < positions ? local : NoPosition;
        const uint64_t x =
            ((local >> Shift) * uint64_t(size) + uint64_t(rank)) << Shift | (local & Mask);
        return x < positions ? x : NoPosition;
    }
    // Where this process's entries start in the array gathered in rank order, and that array's
    // length.
    uint64_t GatheredAt() const;
    uint64_t Gathered() const { return size == 1 ? positions : Blocks() << Shift; }
    // The gathered array (Gathered() entries) with every block moved to its place: its first
    // positions entries are the table.
    void Undeal(int16_t *gathered) const;
};

// The deal of a table for this process among all of them.
Deal DealOf(uint64_t positions);

// The largest number of elements one process sends to all others in one round of Exchange, and
// in one message of GatherToFirst or BroadcastFromFirst (default 2^24, at most INT_MAX); 0
// restores the default. Lets the tests exercise the rounds with small arrays.
void SetChunkLimit(uint64_t elements);

} // namespace tbgen::cluster
