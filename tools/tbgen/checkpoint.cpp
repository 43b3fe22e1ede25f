// Checkpoints of a material's generation: the files of each process's share, written at ply
// boundaries and read back by a run that resumes.
#include "tbgen/checkpoint.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

#include "atomic_write.h"
#include "egdb/manifest.h"
#include "platform/directory.h"
#include "tbgen/cluster.h"

namespace fs = std::filesystem;

namespace tbgen {

namespace {

constexpr const char *FirstLine = "tavrinn-tbgen checkpoint 1";
constexpr size_t MaxHeaderBytes = 4096;
constexpr size_t ChunkBytes = size_t(1) << 22;

// Every array of a table's share, in the order of the files. A new per-slot array of the store
// is one more line here.
template <class Visit> void EachArray(const ShareOfTable &t, Visit &&visit) {
    visit(t.store->value);
    visit(t.store->epKeys);
    visit(t.store->epValue);
    visit(t.store->captures);
    visit(*t.lowestPly);
}

template <class Visit> void EachArray(const Share &share, Visit &&visit) {
    for (const ShareOfTable &t : share.tables)
        EachArray(t, visit);
}

void EmptyArrays(Share &share) {
    EachArray(share, [](auto &v) { std::remove_reference_t<decltype(v)>().swap(v); });
}

// The binary that runs: a checkpoint of another build is not used, its values may differ.
const std::string &BinaryHash() {
    static const std::string hash = [] {
        long long size;
        const char *why;
        std::FILE *f = OpenRegularFile("/proc/self/exe", size, why);
        if (!f) return std::string("unreadable");
        std::vector<uint8_t> buffer(1 << 20);
        Hash128 h;
        const bool read = HashStream(f, uint64_t(size), buffer.data(), buffer.size(), h);
        std::fclose(f);
        return read ? HashText(h) : std::string("unreadable");
    }();
    return hash;
}

// The payload's size and checksum, from the arrays as they are.
void PayloadOf(const Share &share, uint64_t &bytes, Hash128 &hash) {
    StreamHash h;
    HashStart(h);
    bytes = 0;
    EachArray(share, [&](auto &v) {
        const uint64_t count = v.size();
        HashAdd(h, &count, sizeof count);
        HashAdd(h, v.data(), v.size() * sizeof(v[0]));
        bytes += sizeof count + v.size() * sizeof(v[0]);
    });
    hash = HashEnd(h);
}

// The header's lines that name the run: the material, the binary, the processes and the deal.
std::string RunLines(const std::string &material, const Distribution &dist, const Share &share) {
    std::string text = "material " + material + "\nbinary " + BinaryHash() + "\nprocesses " +
                       std::to_string(dist.size) + "\nrank " + std::to_string(dist.rank) + "\n";
    for (const ShareOfTable &t : share.tables)
        text += "table " + std::to_string(t.store->positions) + " " + std::to_string(t.store->own) +
                "\n";
    return text;
}

struct Header {
    std::string run; // the lines of RunLines
    int ply = -1, longest = -1;
    uint64_t payload = 0;
    std::string hash;
    uint64_t bytes = 0; // of the header itself
};

// Value of a line "KEY VALUE", or false.
bool Field(const std::string &line, const char *key, std::string &value) {
    const size_t n = std::strlen(key);
    if (line.compare(0, n, key) != 0 || line.size() <= n || line[n] != ' ') return false;
    value = line.substr(n + 1);
    return true;
}

bool Number(const std::string &text, uint64_t &value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 19)
        return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

// Reads the header of an open file; false with the reason.
bool ReadHeader(std::FILE *f, Header &h, std::string &why) {
    char line[512];
    bool first = true;
    for (;;) {
        if (!std::fgets(line, sizeof line, f)) {
            why = "damaged (its header is cut short)";
            return false;
        }
        h.bytes += std::strlen(line);
        std::string text(line);
        if (text.empty() || text.back() != '\n' || h.bytes > MaxHeaderBytes) {
            why = "damaged (its header is cut short)";
            return false;
        }
        text.pop_back();
        if (first) {
            if (text != FirstLine) {
                why = "not a checkpoint of this generator";
                return false;
            }
            first = false;
            continue;
        }
        if (text.empty()) break;
        std::string value;
        uint64_t n;
        if (Field(text, "ply", value) && Number(value, n)) {
            h.ply = int(n);
        } else if (Field(text, "longest", value) && Number(value, n)) {
            h.longest = int(n);
        } else if (Field(text, "payload", value)) {
            const size_t space = value.find(' ');
            if (space == std::string::npos || !Number(value.substr(0, space), h.payload)) {
                why = "damaged (a bad payload line)";
                return false;
            }
            h.hash = value.substr(space + 1);
        } else {
            h.run += text + "\n";
        }
    }
    if (h.ply < 0 || h.longest < 0 || h.hash.empty()) {
        why = "damaged (its header lacks a line)";
        return false;
    }
    return true;
}

// Where a header differs from this run.
std::string Mismatch(const std::string &theirs, const std::string &ours) {
    auto line = [](const std::string &text, const char *key) {
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            std::string value;
            if (Field(text.substr(at, end - at), key, value)) return value;
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return std::string("none");
    };
    if (line(theirs, "material") != line(ours, "material"))
        return "a checkpoint of " + line(theirs, "material");
    if (line(theirs, "binary") != line(ours, "binary"))
        return "written by another build of tavrinn-tbgen";
    if (line(theirs, "processes") != line(ours, "processes") ||
        line(theirs, "rank") != line(ours, "rank"))
        return "written by process " + line(theirs, "rank") + " of " + line(theirs, "processes");
    return "of another deal of the tables";
}

// Opens a file of this run's share and checks its header; false with the reason.
std::FILE *OpenShare(const std::string &path, const std::string &material, const Distribution &dist,
                     const Share &share, int ply, Header &h, std::string &why) {
    long long size;
    const char *reason;
    std::FILE *f = OpenRegularFile(path.c_str(), size, reason);
    if (!f) {
        why = std::string("cannot be read (") + reason + ")";
        return nullptr;
    }
    if (!ReadHeader(f, h, why)) {
    } else if (BinaryHash() == "unreadable") {
        why = "not usable: this program's binary cannot be read to compare";
    } else if (h.run != RunLines(material, dist, share)) {
        why = Mismatch(h.run, RunLines(material, dist, share));
    } else if (h.ply != ply) {
        why = "damaged (its header says ply " + std::to_string(h.ply) + ")";
    } else if (uint64_t(size) != h.bytes + h.payload) {
        why = "damaged (" + std::to_string(size) + " bytes, " +
              std::to_string(h.bytes + h.payload) + " expected)";
    } else {
        return f;
    }
    std::fclose(f);
    return nullptr;
}

// The plies of this share's files with a sound header; the others are named.
std::vector<uint64_t> PliesHeld(const CheckpointPlace &place, const Distribution &dist,
                                const Share &share) {
    std::vector<uint64_t> plies;
    std::vector<DirectoryEntry> entries;
    if (!ListDirectory(place.dir.c_str(), entries)) return plies;
    const std::string prefix = place.material + ".";
    const std::string own =
        prefix + std::to_string(dist.rank) + "-of-" + std::to_string(dist.size) + ".ply";
    for (const DirectoryEntry &e : entries) {
        if (e.name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string path = place.dir + "/" + e.name;
        uint64_t ply;
        if (e.name.compare(0, own.size(), own) != 0 || !Number(e.name.substr(own.size()), ply)) {
            // The files of other processes are theirs to judge; process 0 names the rest.
            const size_t of = e.name.find("-of-", prefix.size());
            const std::string size = of == std::string::npos ? "" : e.name.substr(of + 4);
            if (dist.rank == 0 && size.compare(0, std::to_string(dist.size).size() + 1,
                                               std::to_string(dist.size) + ".") != 0)
                std::fprintf(stderr, "tavrinn-tbgen: %s: not of a run of %d process%s; ignored\n",
                             path.c_str(), dist.size, dist.size == 1 ? "" : "es");
            continue;
        }
        Header h;
        std::string why;
        std::FILE *f = OpenShare(path, place.material, dist, share, int(ply), h, why);
        if (!f) {
            std::fprintf(stderr, "tavrinn-tbgen: %s: %s; ignored\n", path.c_str(), why.c_str());
            continue;
        }
        std::fclose(f);
        plies.push_back(ply);
    }
    return plies;
}

// The highest ply every process holds, or -1.
int CommonPly(const Distribution &dist, const std::vector<uint64_t> &own) {
    std::set<uint64_t> common(own.begin(), own.end());
    if (dist.shared) {
        std::vector<std::vector<uint64_t>> out(size_t(dist.size), own), in;
        std::string error;
        if (!cluster::Exchange(out, in, error)) cluster::Abort(error, 1);
        for (const auto &theirs : in) {
            std::set<uint64_t> both;
            for (uint64_t p : theirs)
                if (common.count(p)) both.insert(p);
            common.swap(both);
        }
    }
    return common.empty() ? -1 : int(*common.rbegin());
}

bool AnyProcess(const Distribution &dist, bool value) {
    return dist.shared ? cluster::AnyAll(value) : value;
}

// Removes the files of this process's share other than the one of the ply.
void RemoveOlder(const CheckpointPlace &place, const Distribution &dist, int ply) {
    std::vector<DirectoryEntry> entries;
    if (!ListDirectory(place.dir.c_str(), entries)) return;
    const std::string own = place.material + "." + std::to_string(dist.rank) + "-of-" +
                            std::to_string(dist.size) + ".ply";
    const std::string keep = own + std::to_string(ply);
    for (const DirectoryEntry &e : entries)
        if (e.name.compare(0, own.size(), own) == 0 && e.name != keep)
            std::remove((place.dir + "/" + e.name).c_str());
}

// With TBGEN_TIMING, the time a save or a load took.
void ShowCost(const char *what, int rank, const Share &share,
              std::chrono::steady_clock::time_point start) {
    if (!std::getenv("TBGEN_TIMING")) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double mb = 0;
    EachArray(share, [&](auto &v) { mb += double(v.size() * sizeof(v[0])) / 1048576.0; });
    std::fprintf(stderr, "[checkpoint of process %d %s at ply %d: %.1f MB in %.3f s, %.0f MB/s]\n",
                 rank, what, share.ply, mb, seconds, mb / std::max(seconds, 1e-6));
}

} // namespace

std::string CheckpointDirectory(const std::string &dir) {
    return dir + "/checkpoint";
}

double CheckpointSeconds() {
    const char *text = std::getenv("TAVRINN_TBGEN_CHECKPOINT_SECONDS");
    if (!text) return 600;
    char *end;
    const double seconds = std::strtod(text, &end);
    if (end == text || *end || !(seconds >= 0)) {
        static bool said = false;
        if (!std::exchange(said, true))
            std::fprintf(stderr,
                         "tavrinn-tbgen: TAVRINN_TBGEN_CHECKPOINT_SECONDS='%s' is no number of "
                         "seconds; checkpoints every 600 s\n",
                         text);
        return 600;
    }
    return seconds;
}

std::string CheckpointPath(const std::string &dir, const std::string &material, int rank, int size,
                           int ply) {
    return dir + "/" + material + "." + std::to_string(rank) + "-of-" + std::to_string(size) +
           ".ply" + std::to_string(ply);
}

bool SaveShare(const std::string &path, const std::string &material, const Distribution &dist,
               const Share &share, std::string &error) {
    uint64_t bytes;
    Hash128 hash;
    PayloadOf(share, bytes, hash);
    const std::string header = std::string(FirstLine) + "\n" + RunLines(material, dist, share) +
                               "ply " + std::to_string(share.ply) + "\nlongest " +
                               std::to_string(share.longest) + "\npayload " +
                               std::to_string(bytes) + " " + HashText(hash) + "\n\n";
    AtomicFile f;
    if (!f.Open(path, error) || !f.Write(header.data(), header.size(), error)) return false;
    bool ok = true;
    // Straight from the arrays: the save needs no copy of the share.
    EachArray(share, [&](auto &v) {
        const uint64_t count = v.size();
        ok = ok && f.Write(&count, sizeof count, error) &&
             f.Write(v.data(), v.size() * sizeof(v[0]), error);
    });
    return ok && f.Commit(error);
}

bool LoadShare(const std::string &path, const std::string &material, const Distribution &dist,
               int ply, Share &share, std::string &error) {
    Header h;
    std::FILE *f = OpenShare(path, material, dist, share, ply, h, error);
    if (!f) {
        EmptyArrays(share);
        return false;
    }
    StreamHash hash;
    HashStart(hash);
    uint64_t left = h.payload;
    bool ok = true;
    EachArray(share, [&](auto &v) {
        uint64_t count = 0;
        const size_t size = sizeof(v[0]);
        if (!ok || left < sizeof count || std::fread(&count, sizeof count, 1, f) != 1 ||
            (left -= sizeof count) / size < count) {
            ok = false;
            return;
        }
        HashAdd(hash, &count, sizeof count);
        v.resize(count);
        for (uint64_t at = 0; at < count && ok;) {
            const uint64_t n = std::min<uint64_t>(count - at, ChunkBytes / size);
            ok = std::fread(&v[at], size, n, f) == n;
            HashAdd(hash, &v[at], n * size);
            at += n;
        }
        left -= count * size;
    });
    std::fclose(f);
    if (!ok || left != 0) {
        error = "damaged (its arrays do not fill the payload)";
    } else if (HashText(HashEnd(hash)) != h.hash) {
        error = "damaged (its checksum does not match)";
    } else {
        share.ply = h.ply;
        share.longest = h.longest;
        return true;
    }
    EmptyArrays(share);
    return false;
}

int Checkpoints::Resume(Share &share) {
    const auto start = last = std::chrono::steady_clock::now();
    if (!place) return -1;
    const int ply = CommonPly(*dist, PliesHeld(*place, *dist, share));
    if (ply < 0) return -1;
    const std::string path =
        CheckpointPath(place->dir, place->material, dist->rank, dist->size, ply);
    std::string why;
    const bool loaded = LoadShare(path, place->material, *dist, ply, share, why);
    if (!loaded)
        std::fprintf(stderr, "tavrinn-tbgen: %s: %s; ignored, the table starts over\n",
                     path.c_str(), why.c_str());
    // A share that one process cannot load is used by none.
    if (AnyProcess(*dist, !loaded)) {
        EmptyArrays(share);
        return -1;
    }
    if (place->resumed) place->resumed(ply);
    last = std::chrono::steady_clock::now();
    ShowCost("read", dist->rank, share, start);
    return ply;
}

bool Checkpoints::SaveIfDue(const Share &share, std::string &error) {
    if (!place) return true;
    const auto start = std::chrono::steady_clock::now();
    const bool due = std::chrono::duration<double>(start - last).count() >= place->seconds;
    if (!AnyProcess(*dist, due)) return true;
    std::error_code ec;
    fs::create_directories(place->dir, ec);
    const std::string path =
        CheckpointPath(place->dir, place->material, dist->rank, dist->size, share.ply);
    bool saved = !ec;
    if (ec)
        error = "cannot create directory " + place->dir + ": " + ec.message();
    else
        saved = SaveShare(path, place->material, *dist, share, error);
    if (!saved) error = "cannot save its checkpoint: " + error;
    // Every process has its file of this ply before any lets the older ones go.
    if (dist->shared) {
        const int failed = int(cluster::MaxAll(saved ? 0 : uint64_t(dist->rank) + 1)) - 1;
        if (failed >= 0 && saved)
            error = "process " + std::to_string(failed) + " could not save its checkpoint";
        if (failed >= 0) return false;
    } else if (!saved) {
        return false;
    }
    error.clear();
    RemoveOlder(*place, *dist, share.ply);
    last = std::chrono::steady_clock::now();
    ShowCost("saved", dist->rank, share, start);
    return true;
}

void RemoveCheckpoints(const std::string &dir, const std::string &material) {
    std::vector<DirectoryEntry> entries;
    if (!ListDirectory(dir.c_str(), entries)) return;
    const std::string prefix = material + ".", temporary = "." + prefix;
    for (const DirectoryEntry &e : entries)
        if (e.kind == EntryKind::Regular && (e.name.compare(0, prefix.size(), prefix) == 0 ||
                                             e.name.compare(0, temporary.size(), temporary) == 0))
            std::remove((dir + "/" + e.name).c_str());
    std::error_code ec;
    fs::remove(dir, ec); // only when empty
}

} // namespace tbgen
