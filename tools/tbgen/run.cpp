// The run driver: the run refused or the directory locked, then for every material in the
// run's order: found complete or made, verified when asked, then read from its files by later
// tables.
#include "tbgen/run.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "atomic_write.h"
#include "egdb/triple_layout.h"
#include "platform/file_lock.h"
#include "tbgen/checkpoint.h"
#include "tbgen/cluster.h"
#include "tbgen/leader.h"
#include "tbgen/make_material.h"
#include "tbgen/plan.h"
#include "tbgen/run_report.h"
#include "tbgen/table_files.h"
#include "tbgen/total_verify.h"
#include "tbgen/values_from_files.h"
#include "tbgen/verify.h"
#include "triple_encode.h"

namespace fs = std::filesystem;

namespace tbgen {

namespace {

// Creates the directories the run writes into (the bare kings' and those of its materials),
// takes the directory's lock and clears what interrupted runs left.
int PrepareDirectory(const Options &options, const std::vector<Material> &order, int &lock) {
    std::set<std::string> subdirs = {"", "2"};
    for (const Material &m : order)
        subdirs.insert(SubdirOf(m));
    for (const std::string &sub : subdirs) {
        std::error_code ec;
        const std::string path = sub.empty() ? options.dir : options.dir + "/" + sub;
        fs::create_directories(path, ec);
        if (ec) {
            std::fprintf(stderr, "tavrinn-tbgen: cannot create directory %s: %s\n", path.c_str(),
                         ec.message().c_str());
            return 2;
        }
    }
    std::string error;
    if (!LockOutputDirectory(options.dir, lock, error)) {
        std::fprintf(stderr, "tavrinn-tbgen: directory %s is not writable: %s\n",
                     options.dir.c_str(), error.c_str());
        return 2;
    }
    RemoveStaleTemporaries(options.dir);
    return 0;
}

// The bare kings: a single-value draw that captures down to two kings look up.
int WriteBareKings(const Options &options) {
    const std::vector<OutputFile> files = {{"2", "TRIPLE.K"}};
    std::string why, error;
    if (FilesMatchManifest(options.dir, files, why)) return 0;
    std::vector<uint8_t> allDraws(PawnlessKingPairs, 2);
    TripleFile file = EncodeTriple(allDraws, TripleGeneratorBlockSize);
    if (!WriteFileAtomically(files[0].Path(options.dir), file.bytes.data(), file.bytes.size(),
                             error) ||
        !RecordFiles(options.dir, "KvK", files, error)) {
        std::fprintf(stderr, "tavrinn-tbgen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// A material is complete when every file a run writes for it matches the manifests. For a
// verification its values are read back whole from its files.
bool Complete(const Options &options, const Material &m, bool verify, TableSet &set) {
    if (!MaterialComplete(options.dir, m)) return false;
    if (!verify) return true;
    std::string error;
    const Clock::time_point start = Clock::now();
    if (!ValuesFromFiles(set, m, options, error)) {
        std::printf("%s: its values cannot be read back from its files (%s); made again\n",
                    MaterialName(m).c_str(), error.c_str());
        return false;
    }
    std::printf("%s: values read back from its files in %.2f s for the verification\n",
                MaterialName(m).c_str(), Seconds(start));
    std::fflush(stdout);
    return true;
}

// The processes other than the leader open the files of a table the leader found complete,
// where a later table looks it up.
void FollowerOpens(const Options &options, const Material &m, TableSet &set) {
    std::string error;
    if (!OpenTableFiles(options.dir, m, set, error)) cluster::Abort(error, 1);
}

// After a material's files are written (and verified): a table later ones look up is read
// from its files from then on (the Z tables too, where the readers' order of blocked-pair
// candidates may look a position up in them); the values of the others go. With TBGEN_TIMING,
// the cache's lookups since the last material.
int OpenOrLetGo(TableSet &set, const Material &m, const Options &options, bool isDependency,
                BlockCacheCounts &shown) {
    if (std::getenv("TBGEN_TIMING")) {
        const BlockCacheCounts now = CountsOf(SharedBlockCache());
        const uint64_t misses = now.misses - shown.misses, lookups = now.hits - shown.hits + misses;
        if (lookups)
            std::fprintf(stderr,
                         "[block cache %.0f MB: %llu lookups, %llu blocks decoded, %.4f%% hits]\n",
                         double(SharedBlockCache().capacityBytes) / 1048576.0,
                         (unsigned long long)lookups, (unsigned long long)misses,
                         100.0 * double(lookups - misses) / double(lookups));
        shown = now;
    }
    if (!isDependency && !m.pairs) {
        for (auto &n : TableNames(m))
            if (Table *t = set.Find(n)) std::vector<int16_t>().swap(t->value);
        return 0;
    }
    std::string error;
    if (!OpenTableFiles(options.dir, m, set, error)) {
        std::fprintf(stderr, "tavrinn-tbgen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// --verify: the files against the manifests, every position against its successors, and the
// files through the engine's readers.
int Verify(TableSet &set, const Material &m, const Options &options) {
    std::string error;
    if (!FilesMatchManifest(options.dir, FilesOfMaterial(m), error) ||
        !VerifyMaterial(set, m, options, error) || !VerifyTotalMaterial(set, m, options, error)) {
        std::fprintf(stderr, "tavrinn-tbgen: verification of %s failed: %s\n",
                     MaterialName(m).c_str(), error.c_str());
        return 1;
    }
    return 0;
}

int RunLocked(const RunOrder &run, const Options &options, TableSet &set) {
    if (int code = LeaderStep([&] { return WriteBareKings(options); })) return code;
    const uint64_t memory = MachineMemory();
    const Clock::time_point totalStart = Clock::now();
    RunProgress progress;
    BlockCacheCounts cacheShown;
    for (const Material &m : run.order)
        progress.positionsLeft += IndexPositions(m);
    for (size_t k = 0; k < run.order.size(); k++) {
        const Material &m = run.order[k];
        if (IsLeader()) progress.Announce(k + 1, run.order.size(), m);
        const uint64_t positions = IndexPositions(m);
        progress.positionsLeft -= positions;
        const bool isWanted = run.Wanted(m);
        const bool isDependency = run.Dependency(m);
        const bool verify = options.verify && isWanted;
        // Step 1. The leader finds the material complete, or it is made (again when forced).
        const bool complete = !(isWanted && options.force) &&
                              LeaderStep([&] { return int(Complete(options, m, verify, set)); });
        const Clock::time_point made = Clock::now();
        if (complete) {
            if (IsLeader()) {
                // A run ended between the files and the removal of its checkpoints.
                RemoveCheckpoints(CheckpointDirectory(options.dir), MaterialName(m));
                std::printf("%s: complete in %s, skipped\n", MaterialName(m).c_str(),
                            options.dir.c_str());
                std::fflush(stdout);
            } else if (isDependency || m.pairs) {
                FollowerOpens(options, m, set);
            }
        } else if (int code = MakeMaterial(set, m, options, isDependency, memory)) {
            return code;
        }
        // Step 2. The verification, when asked.
        if (verify)
            if (int code = LeaderStep([&] { return Verify(set, m, Lead(options)); }))
                return code;
        // Step 3. The files opened for later tables, or the values let go.
        if (int code = LeaderStep(
                [&] { return OpenOrLetGo(set, m, options, isDependency, cacheShown); }))
            return code;
        // The time of a table made counts its verification too.
        if (!complete) {
            progress.positionsMade += positions;
            progress.secondsMaking += Seconds(made);
        }
    }
    if (IsLeader()) {
        std::printf("done in %.2f s\n", Seconds(totalStart));
        PrintDiskUse(options);
    }
    return 0;
}

} // namespace

int Run(const std::vector<Material> &requested, const Options &options, TableSet &set) {
    // The run's peak is known before anything is made: a run the machines cannot hold is refused
    // before its first table, not after hours of smaller ones. The leader decides for every
    // process from the largest machine's figure.
    if (int code = LeaderStep([&] {
            const uint64_t memory = MachineMemory();
            for (const PlannedMaterial &p : PlanRun(requested, options.dir, options.force, options.threads))
                if (const uint64_t need = PlannedMachineNeed(p, options.threads);
                    memory && need > memory)
                    return RefuseForMemory(p.material, need,
                                           p.memoryNow - MemoryNeeded(p.material), memory);
            return 0;
        }))
        return code;
    // The leader prepares and locks the directory for all processes of an mpirun start.
    int lock = -1;
    const RunOrder run = OrderOfRun(requested);
    if (int code = LeaderStep([&] { return PrepareDirectory(options, run.order, lock); }))
        return code;
    const int code = RunLocked(run, options, set);
    if (IsLeader()) ReleaseLock(lock);
    return code;
}

}  // namespace tbgen
