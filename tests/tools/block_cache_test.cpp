// The block cache of TotalBase files: exact value bytes under many threads with eviction, in
// both block layouts; refused or damaged files fail with their path, never with a value.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tbgen/block_cache.h"
#include "total_writer.h"

using namespace tbgen;
namespace fs = std::filesystem;

namespace {

struct ScratchDir {
    std::string path = "/tmp/tavrinn-block-cache-" + std::to_string(getpid());
    ScratchDir() { fs::create_directories(path); }
    ~ScratchDir() { fs::remove_all(path); }
};

// Value bytes in runs, as tables have them, written as the table NAME.
std::vector<uint8_t> WriteTable(const std::string &dir, const std::string &name, uint64_t count,
                                BlockLayout layout, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> values(count);
    for (uint64_t x = 0; x < count;) {
        const uint8_t v = uint8_t(1 + random() % 40);
        for (uint64_t run = 1 + random() % 300; run && x < count; --run)
            values[x++] = v;
    }
    TotalWriteStats stats;
    std::string error;
    EXPECT_TRUE(WriteTotalBase(dir, name, values.data(), count, layout, 2, stats, error)) << error;
    EXPECT_EQ(stats.superBlocks, layout == BlockLayout::Super);
    return values;
}

TEST(BlockCache, ManyThreadsReadExactBytesOfSeveralTablesThroughATinyCache) {
    ScratchDir dir;
    // Whole blocks, a short last block in super-blocks (the last one not full), a table
    // shorter than one block.
    const struct {
        uint64_t count;
        BlockLayout layout;
    } tables[] = {{3 * BlockPositions, BlockLayout::Single},
                  {18 * BlockPositions + 1234, BlockLayout::Super},
                  {5000, BlockLayout::Single}};
    std::vector<std::vector<uint8_t>> expected;
    for (int f = 0; f < 3; ++f)
        expected.push_back(WriteTable(dir.path, "T" + std::to_string(f), tables[f].count,
                                      tables[f].layout, 7 + f));
    const uint64_t blocks = 3 + 19 + 1;
    // One block, three blocks (one set of three ways), forty (sets of eight ways).
    for (uint64_t capacity : {1, 3, 40}) {
        BlockCache cache(capacity * BlockPositions);
        std::unique_ptr<TotalFiles> files[3];
        for (int f = 0; f < 3; ++f) {
            std::string error;
            ASSERT_TRUE(OpenTotalFiles(cache, dir.path, "T" + std::to_string(f), tables[f].count,
                                       files[f], error))
                << error;
        }
        std::vector<std::thread> threads;
        std::vector<uint64_t> wrong(8, 0);
        for (int k = 0; k < 8; ++k)
            threads.emplace_back([&, k] {
                std::mt19937_64 random(uint64_t(k) * 1000 + capacity);
                // Runs of neighbouring indices, as the generator's lookups come, in turn from
                // the three tables.
                for (int run = 0; run < 1000; ++run) {
                    const size_t f = size_t(random() % 3);
                    const uint64_t start = random() % tables[f].count;
                    for (uint64_t x = start; x < start + 50 && x < tables[f].count; ++x) {
                        uint8_t v = 0;
                        if (!ReadValueByte(*files[f], x, v) || v != expected[f][x])
                            ++wrong[size_t(k)];
                    }
                }
            });
        for (std::thread &t : threads)
            t.join();
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(wrong[size_t(k)], 0u) << capacity << " blocks";
        // Each block decoded once when they all fit, again and again when not.
        const BlockCacheCounts counts = CountsOf(cache);
        if (capacity >= 40)
            EXPECT_LE(counts.misses, blocks);
        else
            EXPECT_GT(counts.misses, 500u) << capacity << " blocks";
        EXPECT_GT(counts.hits, 8 * 1000 * 40u);
        std::string error;
        EXPECT_FALSE(CacheReadError(cache, error)) << error;
        for (auto &f : files)
            CloseTotalFiles(f);
    }
}

TEST(BlockCache, RefusedOrDamagedFilesFailWithTheirPathNeverWithAValue) {
    ScratchDir dir;
    const uint64_t count = 3 * BlockPositions;
    WriteTable(dir.path, "T", count, BlockLayout::Single, 1);
    const std::string index = dir.path + "/iCOMP.T", data = dir.path + "/COMP.T";
    BlockCache cache(2 * BlockPositions);
    // Missing, another table's size, a data file that is not the index's.
    fs::copy_file(index, dir.path + "/iCOMP.Short");
    std::ofstream(dir.path + "/COMP.Short") << "short";
    const struct {
        std::string name;
        uint64_t count;
        std::string path, reason;
    } refused[] = {{"None", count, dir.path + "/iCOMP.None", "missing"},
                   {"T", 20 * BlockPositions, index, "not the index file"},
                   {"Short", count, dir.path + "/COMP.Short", "5 bytes"}};
    for (const auto &c : refused) {
        std::unique_ptr<TotalFiles> files;
        std::string error;
        EXPECT_FALSE(OpenTotalFiles(cache, dir.path, c.name, c.count, files, error)) << c.name;
        EXPECT_EQ(error.find("cannot read " + c.path + ": "), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }

    // Cut behind the reader's back: the block already held still reads, the lost ones fail.
    std::unique_ptr<TotalFiles> files;
    std::string error;
    ASSERT_TRUE(OpenTotalFiles(cache, dir.path, "T", count, files, error)) << error;
    uint8_t v;
    ASSERT_TRUE(ReadValueByte(*files, 5, v));
    fs::resize_file(data, files->start[1] + 10);
    EXPECT_TRUE(ReadValueByte(*files, 6, v));
    for (uint64_t x : {BlockPositions + 10, 2 * BlockPositions + 1})
        EXPECT_FALSE(ReadValueByte(*files, x, v)) << x;
    EXPECT_FALSE(ReadValueByte(*files, count, v)) << "past the end";
    ASSERT_TRUE(CacheReadError(cache, error));
    EXPECT_EQ(error.find("cannot read " + data + ": "), 0u) << error;
    CloseTotalFiles(files);
}

} // namespace
