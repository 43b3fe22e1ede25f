// Making one material and writing its files.
#include "tbgen/make_material.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "atomic_write.h"
#include "platform/platform.h"
#include "platform/system_info.h"
#include "tbgen/checkpoint.h"
#include "tbgen/cluster.h"
#include "tbgen/leader.h"
#include "tbgen/retrograde.h"
#include "tbgen/run_report.h"
#include "tbgen/table_files.h"
#include "tbgen/total_values.h"
#include "tbgen/triple_states.h"
#include "tbgen/update_exchange.h"

namespace fs = std::filesystem;

namespace tbgen {

namespace {

std::string TriplePath(const std::string &dir, const Material &m, const std::string &name) {
    return dir + "/" + SubdirOf(m) + "/TRIPLE." + name;
}

// The leader's part after the generation: the files, their manifests and the summary lines
// (cpuMs: the processor time of the generation over every process).
int WriteMaterial(TableSet &set, const Material &m, const Options &options,
                  const GenerationResult &result, Clock::time_point start, uint64_t cpuMs) {
    const uint64_t writeCpuStart = ProcessCpuMs();
    MaterialSummary summary;
    summary.name = MaterialName(m);
    summary.positions = result.positions;
    summary.genSeconds = Seconds(start);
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
    ok = ok && RecordFiles(options.dir, summary.name, files, error);
    if (!ok) {
        // This run holds the directory: the files of the material are its own.
        std::fprintf(stderr, "tavrinn-tbgen: %s: %s\n", summary.name.c_str(), error.c_str());
        for (const OutputFile &f : files)
            std::remove(f.Path(options.dir).c_str());
        return 1;
    }
    summary.seconds = Seconds(start);
    summary.cpuSeconds = double(cpuMs + ProcessCpuMs() - writeCpuStart) / 1000.0;
    for (auto &n : names)
        PrintTableCounts(*set.Find(n));
    PrintSummary(summary);
    return 0;
}

} // namespace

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
    const bool shared = cluster::Size() > 1 && IndexPositions(m) >= SharedFrom();
    if (IsLeader()) {
        std::printf("%s: %s positions, memory needed %.1f MB", name.c_str(),
                    Human(double(IndexPositions(m))).c_str(), double(need) / 1048576.0);
        if (shared)
            // Each process's share of the slots, its buffers of the update exchange and the
            // smaller tables, which every process reads.
            std::printf(" (process 0; the other %d processes about %.1f MB each while generating)",
                        cluster::Size() - 1,
                        double(MemoryNeeded(m) / uint64_t(cluster::Size()) +
                               UpdateExchange::Bytes(options.threads, cluster::Size()) +
                               resident) /
                            1048576.0);
        else if (cluster::Size() > 1)
            std::printf(" (made by process 0 alone with %d threads)", LeadThreads(options));
        std::printf("\n");
        std::fflush(stdout);
    }
    // The leader holds the whole table at the end: its figure decides for every process.
    if (int code = LeaderStep([&] {
            return memory && need > memory ? RefuseForMemory(m, need, resident, memory) : 0;
        }))
        return code;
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
                               }};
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
