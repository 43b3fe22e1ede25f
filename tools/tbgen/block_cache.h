// The TotalBase files of complete tables, read by blocks through one bounded cache of decoded
// value bytes: the smaller tables a generation looks up, without raw distances on disk or in
// memory. Safe for many threads looking up at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "egdb/block_decode.h"

namespace tbgen {

// The capacity of the process's cache unless TAVRINN_TBGEN_CACHE_MB asks for another.
constexpr uint64_t DefaultBlockCacheBytes = uint64_t(256) << 20;

struct BlockCache;

// A table's TotalBase files open for reading through a cache: the data file and the file
// position of every entry of its index file.
struct TotalFiles {
    BlockCache *cache = nullptr;
    std::FILE *data = nullptr;
    uint64_t id = 0; // unique in the process: blocks of closed files never match new ones
    uint64_t positions = 0;
    bool superBlocks = false;
    std::vector<uint64_t> start; // entry e's bytes are [start[e], start[e + 1])
    std::string path;            // of the data file
};

struct BlockCacheCounts {
    uint64_t hits = 0, misses = 0;
};

// Blocks kept by sets of a few ways; a clock in each set picks the block to replace. A lookup
// that finds its block reads it without a lock (the set's version tells it that no block was
// replaced meanwhile); a miss reads and decodes the block under the set's own lock. The memory
// of the blocks is reserved at once but touched only as they fill.
struct BlockCache {
    struct Set;
    struct alignas(64) HitCount {
        std::atomic<uint64_t> n{0};
    };
    // Hits are counted (one counter a set) only when asked: counting writes on every lookup.
    explicit BlockCache(uint64_t capacityBytes, bool countHits = true);
    ~BlockCache();
    BlockCache(const BlockCache &) = delete;
    BlockCache &operator=(const BlockCache &) = delete;

    uint64_t capacityBytes = 0;
    uint32_t sets = 0, ways = 0;
    bool countHits = true;
    std::unique_ptr<Set[]> set;
    std::unique_ptr<HitCount[]> hits;
    // Blocks as words of eight value bytes, stored and loaded whole by racing threads.
    std::unique_ptr<uint64_t[]> words;
    // The first read error, reported once.
    std::mutex errorLock;
    std::string error;
    bool failed = false;
};

// The cache of the process, made on first use with the capacity of TAVRINN_TBGEN_CACHE_MB or the
// default; it counts its hits when TBGEN_TIMING is set.
BlockCache &SharedBlockCache();
// The shared cache's capacity, whether or not it is made yet.
uint64_t BlockCacheBytes();

// Opens DIRECTORY/iCOMP.NAME and DIRECTORY/COMP.NAME, a table of that many positions, through
// the cache; false with a message naming the file that was refused and why.
bool OpenTotalFiles(BlockCache &cache, const std::string &directory, const std::string &displayName,
                    uint64_t positions, std::unique_ptr<TotalFiles> &files, std::string &error);
void CloseTotalFiles(std::unique_ptr<TotalFiles> &files);

// The value byte at a position index below files.positions. False when its block cannot be
// read or decoded: the first such error of the cache is printed on stderr with the path, and
// kept for CacheReadError.
bool ReadValueByte(const TotalFiles &files, uint64_t index, uint8_t &byte);
// The first read error of the cache ("cannot read PATH: ..."), false when there was none.
bool CacheReadError(BlockCache &cache, std::string &error);
// Hits (when counted) and misses over every set so far.
BlockCacheCounts CountsOf(BlockCache &cache);

} // namespace tbgen
