#include "tbgen/plan.h"

#include <algorithm>
#include <map>
#include <set>

#include "egdb/total.h"
#include "tbgen/distances_from_files.h"
#include "tbgen/file_rates.h"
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

std::string Megabytes(uint64_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", double(bytes) / MB);
    return buf;
}

} // namespace

std::vector<PlannedMaterial> PlanRun(const std::vector<Material> &requested, const std::string &dir,
                                     bool force) {
    const RunOrder run = OrderOfRun(requested);

    std::map<std::string, int> levels;
    std::vector<PlannedMaterial> plan;
    // Bytes of distances the run holds, as its memory check counts them: the Z tables it made
    // that no later one reads, and of the tables a later one reads those held whole (the others
    // are read through the block cache; a table nothing reads is let go once written).
    uint64_t resident = 0;
    // Bytes of the tables read through the block cache: the cache fills up to its capacity.
    uint64_t cached = 0;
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
        const bool mayskip = !(force && run.Wanted(m));
        p.complete = !dir.empty() && mayskip && MaterialComplete(dir, m, dependency, dependency);
        // Tables whose distances a run did not keep or that were deleted: read back from their
        // files (two bytes a position beside the bytes of its largest TotalBase table).
        std::string why;
        p.fromFiles = !p.complete && !dir.empty() && mayskip &&
                      DistancesFromFilesPossible(m) &&
                      FilesMatchManifest(dir, FilesOfMaterial(m, false), why);
        p.complete |= p.fromFiles;
        uint64_t largestTotal = 0;
        for (const std::string &n : TableNames(m))
            largestTotal = std::max(largestTotal, TotalShapePositions(n));
        p.memoryNow = (p.complete && !p.fromFiles) ? 0
                      : p.fromFiles ? 2 * p.positions + largestTotal + resident +
                                          std::min(cached, DistanceCacheBytes())
                                    : MemoryNeeded(m) + resident +
                                          std::min(cached, DistanceCacheBytes());
        if (!dependency && !p.complete && m.pairs) resident += 2 * p.positions;
        if (dependency)
            for (const std::string &n : TableNames(m))
                (HeldWhole(GeneratorPositions(n)) ? resident : cached) += 2 * GeneratorPositions(n);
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
    }
    return t;
}

void PrintPlan(const std::vector<PlannedMaterial> &plan, const std::string &dir, FILE *out) {
    // File sizes from the material's own measured rates, or with '~' from its class's.
    std::fprintf(out, "%-9s %5s %15s %12s %11s %13s\n", "material", "level", "positions",
                 "memory MB", "TRIPLE MB", "TotalBase MB");
    for (const PlannedMaterial &p : plan) {
        const char *mark = p.measuredRates ? " " : "~";
        std::fprintf(out, "%-9s %5d %15llu %12s %10s%s %12s%s%s%s%s\n", p.name.c_str(), p.level,
                     (unsigned long long)p.positions,
                     p.memoryNow ? Megabytes(p.memoryNow).c_str() : "-",
                     p.tripleFiles ? Megabytes(p.tripleBytes).c_str() : "-",
                     p.tripleFiles ? mark : " ", Megabytes(p.totalBytes).c_str(), mark,
                     p.complete ? "  complete in " : "", p.complete ? dir.c_str() : "",
                     p.fromFiles ? ", distances from its files" : "");
    }
    PlanTotals t = TotalsOf(plan);
    std::fprintf(out,
                 "total: %d materials to make (%d complete), %llu index positions (TotalBase "
                 "%llu), memory at the peak %s MB; files %s MB (TRIPLE %s MB, TotalBase %s MB)\n",
                 t.materials, t.complete, (unsigned long long)t.positions,
                 (unsigned long long)t.totalPositions, Megabytes(t.peakNow).c_str(),
                 Megabytes(t.tripleBytes + t.totalBytes).c_str(), Megabytes(t.tripleBytes).c_str(),
                 Megabytes(t.totalBytes).c_str());
}

} // namespace tbgen
