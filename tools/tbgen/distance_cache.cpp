#include "tbgen/distance_cache.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/directory.h"

namespace tbgen {

namespace {

constexpr uint32_t MaxWays = 8;
constexpr uint64_t BlockBytes = DistanceBlockEntries * sizeof(int16_t);

std::mutex sharedLock;
uint64_t requestedBytes = 0; // 0: the environment or the default
bool sharedMade = false;

} // namespace

// Tags are the file's id above the block number; 0 is an empty way (ids start at 1).
struct alignas(64) DistanceCache::Set {
    std::mutex lock;
    uint64_t tag[MaxWays] = {};
    uint8_t used[MaxWays] = {};
    uint32_t hand = 0;
    uint64_t hits = 0, misses = 0;
};

DistanceCache::DistanceCache(uint64_t bytes) {
    const uint64_t total = std::max<uint64_t>(bytes / BlockBytes, 1);
    ways = uint32_t(std::min<uint64_t>(total, MaxWays));
    sets = 1;
    while (uint64_t(sets) * 2 * ways <= total)
        sets *= 2;
    capacityBytes = uint64_t(sets) * ways * BlockBytes;
    set.reset(new Set[sets]);
    // Left uninitialised: pages become resident only as blocks are read into them.
    blocks.reset(new int16_t[uint64_t(sets) * ways * DistanceBlockEntries]);
}

DistanceCache::~DistanceCache() = default;

uint64_t DistanceCacheBytes() {
    std::lock_guard<std::mutex> guard(sharedLock);
    if (requestedBytes) return requestedBytes;
    if (const char *mb = std::getenv("TAVRINN_TBGEN_CACHE_MB")) {
        char *end = nullptr;
        const unsigned long long n = std::strtoull(mb, &end, 10);
        if (end != mb && *end == 0 && n > 0 && n < (1ULL << 24)) return uint64_t(n) << 20;
    }
    return DefaultDistanceCacheBytes;
}

bool SetDistanceCacheBytes(uint64_t bytes) {
    std::lock_guard<std::mutex> guard(sharedLock);
    if (sharedMade) return false;
    requestedBytes = bytes;
    return true;
}

DistanceCache &SharedDistanceCache() {
    static DistanceCache cache(DistanceCacheBytes());
    std::lock_guard<std::mutex> guard(sharedLock);
    sharedMade = true;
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
    CloseDistanceFile(file);
    file.reset(new DistanceFile);
    file->cache = &cache;
    file->file = f;
    file->id = nextId++;
    file->entries = entries;
    file->path = path;
    return true;
}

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

bool ReadDistance(const DistanceFile &file, uint64_t index, int16_t &value) {
    if (index >= file.entries) return false;
    DistanceCache &cache = *file.cache;
    const uint64_t block = index / DistanceBlockEntries;
    const uint64_t tag = file.id << 32 | block;
    // Neighbouring blocks of a file fall into different sets.
    DistanceCache::Set &set =
        cache.set[(block + file.id * 0x9E3779B1ULL) & uint64_t(cache.sets - 1)];
    const uint64_t setNumber = uint64_t(&set - cache.set.get());
    std::lock_guard<std::mutex> guard(set.lock);
    for (uint32_t w = 0; w < cache.ways; ++w) {
        if (set.tag[w] != tag) continue;
        set.used[w] = 1;
        ++set.hits;
        value = cache.blocks[(setNumber * cache.ways + w) * DistanceBlockEntries +
                             index % DistanceBlockEntries];
        return true;
    }
    ++set.misses;
    // The clock: blocks used since the hand last passed get another round.
    uint32_t w = set.hand;
    while (set.used[w]) {
        set.used[w] = 0;
        w = (w + 1) % cache.ways;
    }
    set.hand = (w + 1) % cache.ways;
    int16_t *slot = &cache.blocks[(setNumber * cache.ways + w) * DistanceBlockEntries];
    const uint64_t first = block * DistanceBlockEntries;
    const uint64_t count = std::min(DistanceBlockEntries, file.entries - first);
    std::string reason;
    if (!ReadFileAt(file.file, first * sizeof(int16_t), slot, count * sizeof(int16_t), reason)) {
        set.tag[w] = 0;
        ReportOnce(cache, "cannot read " + file.path + ": " + reason);
        return false;
    }
    set.tag[w] = tag;
    set.used[w] = 1;
    value = slot[index % DistanceBlockEntries];
    return true;
}

bool CacheReadError(DistanceCache &cache, std::string &error) {
    std::lock_guard<std::mutex> guard(cache.errorLock);
    if (cache.failed) error = cache.error;
    return cache.failed;
}

DistanceCacheCounts CountsOf(DistanceCache &cache) {
    DistanceCacheCounts counts;
    for (uint32_t s = 0; s < cache.sets; ++s) {
        std::lock_guard<std::mutex> guard(cache.set[s].lock);
        counts.hits += cache.set[s].hits;
        counts.misses += cache.set[s].misses;
    }
    return counts;
}

} // namespace tbgen
