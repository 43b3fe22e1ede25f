// A run of the generator: the directory locked, dependencies first, memory check, generation,
// files and their manifests, summaries.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "atomic_write.h"
#include "egdb/triple_layout.h"
#include "platform/file_lock.h"
#include "platform/platform.h"
#include "platform/system_info.h"
#include "tbgen/cluster.h"
#include "tbgen/plan.h"
#include "tbgen/retrograde.h"
#include "tbgen/table_files.h"
#include "tbgen/total_values.h"
#include "tbgen/total_verify.h"
#include "tbgen/verify.h"
#include "triple_encode.h"
#include "work_pool.h"

namespace fs = std::filesystem;

namespace tbgen {

namespace {

constexpr int BlockSize = TripleGeneratorBlockSize;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string TriplePath(const std::string &dir, const Material &m, const std::string &name) {
    return dir + "/" + SubdirOf(m) + "/TRIPLE." + name;
}
std::string DistancePath(const std::string &dir, const std::string &name) {
    return dir + "/dtm/" + name + ".dtm";
}

int StateOfValue(int v) {
    return IsWin(v) ? 1 : v == 0 ? 2 : 3;
}

// Allowed states of every index: one state where the file's value matters, more where the
// readers never need it (no position, checks with five or more men resolved by search, a
// capture that already reaches the value). Made a chunk at a time and handed to the encoder.
void AllowedStates(const TableSet &set, const Table &t, int men, int threads,
                   TripleEncoder &encoder) {
    const uint64_t chunk = uint64_t(std::max(1, threads)) * 8 * 65536;
    std::vector<uint8_t> allowed(std::min<uint64_t>(chunk, t.value.size()));
    for (uint64_t first = 0; first < t.value.size(); first += chunk) {
        const uint64_t count = std::min<uint64_t>(chunk, t.value.size() - first);
        ParallelFor(count, threads, [&](uint64_t begin, uint64_t end) {
            for (uint64_t x = first + begin; x < first + end; ++x) {
                int v = t.value[x];
                Board b;
                if (v == Illegal || !DecodeIndex(t, x, b)) {
                    allowed[x - first] = 7;
                    continue;
                }
                if (men >= 5 && InCheck(b, 0)) {
                    allowed[x - first] = 7;
                    continue;
                }
                int own = StateOfValue(v);
                // States are ordered best first for the side to move: 1 win, 2 draw, 3 loss.
                int bestCapture = 4;
                GenMove moves[256];
                int n = WhiteMoves(b, NoSquare, moves);
                for (int i = 0; i < n && bestCapture > own; ++i) {
                    if (!moves[i].capture || moves[i].promotion) continue;
                    Board after;
                    PlayWhite(b, moves[i], after);
                    if (InCheck(after, 0)) continue;
                    int cv;
                    if (!LookupValue(set, after, false, cv)) continue;
                    int pv = -cv;
                    bestCapture = std::min(bestCapture, StateOfValue(pv));
                }
                if (bestCapture <= own) {
                    // Any direct value no better than own: own and the worse states.
                    allowed[x - first] = uint8_t(own == 1 ? 7 : own == 2 ? 6 : 4);
                } else {
                    allowed[x - first] = uint8_t(1 << (own - 1));
                }
            }
        });
        encoder.Add(allowed.data(), size_t(count));
    }
}

struct Counts {
    uint64_t win, draw, loss;
    int longest; // plies of the longest win
};

Counts CountValues(const Table &t) {
    Counts c{0, 0, 0, 0};
    for (int16_t v : t.value) {
        if (v == Illegal) continue;
        if (IsWin(v)) {
            ++c.win;
            c.longest = std::max(c.longest, PliesOf(v));
        } else if (v == 0) {
            ++c.draw;
        } else {
            ++c.loss;
        }
    }
    return c;
}

std::string Human(double x) {
    char buf[32];
    if (x >= 1e9)
        std::snprintf(buf, sizeof buf, "%.2fG", x / 1e9);
    else if (x >= 1e6)
        std::snprintf(buf, sizeof buf, "%.2fM", x / 1e6);
    else if (x >= 1e3)
        std::snprintf(buf, sizeof buf, "%.1fk", x / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.0f", x);
    return buf;
}

bool SaveDistances(const std::string &dir, const Table &t, std::string &error) {
    std::error_code ec;
    fs::create_directories(dir + "/dtm", ec);
    return WriteFileAtomically(DistancePath(dir, t.name), t.value.data(),
                               t.value.size() * sizeof(int16_t), error);
}

// Under mpirun process 0 speaks for the run: it prints, writes the files and holds the lock.
bool First() {
    return cluster::Rank() == 0;
}

// What process 0 does while the other processes of its machine wait (the files, the tables made
// alone, the verification) takes their threads too.
int LeadThreads(const Options &options) {
    return options.threads * cluster::FirstMachineProcesses();
}
Options Lead(const Options &options) {
    Options lead = options;
    lead.threads = LeadThreads(options);
    return lead;
}

// Under mpirun, the tables of fewer index positions than this are made by process 0 alone: the
// collectives of every ply would cost more than sharing saves. TAVRINN_TBGEN_SHARED_FROM=N sets
// another bound (0: every table is shared).
uint64_t SharedFrom() {
    static const uint64_t from = [] {
        const char *text = std::getenv("TAVRINN_TBGEN_SHARED_FROM");
        char *end = nullptr;
        const unsigned long long n = text ? std::strtoull(text, &end, 10) : 0;
        return text && *text && !*end ? uint64_t(n) : DefaultSharedFrom;
    }();
    return from;
}

// Process 0's verdict (an exit code) becomes every process's.
int Agree(int code) {
    if (cluster::Size() == 1) return code;
    std::vector<uint8_t> bytes(1, uint8_t(code));
    std::string error;
    if (!cluster::BroadcastFromFirst(bytes, error)) cluster::Abort(error, 1);
    return bytes[0];
}

// The refusal of a material the machine cannot hold, with what would fit: the index positions
// this machine holds beside the smaller tables in memory.
int RefuseForMemory(const Material &m, uint64_t need, uint64_t resident, uint64_t memory) {
    const uint64_t room =
        memory > resident + WriterBufferBytes ? memory - resident - WriterBufferBytes : 0;
    if (First())
        std::fprintf(stderr,
                     "tavrinn-tbgen: %s needs %.1f MB, more than this machine's %.1f MB; not "
                     "started (it holds "
                     "tables of up to %s index positions beside %.1f MB of smaller tables)\n",
                     MaterialName(m).c_str(), double(need) / 1048576.0, double(memory) / 1048576.0,
                     Human(double(room) / (2 + 1.0 / 128)).c_str(), double(resident) / 1048576.0);
    return 3;
}

uint64_t MachineMemory() {
    uint64_t memory = PhysicalMemoryBytes();
    // A smaller limit on request, for tests of the refusal.
    if (const char *limit = std::getenv("TAVRINN_TBGEN_MEMORY_LIMIT"))
        memory = std::strtoull(limit, nullptr, 10);
    return memory;
}

} // namespace

bool LoadDistances(const std::string &dir, const std::string &name, TableSet &set, bool whole) {
    Table *t = set.Add(name);
    std::string path = DistancePath(dir, name);
    if (!whole && !HeldWholeWhenLoaded(*t)) {
        std::string error;
        return ReadThroughCache(*t, path, error);
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<int16_t> values(t->shape.positions);
    bool ok = std::fread(values.data(), sizeof(int16_t), values.size(), f) == values.size() &&
              std::fgetc(f) == EOF;
    std::fclose(f);
    if (ok) {
        t->value.swap(values);
        CloseDistanceFile(t->file);
    }
    return ok;
}

namespace {

// The materials of a run in the order they are made (every successor first), which of them
// were asked for, and which a later one needs.
struct Plan {
    std::vector<Material> order;
    std::set<std::string> wanted, dependencies;
};

Plan MakePlan(const std::vector<Material> &requested) {
    Plan plan;
    for (const Material &m : requested)
        plan.wanted.insert(MaterialKey(m));
    plan.order = RunOrder(requested);
    for (const Material &m : plan.order)
        for (const Material &s : Successors(m))
            plan.dependencies.insert(MaterialKey(s));
    return plan;
}

// Creates the directories, takes the directory's lock and clears what interrupted runs left.
int PrepareDirectory(const Options &options, int &lock) {
    for (const char *sub : OutputSubdirs) {
        std::error_code ec;
        const std::string path = *sub ? options.dir + "/" + sub : options.dir;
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
    TripleFile file = EncodeTriple(allDraws, BlockSize);
    if (!WriteFileAtomically(files[0].Path(options.dir), file.bytes.data(), file.bytes.size(),
                             error) ||
        !RecordFiles(options.dir, "KvK", files, error)) {
        std::fprintf(stderr, "tavrinn-tbgen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// Distance files stay beside the tables where later runs need them (the five-man ones, large,
// only when a table of this run needs them).
bool KeepsDistances(const Material &m, bool isDependency) {
    return MenOf(m) <= 4 || m.pairs || isDependency;
}

// A material is complete when every file a run writes for it matches the manifests, and its
// distances load where they are needed (whole for a verification).
bool Complete(const Options &options, const Material &m, bool isDependency, bool needDistances,
              bool whole, TableSet &set) {
    std::string why;
    if (!FilesMatchManifest(
            options.dir, FilesOfMaterial(m, needDistances || KeepsDistances(m, isDependency)), why))
        return false;
    bool loaded = true;
    if (needDistances)
        for (auto &n : TableNames(m))
            loaded &= LoadDistances(options.dir, n, set, whole);
    return loaded;
}

// After a material's files are written (and verified): a table later ones read as a smaller
// table, too large to hold whole, is read back through its distance file from then on. With
// TBGEN_TIMING, the cache's lookups since the last material.
int KeepOrReadBack(TableSet &set, const Material &m, const Options &options, bool isDependency,
                   DistanceCacheCounts &shown) {
    if (std::getenv("TBGEN_TIMING")) {
        const DistanceCacheCounts now = CountsOf(SharedDistanceCache());
        const uint64_t misses = now.misses - shown.misses, lookups = now.hits - shown.hits + misses;
        if (lookups)
            std::fprintf(stderr,
                         "[distance cache %.0f MB: %llu lookups, %llu blocks read, %.4f%% hits]\n",
                         double(SharedDistanceCache().capacityBytes) / 1048576.0,
                         (unsigned long long)lookups, (unsigned long long)misses,
                         100.0 * double(lookups - misses) / double(lookups));
        shown = now;
    }
    if (!isDependency && !m.pairs) {
        // No later table reads it: its values go (the Z tables, small, stay where the readers'
        // order of blocked-pair candidates may look a position up in them).
        for (auto &n : TableNames(m))
            if (Table *t = set.Find(n)) std::vector<int16_t>().swap(t->value);
        return 0;
    }
    if (!isDependency || !KeepsDistances(m, isDependency)) return 0;
    for (auto &n : TableNames(m)) {
        Table *t = set.Find(n);
        std::string error;
        if (!t || t->value.empty() || HeldWholeWhenLoaded(*t)) continue;
        if (!ReadThroughCache(*t, DistancePath(options.dir, n), error)) {
            std::fprintf(stderr, "tavrinn-tbgen: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}

// Generates the material and writes its files, then lists them in the manifests.
// Process 0's part after the generation: the files, their manifests and the summary lines.
int WriteMaterial(TableSet &set, const Material &m, const Options &options, bool isDependency,
                  const GenerationResult &result, std::chrono::steady_clock::time_point start,
                  uint64_t cpuMs) {
    const std::string name = MaterialName(m);
    const std::vector<std::string> names = TableNames(m);
    double genSeconds = Seconds(start);
    double genCpuSeconds = double(cpuMs) / 1000.0;

    // Old entries go first: a run stopped while the files are rewritten leaves them unlisted,
    // so that the next run makes them again.
    const bool keepDistances = KeepsDistances(m, isDependency);
    const std::vector<OutputFile> files = FilesOfMaterial(m, keepDistances);
    std::string error;
    bool ok = ForgetFiles(options.dir, FilesOfMaterial(m, true), error);
    uint64_t fileBytes = 0, indexPositions = 0, tripleIndexPositions = 0, totalBytes = 0,
             totalPositions = 0;
    const int men = MenOf(m);
    for (size_t i = 0; ok && i < names.size(); i++) {
        Table *t = set.Find(names[i]);
        if (HasTripleFile(names[i])) {
            TripleEncoder encoder(BlockSize);
            AllowedStates(set, *t, men, options.threads, encoder);
            TripleFile file = encoder.Finish();
            ok = WriteFileAtomically(TriplePath(options.dir, m, names[i]), file.bytes.data(),
                                     file.bytes.size(), error);
            fileBytes += file.bytes.size();
            tripleIndexPositions += t->value.size();
        }
        ok = ok && (!keepDistances || SaveDistances(options.dir, *t, error));
        indexPositions += t->value.size();
        // The TotalBase files beside the TRIPLE file: value bytes by the TotalBase index.
        TotalWriteStats total;
        ok = ok && WriteTotalTable(
                       options.dir + "/" + SubdirOf(m), names[i].c_str(),
                       [&](const Signature &sig) { return TotalValueOf(set, sig); },
                       options.threads, total, error);
        totalBytes += total.dataBytes + total.indexBytes;
        totalPositions += total.positions;
    }
    // A smaller table that could not be read gives no files.
    ok = ok && !CacheReadError(SharedDistanceCache(), error);
    ok = ok && RecordFiles(options.dir, name, files, error);
    if (!ok) {
        // This run holds the directory: the files of the material are its own.
        std::fprintf(stderr, "tavrinn-tbgen: %s: %s\n", name.c_str(), error.c_str());
        for (const OutputFile &f : files)
            std::remove(f.Path(options.dir).c_str());
        return 1;
    }
    double seconds = Seconds(start);
    for (auto &n : names) {
        Counts c = CountValues(*set.Find(n));
        std::printf("  %-5s to move: %llu won, %llu drawn, %llu lost; longest mate %d moves\n",
                    n.c_str(), (unsigned long long)c.win, (unsigned long long)c.draw,
                    (unsigned long long)c.loss, (c.longest + 1) / 2);
    }
    // Per thread: over the processor time, which a shared machine does not inflate.
    // Tables too large for a TripleBase file have none to measure.
    char triple[64] = "no TripleBase file";
    if (tripleIndexPositions)
        std::snprintf(triple, sizeof triple, "%.3f bits per position",
                      8.0 * double(fileBytes) / double(tripleIndexPositions));
    std::printf(
        "  %s: %llu positions in %.2f s (generation %.2f s), %s positions/s, %s per thread, "
        "%s, TotalBase %.3f bits per position\n",
        name.c_str(), (unsigned long long)result.positions, seconds, genSeconds,
        Human(double(indexPositions) / std::max(genSeconds, 1e-6)).c_str(),
        Human(double(indexPositions) / std::max(genCpuSeconds, 1e-6)).c_str(), triple,
        8.0 * double(totalBytes) / double(std::max<uint64_t>(totalPositions, 1)));
    std::fflush(stdout);
    return 0;
}

int MakeMaterial(TableSet &set, const Material &m, const Options &options, bool isDependency,
                 uint64_t memory) {
    const std::string name = MaterialName(m);
    const std::vector<std::string> names = TableNames(m);
    // The tables held whole, and the block cache as far as the tables read through it fill it.
    uint64_t resident = 0, cached = 0;
    for (Table *t : set.tables) {
        resident += t->value.size() * sizeof(int16_t);
        if (t->file) cached += t->file->entries * sizeof(int16_t);
    }
    resident += std::min(cached, DistanceCacheBytes());
    uint64_t need = MemoryNeeded(m) + resident;
    const bool shared = cluster::Size() > 1 && IndexPositions(m) >= SharedFrom();
    if (First()) {
        std::printf("%s: %s positions, memory needed %.1f MB", name.c_str(),
                    Human(double(IndexPositions(m))).c_str(), double(need) / 1048576.0);
        if (shared)
            std::printf(" (process 0; the other %d processes about %.1f MB each while generating)",
                        cluster::Size() - 1,
                        double(MemoryNeeded(m) / uint64_t(cluster::Size())) / 1048576.0);
        else if (cluster::Size() > 1)
            std::printf(" (made by process 0 alone with %d threads)", LeadThreads(options));
        std::printf("\n");
        std::fflush(stdout);
    }
    // Process 0 holds the whole table at the end: its figure decides for every process.
    if (int code = Agree(
            First() && memory && need > memory ? RefuseForMemory(m, need, resident, memory) : 0))
        return code;
    for (auto &n : names)
        set.Add(n);

    auto start = std::chrono::steady_clock::now();
    const uint64_t cpuStart = ProcessCpuMs();
    double lastShown = -1;
    ProgressFn progress = [&](double fraction, const char *phase) {
        if (!(options.terminal || options.progressLines) || !First()) return;
        double elapsed = Seconds(start);
        if (elapsed - lastShown < (options.terminal ? 0.25 : 30)) return;
        lastShown = elapsed;
        double left = fraction > 0.02 ? elapsed * (1 - fraction) / fraction : 0;
        std::printf(options.terminal ? "\r%s: %3.0f%% %s, %s positions/s, %.0f s left   "
                                     : "%s: %3.0f%% %s, %s positions/s, %.0f s left\n",
                    name.c_str(), 100 * fraction, phase,
                    Human(double(IndexPositions(m)) * fraction / std::max(elapsed, 1e-3)).c_str(),
                    left);
        std::fflush(stdout);
    };
    // A table made by process 0 alone: the others wait for its files.
    GenerationResult result{true, "", 0};
    if (shared || First())
        result = GenerateMaterial(set, m, shared ? options.threads : LeadThreads(options), shared,
                                  progress);
    if (options.terminal && First()) std::printf("\r%*s\r", 79, "");
    if (!result.ok) {
        // The other processes wait for process 0's files: its failure ends them all.
        if (cluster::Size() > 1) cluster::Abort(name + ": " + result.error, 1);
        std::fprintf(stderr, "tavrinn-tbgen: %s: %s\n", name.c_str(), result.error.c_str());
        return 1;
    }
    // The processor time of the generation, over every process.
    uint64_t cpuMs = ProcessCpuMs() - cpuStart;
    if (shared) cpuMs = cluster::SumAll(cpuMs);
    if (!First()) {
        // Process 0 writes the files; the others read back the distances a later table needs.
        if (int code = Agree(0)) return code;
        if (isDependency)
            for (auto &n : names)
                if (!LoadDistances(options.dir, n, set))
                    cluster::Abort(
                        "cannot read the distances of " + n + " in " + options.dir + "/dtm", 1);
        return 0;
    }
    return Agree(WriteMaterial(set, m, Lead(options), isDependency, result, start, cpuMs));
}

// --verify: the files against the manifests, every position against its successors, and the
// files through the engine's readers.
int Verify(TableSet &set, const Material &m, const Options &options, bool isDependency) {
    std::string error;
    if (!FilesMatchManifest(options.dir, FilesOfMaterial(m, KeepsDistances(m, isDependency)),
                            error) ||
        !VerifyMaterial(set, m, options, error) || !VerifyTotalMaterial(set, m, options, error)) {
        std::fprintf(stderr, "tavrinn-tbgen: verification of %s failed: %s\n",
                     MaterialName(m).c_str(), error.c_str());
        return 1;
    }
    return 0;
}

// "12 s" or "3.5 min" or "2.1 h".
std::string Duration(double seconds) {
    char buf[32];
    if (seconds < 90)
        std::snprintf(buf, sizeof buf, "%.0f s", seconds);
    else if (seconds < 5400)
        std::snprintf(buf, sizeof buf, "%.1f min", seconds / 60);
    else
        std::snprintf(buf, sizeof buf, "%.1f h", seconds / 3600);
    return buf;
}

// Before each table: its place in the run, the time so far and, once a table has been made, the
// time the rest should take at the speed seen so far (tables found complete cost nothing).
struct RunProgress {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    uint64_t positionsLeft = 0;
    uint64_t positionsMade = 0;
    double secondsMaking = 0;

    void Announce(size_t k, size_t n, const Material &m) const {
        const double elapsed = Seconds(start);
        std::string rest = "estimate after the first table made";
        if (positionsMade > 0)
            rest = "about " +
                   Duration(secondsMaking * double(positionsLeft) / double(positionsMade)) +
                   " left";
        std::printf("table %zu of %zu: %s (%s elapsed, %s)\n", k, n, MaterialName(m).c_str(),
                    Duration(elapsed).c_str(), rest.c_str());
        std::fflush(stdout);
    }
};

// The closing summary: files and disk use of every directory of the output.
void PrintDiskUse(const Options &options) {
    std::printf("files in %s:\n", options.dir.c_str());
    uint64_t allBytes = 0;
    for (const char *sub : OutputSubdirs) {
        const std::string path = *sub ? options.dir + "/" + sub : options.dir;
        std::error_code ec;
        uint64_t files = 0, bytes = 0;
        for (const auto &entry : fs::directory_iterator(path, ec)) {
            std::error_code sizeError;
            if (!entry.is_regular_file(sizeError)) continue;
            const uint64_t size = entry.file_size(sizeError);
            if (sizeError) continue;
            files++;
            bytes += size;
        }
        if (ec || files == 0) continue;
        allBytes += bytes;
        std::printf("  %-6s %5llu file%s, %s\n", *sub ? sub : ".", (unsigned long long)files,
                    files == 1 ? "" : "s", (Human(double(bytes)) + "B").c_str());
    }
    std::printf("  total  %sB\n", Human(double(allBytes)).c_str());
    std::fflush(stdout);
}

int RunLocked(const std::vector<Material> &requested, const Options &options, TableSet &set) {
    const Plan plan = MakePlan(requested);
    if (int code = Agree(First() ? WriteBareKings(options) : 0)) return code;
    const uint64_t memory = MachineMemory();
    auto totalStart = std::chrono::steady_clock::now();
    RunProgress progress;
    DistanceCacheCounts cacheShown;
    for (const Material &m : plan.order)
        progress.positionsLeft += IndexPositions(m);
    for (size_t k = 0; k < plan.order.size(); k++) {
        const Material &m = plan.order[k];
        if (First()) progress.Announce(k + 1, plan.order.size(), m);
        const uint64_t positions = IndexPositions(m);
        progress.positionsLeft -= positions;
        const bool isWanted = plan.wanted.count(MaterialKey(m)) > 0;
        const bool isDependency = plan.dependencies.count(MaterialKey(m)) > 0;
        // The distances are read only where a later table or the verification needs them.
        const bool needDistances = isDependency || (options.verify && isWanted);
        // Process 0 finds the material complete or not; the others then read the distances
        // later tables need.
        if (!(isWanted && options.force) &&
            Agree(First() ? Complete(options, m, isDependency, needDistances,
                                     options.verify && isWanted, set)
                          : 0)) {
            if (First()) {
                std::printf("%s: complete in %s, skipped\n", MaterialName(m).c_str(),
                            options.dir.c_str());
                std::fflush(stdout);
            } else if (isDependency) {
                for (auto &n : TableNames(m))
                    if (!LoadDistances(options.dir, n, set))
                        cluster::Abort(
                            "cannot read the distances of " + n + " in " + options.dir + "/dtm", 1);
            }
            if (options.verify && isWanted)
                if (int code = Agree(First() ? Verify(set, m, Lead(options), isDependency) : 0))
                    return code;
            if (int code =
                    Agree(First() ? KeepOrReadBack(set, m, options, isDependency, cacheShown) : 0))
                return code;
            continue;
        }
        // The time of a table made counts its verification too.
        const auto made = std::chrono::steady_clock::now();
        if (int code = MakeMaterial(set, m, options, isDependency, memory)) return code;
        if (options.verify && isWanted)
            if (int code = Agree(First() ? Verify(set, m, Lead(options), isDependency) : 0))
                return code;
        if (int code =
                Agree(First() ? KeepOrReadBack(set, m, options, isDependency, cacheShown) : 0))
            return code;
        progress.positionsMade += positions;
        progress.secondsMaking += Seconds(made);
    }
    if (First()) {
        std::printf("done in %.2f s\n", Seconds(totalStart));
        PrintDiskUse(options);
    }
    return 0;
}

} // namespace

int Run(const std::vector<Material> &requested, const Options &options, TableSet &set) {
    // The run's peak is known before anything is made: a run the machine cannot hold is refused
    // before its first table, not after hours of smaller ones. Process 0, which holds each whole
    // table at the end, decides for every process.
    int refused = 0;
    if (First()) {
        const uint64_t memory = MachineMemory();
        for (const PlannedMaterial &p : PlanRun(requested, options.dir, options.force))
            if (memory && p.memoryNow > memory) {
                refused = RefuseForMemory(p.material, p.memoryNow,
                                          p.memoryNow - MemoryNeeded(p.material), memory);
                break;
            }
    }
    if (int code = Agree(refused)) return code;
    // Process 0 prepares and locks the directory for all processes of an mpirun start.
    int lock = -1;
    if (int code = Agree(First() ? PrepareDirectory(options, lock) : 0)) return code;
    const int code = RunLocked(requested, options, set);
    if (First()) ReleaseLock(lock);
    return code;
}

} // namespace tbgen
