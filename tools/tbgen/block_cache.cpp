#include "tbgen/block_cache.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/directory.h"

namespace tbgen {

namespace {

constexpr uint32_t MaxWays = 8;
constexpr uint64_t BlockWords = BlockPositions / 8;

uint32_t U32At(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

// Tags are the files' id above the block number; 0 is an empty way (ids start at 1). The
// version is odd while a block of the set is being replaced.
struct alignas(64) BlockCache::Set {
    std::atomic<uint32_t> version{0};
    std::atomic<uint64_t> tag[MaxWays];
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

BlockCache::BlockCache(uint64_t bytes, bool count) : countHits(count) {
    const uint64_t total = std::max<uint64_t>(bytes / BlockPositions, 1);
    ways = uint32_t(std::min<uint64_t>(total, MaxWays));
    sets = 1;
    while (uint64_t(sets) * 2 * ways <= total)
        sets *= 2;
    capacityBytes = uint64_t(sets) * ways * BlockPositions;
    set.reset(new Set[sets]);
    hits.reset(new HitCount[sets]);
    // Left uninitialised: pages become resident only as blocks are read into them.
    words.reset(new uint64_t[uint64_t(sets) * ways * BlockWords]);
}

BlockCache::~BlockCache() = default;

uint64_t BlockCacheBytes() {
    if (const char *mb = std::getenv("TAVRINN_TBGEN_CACHE_MB")) {
        char *end = nullptr;
        const unsigned long long n = std::strtoull(mb, &end, 10);
        if (end != mb && *end == 0 && n > 0 && n < (1ULL << 24)) return uint64_t(n) << 20;
    }
    return DefaultBlockCacheBytes;
}

BlockCache &SharedBlockCache() {
    static BlockCache cache(BlockCacheBytes(), std::getenv("TBGEN_TIMING") != nullptr);
    return cache;
}

bool OpenTotalFiles(BlockCache &cache, const std::string &directory, const std::string &displayName,
                    uint64_t positions, std::unique_ptr<TotalFiles> &files, std::string &error) {
    static std::atomic<uint64_t> nextId{1};
    const std::string indexPath = directory + "/iCOMP." + displayName;
    const std::string dataPath = directory + "/COMP." + displayName;
    long long size = -1, dataSize = -1;
    const char *reason = "";
    std::FILE *index = OpenRegularFile(indexPath.c_str(), size, reason);
    if (!index) {
        error = "cannot read " + indexPath + ": " + reason;
        return false;
    }
    std::vector<uint8_t> bytes(size_t(std::max(size, 0LL)));
    const bool read = std::fread(bytes.data(), 1, bytes.size(), index) == bytes.size();
    std::fclose(index);
    // The header (magic, positions an entry, a free word, the entry count), then the offsets
    // modulo 2^32, one past the table's last block.
    const uint32_t perEntry = bytes.size() >= 16 ? U32At(&bytes[4]) & 0x0FFFFFFF : 0;
    const uint32_t entries = bytes.size() >= 16 ? U32At(&bytes[12]) : 0;
    const uint64_t entryPositions =
        perEntry == SuperBlockPositions ? SuperBlockPositions : BlockPositions;
    const uint64_t needed = (positions + entryPositions - 1) / entryPositions + 1;
    if (!read || bytes.size() < 16 || std::memcmp(bytes.data(), TotalIndexMagic, 4) != 0 ||
        (perEntry != BlockPositions && perEntry != SuperBlockPositions) || entries < needed ||
        bytes.size() != 16 + 4 * uint64_t(entries)) {
        error = "cannot read " + indexPath + ": not the index file of a table of " +
                std::to_string(positions) + " positions";
        return false;
    }
    std::FILE *data = OpenRegularFile(dataPath.c_str(), dataSize, reason);
    if (!data) {
        error = "cannot read " + dataPath + ": " + reason;
        return false;
    }
    std::unique_ptr<TotalFiles> f(new TotalFiles);
    f->start.resize(entries);
    uint64_t high = 0;
    for (uint32_t e = 0; e < entries; ++e) {
        const uint32_t low = U32At(&bytes[16 + 4 * size_t(e)]);
        // An offset below the one before crossed a 4 GB boundary.
        if (e && low < uint32_t(f->start[e - 1])) high += uint64_t(1) << 32;
        f->start[e] = high | low;
    }
    if (f->start[needed - 1] != uint64_t(dataSize)) {
        std::fclose(data);
        error = "cannot read " + dataPath + ": " + std::to_string(dataSize) +
                " bytes, its index file gives " + std::to_string(f->start[needed - 1]);
        return false;
    }
    CloseTotalFiles(files);
    f->cache = &cache;
    f->data = data;
    f->id = nextId++;
    f->positions = positions;
    f->superBlocks = perEntry == SuperBlockPositions;
    f->path = dataPath;
    files = std::move(f);
    return true;
}

void CloseTotalFiles(std::unique_ptr<TotalFiles> &files) {
    if (!files) return;
    std::fclose(files->data);
    files.reset();
}

namespace {

void ReportOnce(BlockCache &cache, const std::string &error) {
    std::lock_guard<std::mutex> guard(cache.errorLock);
    if (cache.failed) return;
    cache.failed = true;
    cache.error = error;
    std::fprintf(stderr, "tavrinn-tbgen: %s\n", error.c_str());
}

// A thread's decoder and buffers, made on its first miss.
struct Decoder {
    DecodeWork work;
    uint8_t compressed[CompressedBufferSize];
    uint8_t block[BlockPositions];
};

// Decodes block b of the files into decoder.block; false with the reason.
bool DecodeFileBlock(const TotalFiles &f, uint64_t b, Decoder &decoder, std::string &reason) {
    const uint64_t e = f.superBlocks ? b >> 4 : b;
    uint64_t from = f.start[e], length = f.start[e + 1] - f.start[e];
    if (f.superBlocks) {
        // The sub-block's bytes, by the offsets at the start of its super-block.
        uint8_t header[SuperBlockHeaderBytes];
        if (length < SuperBlockHeaderBytes ||
            !ReadFileAt(f.data, from, header, SuperBlockHeaderBytes, reason))
            return reason = reason.empty() ? "a super-block without its header" : reason, false;
        const uint32_t sub = uint32_t(b & 15);
        const uint64_t first = U32At(header + 8 * sub);
        const uint64_t end = sub + 1 < SubBlocks ? U32At(header + 8 * (sub + 1)) : length;
        if (first > end || end > length)
            return reason = "a sub-block outside its super-block", false;
        from += first;
        length = end - first;
    }
    if (length > CompressedBufferSize)
        return reason = "a block larger than the reader's buffer", false;
    if (!ReadFileAt(f.data, from, decoder.compressed, length, reason)) return false;
    uint32_t decoded = 0;
    const char *why = "";
    const uint64_t expected = std::min<uint64_t>(BlockPositions, f.positions - b * BlockPositions);
    if (!DecodeBlock(decoder.compressed, length, decoder.block, decoded, why, decoder.work)) {
        reason = std::string("block ") + std::to_string(b) + ": " + why;
        return false;
    }
    if (decoded != expected) {
        reason = "block " + std::to_string(b) + " decodes to " + std::to_string(decoded) +
                 " bytes, not " + std::to_string(expected);
        return false;
    }
    return true;
}

uint8_t ByteOfWord(uint64_t word, uint64_t offset) {
    return uint8_t(word >> (8 * (offset & 7)));
}

// The block under the set's lock: found there after all, or decoded into the way the clock
// picks.
bool ReadMissing(const TotalFiles &files, BlockCache::Set &set, uint64_t *setWords, uint64_t tag,
                 uint64_t block, uint64_t offset, uint8_t &byte) {
    BlockCache &cache = *files.cache;
    std::lock_guard<std::mutex> guard(set.lock);
    for (uint32_t w = 0; w < cache.ways; ++w) {
        if (set.tag[w].load(std::memory_order_relaxed) != tag) continue;
        byte = ByteOfWord(setWords[w * BlockWords + offset / 8], offset);
        return true;
    }
    ++set.misses;
    thread_local std::unique_ptr<Decoder> decoder;
    if (!decoder) decoder.reset(new Decoder);
    std::string reason;
    // Decoded beside the cache first: a failure leaves the set as it was.
    if (!DecodeFileBlock(files, block, *decoder, reason)) {
        ReportOnce(cache, "cannot read " + files.path + ": " + reason);
        return false;
    }
    const uint64_t count =
        std::min<uint64_t>(BlockPositions, files.positions - block * BlockPositions);
    std::memset(decoder->block + count, 0, BlockPositions - count);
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
    // Stored word by word: a lookup without the lock may be reading the words it replaces
    // meanwhile (the version then sends it here).
    uint64_t *slot = setWords + w * BlockWords;
    for (uint64_t i = 0; i < BlockWords; ++i) {
        uint64_t word;
        std::memcpy(&word, decoder->block + 8 * i, 8);
        __atomic_store_n(&slot[i], word, __ATOMIC_RELAXED);
    }
    set.tag[w].store(tag, std::memory_order_relaxed);
    set.used[w].store(1, std::memory_order_relaxed);
    set.version.store(version + 2, std::memory_order_release);
    byte = decoder->block[offset];
    return true;
}

} // namespace

bool ReadValueByte(const TotalFiles &files, uint64_t index, uint8_t &byte) {
    if (index >= files.positions) return false;
    BlockCache &cache = *files.cache;
    const uint64_t block = index / BlockPositions, offset = index % BlockPositions;
    const uint64_t tag = files.id << 32 | block;
    // Neighbouring blocks of a table fall into different sets.
    const uint64_t s = (block + files.id * 0x9E3779B1ULL) & uint64_t(cache.sets - 1);
    BlockCache::Set &set = cache.set[s];
    uint64_t *setWords = &cache.words[s * cache.ways * BlockWords];
    // Without a lock: the byte counts when no block of the set was replaced while it was read.
    const uint32_t before = set.version.load(std::memory_order_acquire);
    if (!(before & 1))
        for (uint32_t w = 0; w < cache.ways; ++w) {
            if (set.tag[w].load(std::memory_order_relaxed) != tag) continue;
            const uint64_t word =
                __atomic_load_n(&setWords[w * BlockWords + offset / 8], __ATOMIC_RELAXED);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (set.version.load(std::memory_order_relaxed) != before) break;
            if (!set.used[w].load(std::memory_order_relaxed))
                set.used[w].store(1, std::memory_order_relaxed);
            if (cache.countHits) cache.hits[s].n.fetch_add(1, std::memory_order_relaxed);
            byte = ByteOfWord(word, offset);
            return true;
        }
    return ReadMissing(files, set, setWords, tag, block, offset, byte);
}

bool CacheReadError(BlockCache &cache, std::string &error) {
    std::lock_guard<std::mutex> guard(cache.errorLock);
    if (cache.failed) error = cache.error;
    return cache.failed;
}

BlockCacheCounts CountsOf(BlockCache &cache) {
    BlockCacheCounts counts;
    for (uint32_t s = 0; s < cache.sets; ++s) {
        counts.hits += cache.hits[s].n.load(std::memory_order_relaxed);
        std::lock_guard<std::mutex> guard(cache.set[s].lock);
        counts.misses += cache.set[s].misses;
    }
    return counts;
}

} // namespace tbgen
