// Making one material and writing its files.
#include "tbgen/make_material.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "atomic_write.h"
#include "platform/platform.h"
#include "platform/system_info.h"
#include "tbgen/checkpoint.h"
#include "tbgen/distribution.h"
#include "tbgen/file_rates.h"
#include "tbgen/cluster.h"
#include "tbgen/leader.h"
#include "tbgen/plan.h"
#include "tbgen/retrograde.h"
#include "tbgen/run_report.h"
#include "tbgen/shared_files.h"
#include "tbgen/table_files.h"
#include "tbgen/total_values.h"
#include "tbgen/triple_states.h"
#include "tbgen/update_exchange.h"

namespace tbgen {

namespace {

std::string TriplePath(const std::string &dir, const Material &m, const std::string &name) {
    return dir + "/" + SubdirOf(m) + "/TRIPLE." + name;
}

// The summary of a material as its generation ends.
MaterialSummary SummaryOf(const Material &m, const GenerationResult &result,
                          Clock::time_point start) {
    MaterialSummary summary;
    summary.name = MaterialName(m);
    summary.positions = result.positions;
    summary.genSeconds = Seconds(start);
    return summary;
}

// Lists the material's written files in their manifests, or removes them when the writing
// failed (this run holds the directory: the files of the material are its own); then the
// summary lines, the tables' counts first. The exit code.
int RecordMaterial(const Options &options, MaterialSummary &summary,
                   const std::vector<OutputFile> &files, bool ok, std::string &error,
                   Clock::time_point start, uint64_t cpuMs, const std::function<void()> &counts) {
    ok = ok && RecordFiles(options.dir, summary.name, files, error);
    if (!ok) {
        std::fprintf(stderr, "tavrinn-tbgen: %s: %s\n", summary.name.c_str(), error.c_str());
        for (const OutputFile &f : files)
            std::remove(f.Path(options.dir).c_str());
        return 1;
    }
    summary.seconds = Seconds(start);
    summary.cpuSeconds = double(cpuMs) / 1000.0;
    counts();
    PrintSummary(summary);
    return 0;
}

// The leader's part after the generation: the files, their manifests and the summary lines
// (cpuMs: the processor time of the generation over every process).
int WriteMaterial(TableSet &set, const Material &m, const Options &options,
                  const GenerationResult &result, Clock::time_point start, uint64_t cpuMs) {
    const uint64_t writeCpuStart = ProcessCpuMs();
    MaterialSummary summary = SummaryOf(m, result, start);
    const std::vector<std::string> names = TableNames(m);

    // Old entries go first: a run stopped while the files are rewritten leaves them unlisted,
    // so that the next run makes them again. Distance files of earlier runs go with them.
    const std::vector<OutputFile> files = FilesOfMaterial(m);
    std::string error;
    bool ok = ForgetFiles(options.dir, files, error) && RemoveDistanceFiles(options.dir, m, error);
    for (size_t i = 0; ok && i < names.size(); i++) {
        Table *t = set.Find(names[i]);
        if (HasTripleFile(names[i])) {
            TripleFile file = TripleFileOf(*t, options.threads);
            std::vector<uint8_t>().swap(t->captures);
            ok = WriteFileAtomically(TriplePath(options.dir, m, names[i]), file.bytes.data(),
                                     file.bytes.size(), error);
            summary.tripleBytes += file.bytes.size();
            summary.tripleIndexPositions += t->value.size();
        }
        summary.indexPositions += t->value.size();
        // The TotalBase files beside the TRIPLE file: value bytes by the TotalBase index.
        TotalWriteStats total;
        ok = ok && WriteTotalTable(
                       options.dir + "/" + SubdirOf(m), names[i].c_str(),
                       [&](const Signature &sig) { return TotalValueOf(set, sig); },
                       options.threads, total, error);
        summary.totalBytes += total.dataBytes + total.indexBytes;
        summary.totalPositions += total.positions;
    }
    // A smaller table that could not be read gives no files.
    ok = ok && !CacheReadError(SharedBlockCache(), error);
    return RecordMaterial(options, summary, files, ok, error, start,
                          cpuMs + ProcessCpuMs() - writeCpuStart, [&] {
                              for (auto &n : names)
                                  PrintTableCounts(*set.Find(n));
                          });
}

// The files of a material whose tables the processes share, each holding its part: every
// process takes part in the encoding; the leader writes, records and prints, and its exit code
// is the one that counts.
int WriteSharedMaterial(TableSet &set, const Material &m, const Options &options,
                        const GenerationResult &result,
                        Clock::time_point start, uint64_t cpuMs) {
    const bool leader = IsLeader();
    const uint64_t writeCpuStart = ProcessCpuMs();
    MaterialSummary summary = SummaryOf(m, result, start);
    const std::vector<std::string> names = TableNames(m);
    const std::vector<OutputFile> files = FilesOfMaterial(m);
    std::string error;
    bool ok = !leader || (ForgetFiles(options.dir, files, error) &&
                          RemoveDistanceFiles(options.dir, m, error));
    std::vector<TableCounts> counts;
    // The TotalBase files of one table may ask for the other table's values: every share stays
    // until the last file.
    for (size_t i = 0; i < names.size(); i++) {
        const TableShare &share = result.shares[i];
        const uint64_t positions = share.deal.positions;
        if (HasTripleFile(names[i])) {
            TripleFile file = SharedTripleFile(share, options.threads);
            if (leader) {
                ok = ok && WriteFileAtomically(TriplePath(options.dir, m, names[i]),
                                               file.bytes.data(), file.bytes.size(), error);
                summary.tripleBytes += file.bytes.size();
                summary.tripleIndexPositions += positions;
            }
        }
        summary.indexPositions += positions;
        TotalWriteStats total;
        const bool wrote = WriteSharedTotal(set, result.shares, options.dir + "/" + SubdirOf(m),
                                            names[i].c_str(), options.threads, ok, total, error);
        ok = ok && wrote;
        summary.totalBytes += total.dataBytes + total.indexBytes;
        summary.totalPositions += total.positions;
        counts.push_back(SharedCounts(share));
    }
    // A smaller table that could not be read gives no files.
    std::string readError;
    if (CacheReadError(SharedBlockCache(), readError)) {
        if (!leader) cluster::Abort(summary.name + ": " + readError, 1);
        if (ok) error = readError;
        ok = false;
    }
    if (!leader) return 0;
    return RecordMaterial(options, summary, files, ok, error, start,
                          cpuMs + ProcessCpuMs() - writeCpuStart, [&] {
                              for (size_t i = 0; i < names.size(); i++)
                                  PrintTableCounts(names[i], counts[i].win, counts[i].draw,
                                                   counts[i].loss, counts[i].longest);
                          });
}

// After the files of a shared material: the shares go, and later tables read it from its files
// like any smaller table. The verification reads a table whole: the leader then gets it from the
// processes.
void AfterSharedFiles(TableSet &set, const Material &m, const Options &options, bool isDependency,
                      GenerationResult &result) {
    const bool leader = IsLeader();
    const std::vector<std::string> names = TableNames(m);
    for (size_t i = 0; i < names.size(); i++) {
        TableShare &share = result.shares[i];
        if (options.verify) {
            Table &t = *share.table;
            if (leader) t.value.reserve(share.deal.positions);
            StreamToLeader(share, [&](const int16_t *v, uint64_t n) {
                t.value.insert(t.value.end(), v, v + n);
            });
        }
        std::vector<int16_t>().swap(share.value);
        std::vector<uint8_t>().swap(share.captures);
    }
    std::string error;
    if (!leader && (isDependency || m.pairs) && !OpenTableFiles(options.dir, m, set, error))
        cluster::Abort(error, 1);
}

// The buffers of a process's rounds of the shared writers, by its threads: a few TotalBase blocks
// a thread with their questions and answers, and the TripleBase windows.
uint64_t SharedWriterBytes(int threads) {
    return uint64_t(std::max(1, threads)) * (uint64_t(6) << 20);
}

// The rest of the memory line of a shared material: each process's figure and each other
// machine's.
void PrintSharedNeeds(const Material &m, int threads, uint64_t resident,
                      const std::vector<uint64_t> &machineNeed) {
    const int size = cluster::Size();
    const double mb = 1048576.0;
    int first = 0;
    for (int q = 0; q < size; ++q)
        first += cluster::MachineOf(q) == 0;
    std::printf(" on process 0's machine (%d of %d processes; process 0 %.1f MB, the others "
                "%.1f MB each",
                first, size, double(SharedProcessNeed(m, 0, size, threads, resident)) / mb,
                double(SharedProcessNeed(m, size - 1, size, threads, resident)) / mb);
    for (int r = 1; r < size; ++r) {
        if (cluster::MachineOf(r) != r) continue;
        int here = 0;
        for (int q = 0; q < size; ++q)
            here += cluster::MachineOf(q) == r;
        std::printf("; the machine of process %d, %d processes: %.1f MB", r, here,
                    double(machineNeed[size_t(r)]) / mb);
    }
    std::printf(")");
}

} // namespace

uint64_t SharedProcessNeed(const Material &m, int rank, int size, int threads, uint64_t resident) {
    uint64_t need = resident + UpdateExchange::Bytes(threads, size) + WriterBufferBytes +
                    SharedWriterBytes(threads);
    const FileRates rates = FileRatesOf(m);
    for (const std::string &name : TableNames(m)) {
        const uint64_t positions = GeneratorPositions(name);
        const uint64_t own = Deal(positions, rank, size).Own();
        need += own * 2 + own / 128;
        // The second images of a pawnless table ask their first images of the owners at the
        // end: 21 of the 462 king pairs have both kings on the long diagonal, and about a quarter
        // of their index positions are second images (1.17 % of KRRvKRR's, sampled). Each asked
        // away costs 40 bytes over the two processes: the slot asked and the one asking, the
        // owner's copy of the question and its answer, and the reply.
        if (name.find_first_of("PpZ") == std::string::npos)
            need += uint64_t(double(own) * 21 / 462 / 4 * double(size - 1) / size * 40);
        if (!HasTripleFile(name)) continue;
        need += own / 4;
        if (rank == 0) need += uint64_t(double(positions) * rates.triple / 8);
    }
    return need;
}

bool SharedUnderMpirun(const Material &m) {
    return cluster::Size() > 1 && IndexPositions(m) >= SharedFrom();
}

std::vector<uint64_t> MachineNeeds(const Material &m, int threads, uint64_t need,
                                   uint64_t resident) {
    const int size = cluster::Size();
    std::vector<uint64_t> machine(size_t(size), 0);
    const bool shared = SharedUnderMpirun(m);
    for (int r = 0; r < size; ++r)
        machine[size_t(cluster::MachineOf(r))] +=
            shared ? SharedProcessNeed(m, r, size, threads, resident) : r == 0 ? need : resident;
    return machine;
}

uint64_t PlannedMachineNeed(const PlannedMaterial &p, int threads) {
    if (cluster::Size() == 1 || p.complete) return p.memoryNow;
    const uint64_t resident = p.memoryNow - std::min(p.memoryNow, MemoryNeeded(p.material));
    const std::vector<uint64_t> machine = MachineNeeds(p.material, threads, p.memoryNow, resident);
    return *std::max_element(machine.begin(), machine.end());
}

uint64_t MachineMemory() {
    uint64_t memory = PhysicalMemoryBytes();
    // A smaller limit on request, for tests of the refusal.
    if (const char *limit = std::getenv("TAVRINN_TBGEN_MEMORY_LIMIT"))
        memory = std::strtoull(limit, nullptr, 10);
    return memory;
}

int RefuseForMemory(const Material &m, uint64_t need, uint64_t resident, uint64_t memory) {
    const uint64_t room =
        memory > resident + WriterBufferBytes ? memory - resident - WriterBufferBytes : 0;
    if (IsLeader())
        std::fprintf(stderr,
                     "tavrinn-tbgen: %s needs %.1f MB, more than this machine's %.1f MB; not "
                     "started (it holds "
                     "tables of up to %s index positions beside %.1f MB of smaller tables)\n",
                     MaterialName(m).c_str(), double(need) / 1048576.0, double(memory) / 1048576.0,
                     Human(double(room) / (2 + 1.0 / 128)).c_str(), double(resident) / 1048576.0);
    return 3;
}

int MakeMaterial(TableSet &set, const Material &m, const Options &options, bool isDependency,
                 uint64_t memory) {
    const std::string name = MaterialName(m);
    const std::vector<std::string> names = TableNames(m);
    // The tables held whole, and the block cache as far as the tables read through it fill it
    // (a byte a position).
    uint64_t resident = std::min(CachedPositions(set), BlockCacheBytes());
    for (Table *t : set.tables)
        resident += t->value.size() * sizeof(int16_t);
    uint64_t need = MemoryNeeded(m) + resident;
    const bool shared = SharedUnderMpirun(m);
    // Under mpirun each machine holds what its processes hold: the figure of this process's
    // machine decides here, and any machine short of memory stops every process.
    std::vector<uint64_t> machineNeed;
    if (cluster::Size() > 1) {
        machineNeed = MachineNeeds(m, options.threads, need, resident);
        need = machineNeed[size_t(cluster::MachineOf(cluster::Rank()))];
    }
    if (IsLeader()) {
        std::printf("%s: %s positions, memory needed %.1f MB", name.c_str(),
                    Human(double(IndexPositions(m))).c_str(), double(need) / 1048576.0);
        if (shared)
            PrintSharedNeeds(m, options.threads, resident, machineNeed);
        else if (cluster::Size() > 1)
            std::printf(" (made by process 0 alone with %d threads)", LeadThreads(options));
        std::printf("\n");
        std::fflush(stdout);
    }
    const bool short_ = memory && need > memory;
    if (cluster::AnyAll(short_)) {
        const uint64_t worst = cluster::MaxAll(short_ ? need : 0);
        const uint64_t itsMemory = cluster::MaxAll(short_ && need == worst ? memory : 0);
        return RefuseForMemory(m, worst, resident, itsMemory);
    }
    for (auto &n : names)
        set.Add(n);

    const Clock::time_point start = Clock::now();
    const uint64_t cpuStart = ProcessCpuMs();
    MaterialProgress progress(m, options, IsLeader());
    // Each process's share is saved at ply boundaries, and a run interrupted is continued.
    CheckpointPlace checkpoint{CheckpointDirectory(options.dir), name, CheckpointSeconds(),
                               [&](int ply) {
                                   if (!IsLeader()) return;
                                   std::printf("resuming %s from ply %d\n", name.c_str(), ply);
                                   std::fflush(stdout);
                               },
                               shared ? options.threads : LeadThreads(options)};
    // A table made by the leader alone: the others wait for its files.
    GenerationResult result{true, "", 0};
    if (shared || IsLeader())
        result = GenerateMaterial(
            set, m, shared ? options.threads : LeadThreads(options), shared,
            [&](double fraction, const char *phase) { progress.Show(fraction, phase); },
            &checkpoint);
    progress.Done();
    if (!result.ok) {
        // The other processes wait for the leader's files: its failure ends them all.
        if (cluster::Size() > 1) cluster::Abort(name + ": " + result.error, 1);
        std::fprintf(stderr, "tavrinn-tbgen: %s: %s\n", name.c_str(), result.error.c_str());
        return 1;
    }
    // The processor time of the generation, over every process.
    uint64_t cpuMs = ProcessCpuMs() - cpuStart;
    if (shared) cpuMs = cluster::SumAll(cpuMs);
    // The leader writes the files; the others then open those a later table looks up.
    // The checkpoints go once the files are recorded complete.
    if (shared) {
        const int written =
            Agree(WriteSharedMaterial(set, m, options, result, start, cpuMs));
        if (written == 0 && IsLeader()) RemoveCheckpoints(checkpoint.dir, name);
        if (written) return written;
        AfterSharedFiles(set, m, options, isDependency, result);
        return 0;
    }
    if (int code = LeaderStep([&] {
            const int written =
                WriteMaterial(set, m, Lead(options), result, start, cpuMs);
            if (written == 0) RemoveCheckpoints(checkpoint.dir, name);
            return written;
        }))
        return code;
    std::string error;
    if (!IsLeader() && (isDependency || m.pairs) && !OpenTableFiles(options.dir, m, set, error))
        cluster::Abort(error, 1);
    return 0;
}

}  // namespace tbgen
