#include "tbgen/plan.h"

#include <algorithm>
#include <map>
#include <set>

#include "egdb/total.h"
#include "tbgen/checkpoint.h"
#include "tbgen/file_rates.h"
#include "tbgen/leader.h"
#include "tbgen/make_material.h"
#include "tbgen/update_exchange.h"
#include "tbgen/table_files.h"
#include "tbgen/table_set.h"

namespace tbgen {

namespace {

constexpr double MB = 1048576.0;

uint64_t TotalShapePositions(const std::string &name) {
    TotalTable table;
    TotalShapeFromName(name.c_str(), table);
    return table.positions;
}

// Index positions a thread makes a second, measured here: KRRvKRR with 6 threads (1,877,686,272
// index positions, 249.5 s of generation) for six men, KRPvKR with 5 (710,148,096, 79.1 s) for
// fewer.
constexpr double SixManRate = 1.25e6, FiveManRate = 1.8e6;

// A checkpoint's bytes per slot of the share, compressed: KRPvKR's grow from 0.09 after the
// moves pass to 0.2 in its last plies.
constexpr double CheckpointBytesPerSlot = 0.2;

// The bare kings' TRIPLE file (a few dozen bytes) and its manifest, at most.
constexpr uint64_t BareKingsBytes = 256;
// A manifest line: name, material, size and the 32 hex digits of the checksum.
constexpr uint64_t ManifestLineBytes = 80;

std::string Megabytes(uint64_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", double(bytes) / MB);
    return buf;
}

} // namespace

std::vector<PlannedMaterial> PlanRun(const std::vector<Material> &requested, const std::string &dir,
                                     bool force, int threads) {
    const RunOrder run = OrderOfRun(requested);

    std::map<std::string, int> levels;
    std::vector<PlannedMaterial> plan;
    // Value bytes of the TotalBase tables the run reads through the block cache, which fills up
    // to its capacity: the tables later ones look up and the Z tables.
    uint64_t cached = 0;
    // Bytes the run has written so far (a manifest's header counted once a directory).
    uint64_t written = 0;
    std::set<std::string> manifests;
    for (const Material &m : run.order) {
        PlannedMaterial p;
        p.material = m;
        p.name = MaterialName(m);
        p.level = 0;
        for (const Material &s : Successors(m))
            p.level = std::max(p.level, levels[MaterialKey(s)] + 1);
        levels[MaterialKey(m)] = p.level;
        p.positions = IndexPositions(m);
        p.totalPositions = 0;
        for (const std::string &n : TableNames(m))
            p.totalPositions += TotalShapePositions(n);
        p.tripleFiles = HasTripleFiles(m);
        const FileRates rates = FileRatesOf(m);
        p.measuredRates = rates.measured;
        p.tripleBytes = p.tripleFiles ? uint64_t(double(p.positions) * rates.triple / 8) : 0;
        p.totalBytes = uint64_t(double(p.totalPositions) * rates.total / 8);
        const bool dependency = run.Dependency(m);
        p.dependency = dependency;
        const bool mayskip = !(force && run.Wanted(m));
        p.complete = !dir.empty() && mayskip && MaterialComplete(dir, m);
        p.memoryNow = p.complete ? 0 : MemoryNeeded(m) + std::min(cached, BlockCacheBytes());
        if (dependency || m.pairs) cached += p.totalPositions;
        const std::vector<OutputFile> files = FilesOfMaterial(m);
        p.manifestBytes = ManifestLineBytes * files.size();
        for (const OutputFile &f : files)
            if (manifests.insert(f.subdir).second) p.manifestBytes += ManifestLineBytes;
        // Two files of the share (the older one stays until the new one is written), at the
        // size measured here late in KRPvKR: a checkpoint keeps a slot's decided value, not
        // its count.
        p.checkpointBytes = 0;
        p.diskPeak = 0;
        if (!p.complete) {
            // Saved when the run's threads take longer than the interval between saves.
            const double rate = MenOf(m) >= 6 ? SixManRate : FiveManRate;
            if (CheckpointSeconds() < double(p.positions) / (rate * std::max(threads, 1)))
                p.checkpointBytes = 2 * uint64_t(CheckpointBytesPerSlot * double(p.positions));
            // Made again: the old files stay until the new ones replace them.
            const uint64_t old = !mayskip && !dir.empty() ? p.tripleBytes + p.totalBytes : 0;
            const uint64_t bytes = p.tripleBytes + p.totalBytes + p.manifestBytes;
            p.diskPeak = written + p.checkpointBytes + bytes + old;
            written += bytes;
        }
        plan.push_back(p);
    }
    return plan;
}

PlanTotals TotalsOf(const std::vector<PlannedMaterial> &plan) {
    PlanTotals t;
    for (const PlannedMaterial &p : plan) {
        t.peakNow = std::max(t.peakNow, p.memoryNow);
        if (p.complete) {
            ++t.complete;
            continue;
        }
        ++t.materials;
        t.positions += p.positions;
        t.totalPositions += p.totalPositions;
        t.tripleBytes += p.tripleBytes;
        t.totalBytes += p.totalBytes;
        t.diskLeft += p.tripleBytes + p.totalBytes + p.manifestBytes;
        t.diskPeak = std::max(t.diskPeak, p.diskPeak);
    }
    // The bare kings' file and manifest, and the lock, when the run writes them.
    if (t.materials) {
        t.diskLeft += BareKingsBytes;
        t.diskPeak += BareKingsBytes;
    }
    return t;
}

void PrintPlan(const std::vector<PlannedMaterial> &plan, const std::string &dir, FILE *out) {
    // File sizes from the material's own measured rates, or with '~' from its class's.
    // The disk column: what the run holds on disk while it writes the material's files.
    std::fprintf(out, "%-9s %5s %15s %12s %11s %13s %12s\n", "material", "level", "positions",
                 "memory MB", "TRIPLE MB", "TotalBase MB", "disk MB");
    for (const PlannedMaterial &p : plan) {
        const char *mark = p.measuredRates ? " " : "~";
        std::fprintf(out, "%-9s %5d %15llu %12s %10s%s %12s%s %12s%s%s%s\n", p.name.c_str(),
                     p.level, (unsigned long long)p.positions,
                     p.memoryNow ? Megabytes(p.memoryNow).c_str() : "-",
                     p.tripleFiles ? Megabytes(p.tripleBytes).c_str() : "-",
                     p.tripleFiles ? mark : " ", Megabytes(p.totalBytes).c_str(), mark,
                     p.complete ? "-" : Megabytes(p.diskPeak).c_str(),
                     p.checkpointBytes ? " (with checkpoints)" : "",
                     p.complete ? "  complete in " : "", p.complete ? dir.c_str() : "");
    }
    PlanTotals t = TotalsOf(plan);
    std::fprintf(out,
                 "total: %d materials to make (%d complete), %llu index positions (TotalBase "
                 "%llu), memory at the peak %s MB; files %s MB (TRIPLE %s MB, TotalBase %s MB); "
                 "disk the run leaves %s MB, at its peak %s MB\n",
                 t.materials, t.complete, (unsigned long long)t.positions,
                 (unsigned long long)t.totalPositions, Megabytes(t.peakNow).c_str(),
                 Megabytes(t.tripleBytes + t.totalBytes).c_str(), Megabytes(t.tripleBytes).c_str(),
                 Megabytes(t.totalBytes).c_str(), Megabytes(t.diskLeft).c_str(),
                 Megabytes(t.diskPeak).c_str());
}

namespace {

// A machine of this kind: 24 GB, of which the generator may use 22.
constexpr uint64_t MachineUsableBytes = uint64_t(22) << 30;
// Updates a table makes per index position over its run (KRRvKR under three processes sent
// 5.2 words a position away, two thirds of them), 8 bytes each, and the network assumed.
constexpr double UpdatesPerPosition = 7.8, NetworkBytesPerSecond = 1.25e9; // 10 Gbit/s

} // namespace

int PrintMachinePlan(const std::vector<PlannedMaterial> &plan, int machines, int threads,
                     FILE *out) {
    std::fprintf(out,
                 "%d machines of %d threads, %.0f MB usable each; network %.0f MB/s; speeds "
                 "measured here: %.2fM (six men) and %.2fM (fewer) index positions a second a "
                 "thread\n",
                 machines, threads, double(MachineUsableBytes) / MB, NetworkBytesPerSecond / 1e6,
                 SixManRate / 1e6, FiveManRate / 1e6);
    std::fprintf(out, "%-9s %15s %12s %12s %10s %12s %10s\n", "material", "positions",
                 "machine 0 MB", "others MB", "disk MB", "sent MB", "seconds");
    const char *over = nullptr;
    uint64_t overBytes = 0, disk = 0, sent = 0;
    double seconds = 0;
    for (const PlannedMaterial &p : plan) {
        if (p.complete) continue;
        const uint64_t generation = MemoryNeeded(p.material);
        const uint64_t beside = p.memoryNow - generation; // the block cache
        const bool shared = machines > 1 && p.positions >= SharedFrom();
        // Shared, each machine holds its share and the buffers of the exchange and the writers
        // beside the smaller tables every process reads (process 0 also the TripleBase files);
        // a smaller table is made by process 0 alone.
        const uint64_t first =
            shared ? SharedProcessNeed(p.material, 0, machines, threads, beside) : p.memoryNow;
        const uint64_t others =
            shared ? SharedProcessNeed(p.material, machines - 1, machines, threads, beside)
                   : beside;
        const uint64_t files = p.tripleBytes + p.totalBytes + p.manifestBytes;
        const double share = shared ? double(machines - 1) / machines : 0;
        // The updates of the plies, then the value bytes of the TotalBase files asked of their
        // owners (a word each way), and the encoded files sent to process 0.
        const uint64_t bytesSent =
            uint64_t((UpdatesPerPosition * 8 + 16) * double(p.positions) * share / machines +
                     double(files) * share / machines);
        const double rate = MenOf(p.material) >= 6 ? SixManRate : FiveManRate;
        double time = double(p.positions) / (rate * threads * (shared ? machines : 1));
        time += double(bytesSent) / NetworkBytesPerSecond;
        std::fprintf(out, "%-9s %15llu %12s %12s %10s %12s %10.0f\n", p.name.c_str(),
                     (unsigned long long)p.positions, Megabytes(first).c_str(),
                     Megabytes(others).c_str(), Megabytes(files).c_str(),
                     Megabytes(bytesSent).c_str(), time);
        if (!over && first > MachineUsableBytes) {
            over = p.name.c_str();
            overBytes = first;
        }
        disk += files;
        sent += bytesSent;
        seconds += time;
    }
    std::fprintf(out, "total: disk %s MB, sent %s MB per machine, %.2f hours on %d machines\n",
                 Megabytes(disk).c_str(), Megabytes(sent).c_str(), seconds / 3600, machines);
    if (!over) return 0;
    std::fprintf(out,
                 "%s needs %s MB on process 0's machine, more than %s MB: the run does not fit "
                 "%d machines of this kind\n",
                 over, Megabytes(overBytes).c_str(), Megabytes(MachineUsableBytes).c_str(),
                 machines);
    return 3;
}

} // namespace tbgen
