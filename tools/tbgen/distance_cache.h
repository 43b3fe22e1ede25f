// Distance files read by blocks through one bounded cache: the smaller tables a generation looks
// up, without holding them whole. Safe for many threads looking up at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace tbgen {

// Entries of a cache block (64 KB of values).
constexpr uint64_t DistanceBlockEntries = 32768;
// The capacity of the process's cache unless TAVRINN_TBGEN_CACHE_MB asks for another.
constexpr uint64_t DefaultDistanceCacheBytes = uint64_t(256) << 20;

struct DistanceCache;

// A distance file open for reading through a cache: raw little-endian int16 values, one per index.
struct DistanceFile {
    DistanceCache *cache = nullptr;
    std::FILE *file = nullptr;
    uint64_t id = 0; // unique in the process: blocks of a closed file never match a new one
    uint64_t entries = 0;
    std::string path;
};

struct DistanceCacheCounts {
    uint64_t hits = 0, misses = 0;
};

// Blocks kept by sets of a few ways; a clock in each set picks the block to replace. A lookup
// that finds its block reads it without a lock (the set's version tells it that no block was
// replaced meanwhile); a miss reads the block under the set's own lock. The memory of the blocks
// is reserved at once but touched only as they fill.
struct DistanceCache {
    struct Set;
    struct alignas(64) HitCount {
        std::atomic<uint64_t> n{0};
    };
    // Hits are counted (one counter a set) only when asked: counting writes on every lookup.
    explicit DistanceCache(uint64_t capacityBytes, bool countHits = true);
    ~DistanceCache();
    DistanceCache(const DistanceCache &) = delete;
    DistanceCache &operator=(const DistanceCache &) = delete;

    uint64_t capacityBytes = 0;
    uint32_t sets = 0, ways = 0;
    bool countHits = true;
    std::unique_ptr<Set[]> set;
    std::unique_ptr<HitCount[]> hits;
    std::unique_ptr<int16_t[]> blocks;
    // The first read error, reported once.
    std::mutex errorLock;
    std::string error;
    bool failed = false;
};

// The cache of the process, made on first use with the capacity of TAVRINN_TBGEN_CACHE_MB or the
// default; it counts its hits when TBGEN_TIMING is set.
DistanceCache &SharedDistanceCache();
// The shared cache's capacity, whether or not it is made yet.
uint64_t DistanceCacheBytes();

// Opens the file of that many entries (its size must match) through the cache; false with a
// message naming the path.
bool OpenDistanceFile(DistanceCache &cache, const std::string &path, uint64_t entries,
                      std::unique_ptr<DistanceFile> &file, std::string &error);
void CloseDistanceFile(std::unique_ptr<DistanceFile> &file);

// The value at an index below file.entries. False when its block cannot be read: the first such
// error of the cache is printed on stderr with the path, and kept for CacheReadError.
bool ReadDistance(const DistanceFile &file, uint64_t index, int16_t &value);
// The first read error of the cache ("cannot read PATH: ..."), false when there was none.
bool CacheReadError(DistanceCache &cache, std::string &error);
// Hits (when counted) and misses over every set so far.
DistanceCacheCounts CountsOf(DistanceCache &cache);

} // namespace tbgen
