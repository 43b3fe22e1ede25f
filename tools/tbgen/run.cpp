// A run of the generator: dependencies first, memory check, generation, files, summaries.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "egdb/triple_layout.h"
#include "platform/platform.h"
#include "platform/system_info.h"
#include "tbgen/retrograde.h"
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

void Order(const Material &m, std::set<std::string> &seen, std::vector<Material> &out) {
    if (!seen.insert(MaterialKey(m)).second) return;
    for (const Material &s : Successors(m)) Order(s, seen, out);
    out.push_back(m);
}

std::string TriplePath(const std::string &dir, const Material &m, const std::string &name) {
    return dir + "/" + SubdirOf(m) + "/TRIPLE." + name;
}
std::string DistancePath(const std::string &dir, const std::string &name) {
    return dir + "/dtm/" + name + ".dtm";
}

// Writes bytes to a temporary name beside the path and renames it when complete.
bool WriteAtomically(const std::string &path, const void *bytes, size_t size, std::string &error) {
    std::string temp = fs::path(path).parent_path().string() + "/tmp." + fs::path(path).filename().string();
    FILE *f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        error = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes, 1, size, f) == size;
    int savedErrno = errno;
    if (std::fflush(f) != 0) ok = false, savedErrno = errno;
    if (std::fclose(f) != 0) ok = false, savedErrno = errno;
    if (!ok) {
        std::remove(temp.c_str());
        error = "cannot write " + path + ": " + std::strerror(savedErrno);
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temp + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

int StateOfValue(int v) { return IsWin(v) ? 1 : v == 0 ? 2 : 3; }

// Allowed states of every index: one state where the file's value matters, more where the
// readers never need it (no position, checks with five or more men resolved by search, a
// capture that already reaches the value).
std::vector<uint8_t> AllowedStates(const TableSet &set, const Table &t, int men, int threads) {
    std::vector<uint8_t> allowed(t.value.size());
    ParallelFor(t.value.size(), threads, [&](uint64_t begin, uint64_t end) {
        for (uint64_t x = begin; x < end; ++x) {
            int v = t.value[x];
            Board b;
            if (v == Illegal || !DecodeIndex(t, x, b)) {
                allowed[x] = 7;
                continue;
            }
            if (men >= 5 && InCheck(b, 0)) {
                allowed[x] = 7;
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
                allowed[x] = uint8_t(own == 1 ? 7 : own == 2 ? 6 : 4);
            } else {
                allowed[x] = uint8_t(1 << (own - 1));
            }
        }
    });
    return allowed;
}

struct Counts {
    uint64_t win, draw, loss;
    int longest;  // plies of the longest win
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
    if (x >= 1e9) std::snprintf(buf, sizeof buf, "%.2fG", x / 1e9);
    else if (x >= 1e6) std::snprintf(buf, sizeof buf, "%.2fM", x / 1e6);
    else if (x >= 1e3) std::snprintf(buf, sizeof buf, "%.1fk", x / 1e3);
    else std::snprintf(buf, sizeof buf, "%.0f", x);
    return buf;
}

bool SaveDistances(const std::string &dir, const Table &t, std::string &error) {
    std::error_code ec;
    fs::create_directories(dir + "/dtm", ec);
    return WriteAtomically(DistancePath(dir, t.name), t.value.data(), t.value.size() * sizeof(int16_t), error);
}

}  // namespace

bool LoadDistances(const std::string &dir, const std::string &name, TableSet &set) {
    Table *t = set.Add(name);
    std::string path = DistancePath(dir, name);
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<int16_t> values(t->shape.positions);
    bool ok = std::fread(values.data(), sizeof(int16_t), values.size(), f) == values.size() &&
              std::fgetc(f) == EOF;
    std::fclose(f);
    if (ok) t->value.swap(values);
    return ok;
}

int Run(const std::vector<Material> &requested, const Options &options, TableSet &set) {
    std::set<std::string> wanted;
    for (const Material &m : requested) wanted.insert(MaterialKey(m));
    std::set<std::string> seen;
    std::vector<Material> order;
    for (const Material &m : requested) Order(m, seen, order);
    std::set<std::string> dependencies;
    for (const Material &m : order)
        for (const Material &s : Successors(m)) dependencies.insert(MaterialKey(s));

    for (const char *sub : {"", "/2", "/3", "/4", "/5", "/Z", "/dtm"}) {
        std::error_code ec;
        fs::create_directories(options.dir + sub, ec);
        if (ec) {
            std::fprintf(stderr, "tavrinn-tbgen: cannot create directory %s%s: %s\n", options.dir.c_str(), sub,
                         ec.message().c_str());
            return 2;
        }
    }
    {
        // The directory must take files.
        std::string error;
        std::string probe = options.dir + "/dtm/write-test";
        char byte = 0;
        if (!WriteAtomically(probe, &byte, 1, error)) {
            std::fprintf(stderr, "tavrinn-tbgen: directory %s is not writable: %s\n", options.dir.c_str(), error.c_str());
            return 2;
        }
        std::remove(probe.c_str());
    }

    {
        // The bare kings: a single-value draw that captures down to two kings look up.
        std::string path = options.dir + "/2/TRIPLE.K", error;
        if (!fs::exists(path)) {
            std::vector<uint8_t> allDraws(PawnlessKingPairs, 2);
            TripleFile file = EncodeTriple(allDraws, BlockSize);
            if (!WriteAtomically(path, file.bytes.data(), file.bytes.size(), error)) {
                std::fprintf(stderr, "tavrinn-tbgen: %s\n", error.c_str());
                return 1;
            }
        }
    }
    uint64_t memory = PhysicalMemoryBytes();
    // A smaller limit on request, for tests of the refusal.
    if (const char *limit = std::getenv("TAVRINN_TBGEN_MEMORY_LIMIT")) memory = std::strtoull(limit, nullptr, 10);
    auto totalStart = std::chrono::steady_clock::now();
    for (const Material &m : order) {
        std::string name = MaterialName(m);
        std::vector<std::string> names = TableNames(m);
        bool isWanted = wanted.count(MaterialKey(m)) > 0;
        bool filesPresent = true;
        for (auto &n : names) filesPresent &= fs::exists(TriplePath(options.dir, m, n));
        const bool isDependency = dependencies.count(MaterialKey(m)) > 0;
        if (filesPresent && !(isWanted && options.force)) {
            // The distances are read only where a later table or the verification needs them.
            bool loaded = true;
            if (isDependency || (options.verify && isWanted))
                for (auto &n : names) loaded &= LoadDistances(options.dir, n, set);
            if (loaded) {
                std::printf("%s: complete in %s, skipped\n", name.c_str(), options.dir.c_str());
                std::fflush(stdout);
                if (options.verify && isWanted) {
                    std::string error;
                    if (!VerifyMaterial(set, m, options, error) || !VerifyTotalMaterial(set, m, options, error)) {
                        std::fprintf(stderr, "tavrinn-tbgen: verification of %s failed: %s\n", name.c_str(), error.c_str());
                        return 1;
                    }
                }
                continue;
            }
        }

        uint64_t resident = 0;
        for (Table *t : set.tables) resident += t->value.size() * sizeof(int16_t);
        uint64_t need = MemoryNeeded(m) + resident;
        std::printf("%s: %s positions, memory needed %.1f MB\n", name.c_str(),
                    Human(double(IndexPositions(m))).c_str(), double(need) / 1048576.0);
        std::fflush(stdout);
        if (memory && need > memory) {
            std::fprintf(stderr, "tavrinn-tbgen: %s needs %.1f MB, more than this machine's %.1f MB; not started\n",
                         name.c_str(), double(need) / 1048576.0, double(memory) / 1048576.0);
            return 3;
        }
        for (auto &n : names) set.Add(n);

        auto start = std::chrono::steady_clock::now();
        const uint64_t cpuStart = ProcessCpuMs();
        double lastShown = -1;
        ProgressFn progress = [&](double fraction, const char *phase) {
            if (!options.terminal) return;
            double elapsed = Seconds(start);
            if (elapsed - lastShown < 0.25) return;
            lastShown = elapsed;
            double left = fraction > 0.02 ? elapsed * (1 - fraction) / fraction : 0;
            std::printf("\r%s: %3.0f%% %s, %s positions/s, %.0f s left   ", name.c_str(), 100 * fraction, phase,
                        Human(double(IndexPositions(m)) * fraction / std::max(elapsed, 1e-3)).c_str(), left);
            std::fflush(stdout);
        };
        GenerationResult result = GenerateMaterial(set, m, options.threads, progress);
        if (options.terminal) std::printf("\r%*s\r", 79, "");
        if (!result.ok) {
            std::fprintf(stderr, "tavrinn-tbgen: %s: %s\n", name.c_str(), result.error.c_str());
            return 1;
        }
        double genSeconds = Seconds(start);
        double genCpuSeconds = double(ProcessCpuMs() - cpuStart) / 1000.0;

        uint64_t fileBytes = 0, indexPositions = 0, totalBytes = 0, totalPositions = 0;
        int men = MenOf(m);
        for (auto &n : names) {
            Table *t = set.Find(n);
            TripleFile file = EncodeTriple(AllowedStates(set, *t, men, options.threads), BlockSize);
            std::string error;
            // Distances stay beside the files for later runs where other tables need them (the
            // five-man ones, large, only when this run needed them).
            bool keepDistances = men <= 4 || m.pairs || isDependency;
            if (!WriteAtomically(TriplePath(options.dir, m, n), file.bytes.data(), file.bytes.size(), error) ||
                (keepDistances && !SaveDistances(options.dir, *t, error))) {
                std::fprintf(stderr, "tavrinn-tbgen: %s: %s\n", name.c_str(), error.c_str());
                std::remove(TriplePath(options.dir, m, n).c_str());
                return 1;
            }
            fileBytes += file.bytes.size();
            indexPositions += t->value.size();
            // The TotalBase files beside the TRIPLE file: value bytes by the TotalBase index.
            TotalWriteStats total;
            if (!WriteTotalTable(options.dir + "/" + SubdirOf(m), n.c_str(), [&](const Signature &sig) {
                    return TotalValueOf(set, sig);
                }, options.threads, total, error)) {
                std::fprintf(stderr, "tavrinn-tbgen: %s: %s\n", name.c_str(), error.c_str());
                std::remove(TriplePath(options.dir, m, n).c_str());
                return 1;
            }
            totalBytes += total.dataBytes + total.indexBytes;
            totalPositions += total.positions;
        }
        double seconds = Seconds(start);
        for (auto &n : names) {
            Counts c = CountValues(*set.Find(n));
            std::printf("  %-5s to move: %llu won, %llu drawn, %llu lost; longest mate %d moves\n", n.c_str(),
                        (unsigned long long)c.win, (unsigned long long)c.draw, (unsigned long long)c.loss,
                        (c.longest + 1) / 2);
        }
        // Per thread: over the processor time, which a shared machine does not inflate.
        std::printf("  %s: %llu positions in %.2f s (generation %.2f s), %s positions/s, %s per thread, "
                    "%.3f bits per position, TotalBase %.3f bits per position\n",
                    name.c_str(), (unsigned long long)result.positions, seconds, genSeconds,
                    Human(double(indexPositions) / std::max(genSeconds, 1e-6)).c_str(),
                    Human(double(indexPositions) / std::max(genCpuSeconds, 1e-6)).c_str(),
                    8.0 * double(fileBytes) / double(indexPositions),
                    8.0 * double(totalBytes) / double(std::max<uint64_t>(totalPositions, 1)));
        std::fflush(stdout);
        if (options.verify && isWanted) {
            std::string error;
            if (!VerifyMaterial(set, m, options, error) || !VerifyTotalMaterial(set, m, options, error)) {
                std::fprintf(stderr, "tavrinn-tbgen: verification of %s failed: %s\n", name.c_str(), error.c_str());
                return 1;
            }
        }
    }
    std::printf("done in %.2f s\n", Seconds(totalStart));
    return 0;
}

}  // namespace tbgen
