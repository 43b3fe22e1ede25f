// The generator's processes: one, or several started by mpirun that share each table's positions
// (dealt out in blocks, see distribution.h) and exchange retrograde updates while each ply goes on. Built without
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
// The other calls of this layer are made by one thread at a time: the thread that called Start,
// or the sender of the update exchange while that thread waits for the pass (update_exchange.h).
bool Start(int &argc, char **&argv, std::string &error);
// Finalises MPI when Start initialised it; safe to call more than once.
void Stop();

// This process's number (0 .. Size() - 1) and the number of processes; 0 and 1 without MPI.
int Rank();
int Size();
// The processes on process 0's machine (process 0 among them); 1 without MPI.
int FirstMachineProcesses();
// The machine of a process, as the lowest process number on it (0 for process 0's machine).
int MachineOf(int rank);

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

// Messages of words that go on while the caller works: SendWords starts sending count words
// (0 for an empty message) to process to and gives a ticket; Sent tells once whether that send
// is done (the words may then be reused; the ticket is then free). Arrived tells whether a
// message from process from waits here, and its length; Receive takes that message into words.
// Messages from one process arrive in the order sent. An MPI failure ends every process (Abort).
int SendWords(const uint64_t *words, uint64_t count, int to);
bool Sent(int ticket);
bool Arrived(int from, uint64_t &count);
void Receive(uint64_t *words, uint64_t count, int from);

// Prints "tavrinn-tbgen: " + message on stderr and ends every process with the code.
[[noreturn]] void Abort(const std::string &message, int code);

// The largest number of elements one process sends to all others in one round of Exchange, and
// in one message of GatherToFirst or BroadcastFromFirst (default 2^24, at most INT_MAX); 0
// restores the default. Lets the tests exercise the rounds with small arrays.
void SetChunkLimit(uint64_t elements);

} // namespace tbgen::cluster
