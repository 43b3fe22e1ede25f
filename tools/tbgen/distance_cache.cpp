#include "tbgen/distance_cache.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "platform/directory.h"

namespace tbgen {

namespace {

constexpr uint32_t MaxWays = 8;
constexpr uint64_t BlockBytes = DistanceBlockEntries * sizeof(int16_t);


} // namespace

// Tags are the file's id above the block number; 0 is an empty way (ids start at 1). The
// version is odd while a block of the set is being replaced.
struct alignas(64) DistanceCache::Set {
    std::atomic<uint32_t> version{0};
    std::atomic<uint64_t> tag[MaxWays];
    // Clock bit: set by a load or a hit, cleared when the hand passes.
    std::atomic<uint8_t> used[MaxWays];
    // Under the lock:
    uint32_t hand = 0;
    uint64_t misses = 0;
    std::mutex lock;
    Set() {
        for (uint32_t w = 0; w < MaxWays; ++w) {
            tag[w].store(0, std::memory_order_relaxed);
            used[w].store(0, std::memory_order_relaxed);
        }
    }
};

DistanceCache::DistanceCache(uint64_t bytes, bool count) : countHits(count) {
    // 300 MiB gives 4800 blocks, so 8 ways and 512 sets, since 1024 sets would need 8192 blocks;
    // capacityBytes then becomes 256 MiB. The set count stays a power of two because ReadDistance
    // masks with sets - 1. Below 8 blocks there is one set with fewer ways, and at least one block
    // is kept.
    const uint64_t total = std::max<uint64_t>(bytes / BlockBytes, 1);
    ways = uint32_t(std::min<uint64_t>(total, MaxWays));
    sets = 1;
    while (uint64_t(sets) * 2 * ways <= total)
        sets *= 2;
    capacityBytes = uint64_t(sets) * ways * BlockBytes;
    set.reset(new Set[sets]);
    hits.reset(new HitCount[sets]);
    // Left uninitialised: pages become resident only as blocks are read into them.
    blocks.reset(new int16_t[uint64_t(sets) * ways * DistanceBlockEntries]);
}

DistanceCache::~DistanceCache() = default;

uint64_t DistanceCacheBytes() {
    if (const char *mb = std::getenv("TAVRINN_TBGEN_CACHE_MB")) {
        char *end = nullptr;
        const unsigned long long n = std::strtoull(mb, &end, 10);
        if (end != mb && *end == 0 && n > 0 && n < (1ULL << 24)) return uint64_t(n) << 20;
    }
    return DefaultDistanceCacheBytes;
}

DistanceCache &SharedDistanceCache() {
    static DistanceCache cache(DistanceCacheBytes(), std::getenv("TBGEN_TIMING") != nullptr);
    return cache;
}

bool OpenDistanceFile(DistanceCache &cache, const std::string &path, uint64_t entries,
                      std::unique_ptr<DistanceFile> &file, std::string &error) {
    static std::atomic<uint64_t> nextId{1};
    long long size = -1;
    const char *reason = "";
    std::FILE *f = OpenRegularFile(path.c_str(), size, reason);
    if (!f) {
        error = "cannot read " + path + ": " + reason;
        return false;
    }
    if (uint64_t(size) != entries * sizeof(int16_t)) {
        std::fclose(f);
        error = "cannot read " + path + ": " + std::to_string(size) + " bytes, expected " +
                std::to_string(entries * sizeof(int16_t));
        return false;
    }
    // The old file is closed once the new one has passed its checks, so a failed open leaves the
    // caller's file as it was.
    CloseDistanceFile(file);
    file.reset(new DistanceFile);
    file->cache = &cache;
    file->file = f;
    file->id = nextId++;
    file->entries = entries;
    file->path = path;
    return true;
}

// Cached blocks stay behind until the clock replaces them. No lookup may still be using the file.
void CloseDistanceFile(std::unique_ptr<DistanceFile> &file) {
    if (!file) return;
    std::fclose(file->file);
    file.reset();
}

namespace {

void ReportOnce(DistanceCache &cache, const std::string &error) {
    std::lock_guard<std::mutex> guard(cache.errorLock);
    if (cache.failed) return;
    cache.failed = true;
    cache.error = error;
    std::fprintf(stderr, "tavrinn-tbgen: %s\n", error.c_str());
}

} // namespace

namespace {

// The block under the set's lock: found there after all, or read into the way the clock picks.
bool ReadMissing(const DistanceFile &file, DistanceCache::Set &set, int16_t *setBlocks,
                 uint64_t tag, uint64_t block, uint64_t offset, int16_t &value) {
    DistanceCache &cache = *file.cache;
    std::lock_guard<std::mutex> guard(set.lock);
    for (uint32_t w = 0; w < cache.ways; ++w) {
        if (set.tag[w].load(std::memory_order_relaxed) != tag) continue;
        value = setBlocks[w * DistanceBlockEntries + offset];
        return true;
    }
    ++set.misses;
    // The clock: blocks used since the hand last passed get another round.
    uint32_t w = set.hand;
    while (set.used[w].load(std::memory_order_relaxed)) {
        set.used[w].store(0, std::memory_order_relaxed);
        w = (w + 1) % cache.ways;
    }
    set.hand = (w + 1) % cache.ways;
    const uint32_t version = set.version.load(std::memory_order_relaxed);
    set.version.store(version + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    set.tag[w].store(0, std::memory_order_relaxed);
    int16_t *slot = setBlocks + w * DistanceBlockEntries;
    const uint64_t first = block * DistanceBlockEntries;
    const uint64_t count = std::min(DistanceBlockEntries, file.entries - first);
    std::string reason;
    // Read beside the block, then stored into it entry by entry: a lookup without the lock may be
    // reading the entries it replaces meanwhile (the version then sends it here).
    thread_local std::vector<int16_t> staging(DistanceBlockEntries);
    const bool read = ReadFileAt(file.file, first * sizeof(int16_t), staging.data(),
                                 count * sizeof(int16_t), reason);
    if (read) {
        for (uint64_t i = 0; i < count; ++i)
            __atomic_store_n(&slot[i], staging[i], __ATOMIC_RELAXED);
        set.tag[w].store(tag, std::memory_order_relaxed);
        set.used[w].store(1, std::memory_order_relaxed);
        value = staging[offset];
    }
    set.version.store(version + 2, std::memory_order_release);
    if (!read) ReportOnce(cache, "cannot read " + file.path + ": " + reason);
    return read;
}

} // namespace

bool ReadDistance(const DistanceFile &file, uint64_t index, int16_t &value) {
    // An index out of range returns false without recording a cache error.
    if (index >= file.entries) return false;
    DistanceCache &cache = *file.cache;
    // Index 100000 is block 3, offset 1696.
    const uint64_t block = index / DistanceBlockEntries, offset = index % DistanceBlockEntries;
    const uint64_t tag = file.id << 32 | block;
    // Neighbouring blocks of a file fall into different sets.
    const uint64_t s = (block + file.id * 0x9E3779B1ULL) & uint64_t(cache.sets - 1);
    DistanceCache::Set &set = cache.set[s];
    int16_t *setBlocks = &cache.blocks[s * cache.ways * DistanceBlockEntries];
    // Without a lock: the value counts when no block of the set was replaced while it was read.
    const uint32_t before = set.version.load(std::memory_order_acquire);
    if (!(before & 1))
        for (uint32_t w = 0; w < cache.ways; ++w) {
            if (set.tag[w].load(std::memory_order_relaxed) != tag) continue;
            const int16_t v =
                __atomic_load_n(&setBlocks[w * DistanceBlockEntries + offset], __ATOMIC_RELAXED);
            // Keeps the value's load ahead of the second version check.
            std::atomic_thread_fence(std::memory_order_acquire);
            if (set.version.load(std::memory_order_relaxed) != before) break;
            // Tested first so that repeated hits don't keep writing to a cache line shared between
            // threads.
            if (!set.used[w].load(std::memory_order_relaxed))
                set.used[w].store(1, std::memory_order_relaxed);
            if (cache.countHits) cache.hits[s].n.fetch_add(1, std::memory_order_relaxed);
            value = v;
            return true;
        }
    return ReadMissing(file, set, setBlocks, tag, block, offset, value);
}

bool CacheReadError(DistanceCache &cache, std::string &error) {
    std::lock_guard<std::mutex> guard(cache.errorLock);
    if (cache.failed) error = cache.error;
    return cache.failed;
}

DistanceCacheCounts CountsOf(DistanceCache &cache) {
    DistanceCacheCounts counts;
    // Sets are read one after another, so the totals are no single snapshot while lookups run.
    for (uint32_t s = 0; s < cache.sets; ++s) {
        counts.hits += cache.hits[s].n.load(std::memory_order_relaxed);
        std::lock_guard<std::mutex> guard(cache.set[s].lock);
        counts.misses += cache.set[s].misses;
    }
    return counts;
}

} // namespace tbgen
