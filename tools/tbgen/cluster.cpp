// The generator's processes. With TAVRINN_WITH_MPI the calls go through MPI's C interface once
// Start has initialised it under mpirun; otherwise, and in a plain start, there is one process
// and every call is a local copy or the identity.
#include "tbgen/cluster.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef TAVRINN_WITH_MPI
// MPI's C interface alone: its C++ bindings would need their own library, which an unoptimised
// (sanitizer) build then fails to link.
#define OMPI_SKIP_MPICXX 1
#define MPICH_SKIP_MPICXX 1
#include <mpi.h>
#endif

namespace tbgen::cluster {

namespace {

// Elements a process moves in one round of Exchange (over all destinations) or in one message:
// bounded by INT_MAX, MPI's count type, and kept small enough that Exchange's staging buffers
// (this many words each way) stay at 128 MB.
constexpr uint64_t DefaultChunk = uint64_t(1) << 24;

struct State {
    bool mpi = false; // MPI_Init was called by Start and MPI_Finalize not yet
    int rank = 0;
    int size = 1;
    int firstMachine = 1; // processes on process 0's machine
    std::vector<int> machineOf{0}; // by process: the lowest process number on its machine
    uint64_t chunk = DefaultChunk;
#ifdef TAVRINN_WITH_MPI
    std::vector<MPI_Request> sends; // by ticket; MPI_REQUEST_NULL when free
#endif
};
State Cluster;

const char *const NoWhole = "GatherToFirst: process 0 gave no array for the whole";
std::string NotTiled(uint64_t total) {
    return "GatherToFirst: the slices of the processes do not tile the array of " +
           std::to_string(total) + " entries";
}

#ifdef TAVRINN_WITH_MPI

// True when the call worked; otherwise the error says which call failed and MPI's reason.
bool Ok(int code, const char *call, std::string &error) {
    if (code == MPI_SUCCESS) return true;
    char text[MPI_MAX_ERROR_STRING];
    int length = 0;
    if (MPI_Error_string(code, text, &length) != MPI_SUCCESS) length = 0;
    error = std::string(call) +
            " failed: " + (length ? std::string(text, length) : "error " + std::to_string(code));
    return false;
}

// For the calls without an error result: a failing collective ends every process.
void OrAbort(int code, const char *call) {
    std::string error;
    if (!Ok(code, call, error)) Abort(error, 3);
}

const int GatherTag = 71;
const int WordsTag = 72;

// Waits for a request without holding a processor: a process that waits for process 0 (which
// writes the files, or makes a small table alone with the threads of its machine) polls briefly,
// then sleeps between polls.
bool WaitQuietly(MPI_Request &request, const char *call, std::string &error) {
    for (int polls = 0;; ++polls) {
        int done = 0;
        if (!Ok(MPI_Test(&request, &done, MPI_STATUS_IGNORE), call, error)) return false;
        if (done) return true;
        if (polls > 1000) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}

// The processes of process 0's machine and the machine of every process, known to every process.
bool CountFirstMachine(std::string &error) {
    MPI_Comm machine;
    if (!Ok(MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &machine),
            "MPI_Comm_split_type", error))
        return false;
    int here = 1, first = Cluster.rank;
    const bool sized = Ok(MPI_Comm_size(machine, &here), "MPI_Comm_size", error) &&
                       Ok(MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPI_INT, MPI_MIN, machine),
                          "MPI_Allreduce", error);
    MPI_Comm_free(&machine);
    if (!sized) return false;
    Cluster.machineOf.assign(size_t(Cluster.size), 0);
    if (!Ok(MPI_Allgather(&first, 1, MPI_INT, Cluster.machineOf.data(), 1, MPI_INT,
                          MPI_COMM_WORLD),
            "MPI_Allgather", error))
        return false;
    if (!Ok(MPI_Bcast(&here, 1, MPI_INT, 0, MPI_COMM_WORLD), "MPI_Bcast", error)) return false;
    Cluster.firstMachine = here;
    return true;
}

bool ExchangeMpi(const std::vector<std::vector<uint64_t>> &out,
                 std::vector<std::vector<uint64_t>> &in, std::string &error) {
    const int n = Cluster.size, me = Cluster.rank;
    std::vector<uint64_t> sendTotal(n), recvTotal(n);
    for (int d = 0; d < n; ++d)
        sendTotal[d] = d == me ? 0 : out[d].size();
    if (!Ok(MPI_Alltoall(sendTotal.data(), 1, MPI_UINT64_T, recvTotal.data(), 1, MPI_UINT64_T,
                         MPI_COMM_WORLD),
            "MPI_Alltoall", error))
        return false;
    in.assign(n, {});
    in[me] = out[me];
    for (int s = 0; s < n; ++s)
        if (s != me) in[s].resize(recvTotal[s]);

    // Each round carries at most perPair words between two processes, so that the staging
    // buffers, their counts and displacements stay within the chunk.
    const uint64_t perPair = std::max<uint64_t>(1, Cluster.chunk / uint64_t(n));
    uint64_t rounds = 0;
    for (int p = 0; p < n; ++p)
        rounds = std::max({rounds, (sendTotal[p] + perPair - 1) / perPair,
                           (recvTotal[p] + perPair - 1) / perPair});
    if (!Ok(MPI_Allreduce(MPI_IN_PLACE, &rounds, 1, MPI_UINT64_T, MPI_MAX, MPI_COMM_WORLD),
            "MPI_Allreduce", error))
        return false;

    std::vector<int> sendCount(n), sendAt(n), recvCount(n), recvAt(n);
    std::vector<uint64_t> sendBuffer, recvBuffer;
    for (uint64_t round = 0; round < rounds; ++round) {
        const uint64_t offset = round * perPair;
        auto part = [&](uint64_t all) {
            return all > offset ? int(std::min(perPair, all - offset)) : 0;
        };
        int sent = 0, received = 0;
        for (int p = 0; p < n; ++p) {
            sendCount[p] = part(sendTotal[p]);
            sendAt[p] = sent;
            sent += sendCount[p];
            recvCount[p] = part(recvTotal[p]);
            recvAt[p] = received;
            received += recvCount[p];
        }
        sendBuffer.resize(std::max(sent, 1));
        recvBuffer.resize(std::max(received, 1));
        for (int d = 0; d < n; ++d)
            if (sendCount[d])
                std::memcpy(&sendBuffer[sendAt[d]], out[d].data() + offset,
                            sendCount[d] * sizeof(uint64_t));
        if (!Ok(MPI_Alltoallv(sendBuffer.data(), sendCount.data(), sendAt.data(), MPI_UINT64_T,
                              recvBuffer.data(), recvCount.data(), recvAt.data(), MPI_UINT64_T,
                              MPI_COMM_WORLD),
                "MPI_Alltoallv", error))
            return false;
        for (int s = 0; s < n; ++s)
            if (recvCount[s])
                std::memcpy(in[s].data() + offset, &recvBuffer[recvAt[s]],
                            recvCount[s] * sizeof(uint64_t));
    }
    return true;
}

bool GatherMpi(const int16_t *slice, uint64_t count, uint64_t begin, uint64_t total, int16_t *whole,
               std::string &error) {
    const int n = Cluster.size, me = Cluster.rank;
    uint64_t mine[3] = {begin, count, total};
    std::vector<uint64_t> all(me == 0 ? 3 * n : 3);
    if (!Ok(MPI_Gather(mine, 3, MPI_UINT64_T, all.data(), 3, MPI_UINT64_T, 0, MPI_COMM_WORLD),
            "MPI_Gather", error))
        return false;

    // Process 0 checks that the slices tile its array, and every process learns the verdict.
    int fits = 1;
    if (me == 0) {
        std::vector<std::pair<uint64_t, uint64_t>> slices;
        for (int p = 0; p < n; ++p) {
            if (all[3 * p + 2] != total) fits = 0;
            if (all[3 * p + 1]) slices.push_back({all[3 * p], all[3 * p + 1]});
        }
        std::sort(slices.begin(), slices.end());
        uint64_t next = 0;
        for (auto [at, length] : slices) {
            if (at != next) fits = 0;
            next = at + length;
        }
        if (next != total) fits = 0;
        if (!whole && total) fits = -1;
    }
    if (!Ok(MPI_Bcast(&fits, 1, MPI_INT, 0, MPI_COMM_WORLD), "MPI_Bcast", error)) return false;
    if (fits != 1) {
        error = fits < 0 ? NoWhole : NotTiled(total);
        return false;
    }

    const uint64_t chunk = Cluster.chunk;
    if (me != 0) {
        for (uint64_t done = 0; done < count; done += chunk)
            if (!Ok(MPI_Send(slice + done, int(std::min(chunk, count - done)), MPI_INT16_T, 0,
                             GatherTag, MPI_COMM_WORLD),
                    "MPI_Send", error))
                return false;
        return true;
    }
    if (count && whole + begin != slice)
        std::memmove(whole + begin, slice, count * sizeof(int16_t));
    for (int s = 1; s < n; ++s) {
        const uint64_t at = all[3 * s], length = all[3 * s + 1];
        for (uint64_t done = 0; done < length; done += chunk)
            if (!Ok(MPI_Recv(whole + at + done, int(std::min(chunk, length - done)), MPI_INT16_T, s,
                             GatherTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE),
                    "MPI_Recv", error))
                return false;
    }
    return true;
}

#endif

} // namespace

bool Built() {
#ifdef TAVRINN_WITH_MPI
    return true;
#else
    return false;
#endif
}

bool StartedByMpirun() {
    return std::getenv("OMPI_COMM_WORLD_SIZE") != nullptr;
}

bool Start(int &argc, char **&argv, std::string &error) {
#ifdef TAVRINN_WITH_MPI
    // A plain start stays clear of MPI: no singleton start-up, no messages of its own.
    if (Cluster.mpi || !StartedByMpirun()) return true;
    // The generator's worker threads never call MPI; the main thread makes every call but those
    // of the update exchange's sender, which makes them while the main thread waits.
    int provided = MPI_THREAD_SINGLE;
    if (!Ok(MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided), "MPI_Init_thread",
            error))
        return false;
    Cluster.mpi = true;
    if (provided < MPI_THREAD_SERIALIZED) {
        error = "the MPI library does not allow its calls from more than one thread";
        Stop();
        return false;
    }
    if (!Ok(MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN), "MPI_Comm_set_errhandler",
            error) ||
        !Ok(MPI_Comm_rank(MPI_COMM_WORLD, &Cluster.rank), "MPI_Comm_rank", error) ||
        !Ok(MPI_Comm_size(MPI_COMM_WORLD, &Cluster.size), "MPI_Comm_size", error) ||
        !CountFirstMachine(error)) {
        Stop();
        return false;
    }
#else
    (void)argc;
    (void)argv;
    (void)error;
#endif
    return true;
}

void Stop() {
#ifdef TAVRINN_WITH_MPI
    if (!Cluster.mpi) return;
    MPI_Finalize();
    Cluster.mpi = false;
    Cluster.rank = 0;
    Cluster.size = 1;
    Cluster.firstMachine = 1;
    Cluster.machineOf.assign(1, 0);
#endif
}

int Rank() {
    return Cluster.rank;
}
int Size() {
    return Cluster.size;
}
int FirstMachineProcesses() {
    return Cluster.firstMachine;
}
int MachineOf(int rank) {
    return Cluster.machineOf[size_t(rank)];
}

bool SameArguments(const std::vector<std::string> &args, std::string &error) {
    if (Cluster.size == 1) return true;
    // Each argument with its length in front, so that no two lists share one text.
    std::string joined;
    for (const std::string &a : args)
        joined += std::to_string(a.size()) + ":" + a;
    std::vector<uint8_t> first(joined.begin(), joined.end());
    if (!BroadcastFromFirst(first, error)) return false;
    bool same =
        first.size() == joined.size() && std::equal(first.begin(), first.end(), joined.begin());
    int firstOther = same ? Cluster.size : Cluster.rank;
#ifdef TAVRINN_WITH_MPI
    if (!Ok(MPI_Allreduce(MPI_IN_PLACE, &firstOther, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD),
            "MPI_Allreduce", error))
        return false;
#endif
    if (firstOther == Cluster.size) return true;
    error = "process " + std::to_string(firstOther) +
            " was started with other arguments than process 0";
    return false;
}

bool Exchange(const std::vector<std::vector<uint64_t>> &out, std::vector<std::vector<uint64_t>> &in,
              std::string &error) {
    // A list of the wrong length is the caller's fault on one process; ending them all keeps the
    // others from waiting for it.
    if (out.size() != size_t(Cluster.size))
        Abort("Exchange was given " + std::to_string(out.size()) + " parts for " +
                  std::to_string(Cluster.size) + " processes",
              3);
    if (Cluster.size == 1) {
        in = out;
        return true;
    }
#ifdef TAVRINN_WITH_MPI
    return ExchangeMpi(out, in, error);
#else
    (void)error;
    return true;
#endif
}

#ifdef TAVRINN_WITH_MPI
// One 64-bit value combined over every process.
uint64_t Reduce(uint64_t value, MPI_Op op) {
    if (Cluster.size > 1)
        OrAbort(MPI_Allreduce(MPI_IN_PLACE, &value, 1, MPI_UINT64_T, op, MPI_COMM_WORLD),
                "MPI_Allreduce");
    return value;
}
#endif

uint64_t SumAll(uint64_t value) {
#ifdef TAVRINN_WITH_MPI
    value = Reduce(value, MPI_SUM);
#endif
    return value;
}

uint64_t MaxAll(uint64_t value) {
#ifdef TAVRINN_WITH_MPI
    value = Reduce(value, MPI_MAX);
#endif
    return value;
}

bool AnyAll(bool value) {
    int any = value;
#ifdef TAVRINN_WITH_MPI
    if (Cluster.size > 1)
        OrAbort(MPI_Allreduce(MPI_IN_PLACE, &any, 1, MPI_INT, MPI_LOR, MPI_COMM_WORLD),
                "MPI_Allreduce");
#endif
    return any != 0;
}

void Barrier() {
#ifdef TAVRINN_WITH_MPI
    if (Cluster.size > 1) OrAbort(MPI_Barrier(MPI_COMM_WORLD), "MPI_Barrier");
#endif
}

bool GatherToFirst(const int16_t *slice, uint64_t count, uint64_t begin, uint64_t total,
                   int16_t *whole, std::string &error) {
    if (Cluster.size == 1) {
        if ((!whole && total) || begin != 0 || count != total) {
            error = whole || !total ? NotTiled(total) : NoWhole;
            return false;
        }
        if (count && whole != slice) std::memmove(whole, slice, count * sizeof(int16_t));
        return true;
    }
#ifdef TAVRINN_WITH_MPI
    return GatherMpi(slice, count, begin, total, whole, error);
#else
    return true;
#endif
}

bool BroadcastFromFirst(std::vector<uint8_t> &bytes, std::string &error) {
#ifdef TAVRINN_WITH_MPI
    if (Cluster.size == 1) return true;
    uint64_t size = bytes.size();
    MPI_Request request;
    if (!Ok(MPI_Ibcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD, &request), "MPI_Ibcast", error) ||
        !WaitQuietly(request, "MPI_Ibcast", error))
        return false;
    bytes.resize(size);
    for (uint64_t done = 0; done < size; done += Cluster.chunk)
        if (!Ok(MPI_Bcast(bytes.data() + done, int(std::min(Cluster.chunk, size - done)), MPI_BYTE,
                          0, MPI_COMM_WORLD),
                "MPI_Bcast", error))
            return false;
#else
    (void)bytes;
    (void)error;
#endif
    return true;
}

int SendWords(const uint64_t *words, uint64_t count, int to) {
#ifdef TAVRINN_WITH_MPI
    if (Cluster.mpi && count <= uint64_t(INT_MAX)) {
        auto &sends = Cluster.sends;
        size_t ticket = 0;
        while (ticket < sends.size() && sends[ticket] != MPI_REQUEST_NULL)
            ++ticket;
        if (ticket == sends.size()) sends.push_back(MPI_REQUEST_NULL);
        OrAbort(MPI_Isend(words, int(count), MPI_UINT64_T, to, WordsTag, MPI_COMM_WORLD,
                          &sends[ticket]),
                "MPI_Isend");
        return int(ticket);
    }
#else
    (void)words;
    (void)to;
#endif
    Abort("SendWords: " + std::to_string(count) + " words without MPI or beyond a message", 3);
}

bool Sent(int ticket) {
#ifdef TAVRINN_WITH_MPI
    int done = 0;
    OrAbort(MPI_Test(&Cluster.sends[size_t(ticket)], &done, MPI_STATUS_IGNORE), "MPI_Test");
    return done != 0;
#else
    (void)ticket;
    return true;
#endif
}

bool Arrived(int from, uint64_t &count) {
#ifdef TAVRINN_WITH_MPI
    if (!Cluster.mpi) return false;
    int flag = 0;
    MPI_Status status;
    OrAbort(MPI_Iprobe(from, WordsTag, MPI_COMM_WORLD, &flag, &status), "MPI_Iprobe");
    if (!flag) return false;
    int n = 0;
    OrAbort(MPI_Get_count(&status, MPI_UINT64_T, &n), "MPI_Get_count");
    count = uint64_t(n);
    return true;
#else
    (void)from;
    (void)count;
    return false;
#endif
}

void Receive(uint64_t *words, uint64_t count, int from) {
#ifdef TAVRINN_WITH_MPI
    OrAbort(MPI_Recv(words, int(count), MPI_UINT64_T, from, WordsTag, MPI_COMM_WORLD,
                     MPI_STATUS_IGNORE),
            "MPI_Recv");
#else
    (void)words;
    (void)count;
    (void)from;
#endif
}

void Abort(const std::string &message, int code) {
    std::fprintf(stderr, "tavrinn-tbgen: %s\n", message.c_str());
    std::fflush(stderr);
#ifdef TAVRINN_WITH_MPI
    if (Cluster.mpi) {
        MPI_Abort(MPI_COMM_WORLD, code);
        std::_Exit(code);
    }
#endif
    std::exit(code);
}

void SetChunkLimit(uint64_t elements) {
    Cluster.chunk = elements == 0 ? DefaultChunk : std::min<uint64_t>(elements, INT_MAX);
}

} // namespace tbgen::cluster
