// The block cache of distance files: exact values under many threads with eviction, failures of
// bad or shrinking files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tbgen/distance_cache.h"

using namespace tbgen;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t BlockBytes = DistanceBlockEntries * sizeof(int16_t);

struct ScratchDir {
    std::string path = "/tmp/tavrinn-distance-cache-" + std::to_string(getpid());
    ScratchDir() { fs::create_directories(path); }
    ~ScratchDir() { fs::remove_all(path); }
};

std::vector<int16_t> WriteValues(const std::string &path, uint64_t entries, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<int16_t> values(entries);
    for (int16_t &v : values)
        v = int16_t(random());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(values.data()), std::streamsize(entries * 2));
    return values;
}

TEST(DistanceCache, ManyThreadsReadExactValuesOfSeveralFilesThroughATinyCache) {
    ScratchDir dir;
    // Whole blocks, a short last block, a file shorter than one block.
    const uint64_t sizes[] = {3 * DistanceBlockEntries, 2 * DistanceBlockEntries + 1234, 5000};
    std::vector<std::vector<int16_t>> expected;
    for (int f = 0; f < 3; ++f)
        expected.push_back(WriteValues(dir.path + "/" + std::to_string(f), sizes[f], 7 + f));
    // One block, three blocks (one set of three ways), twenty (sets of eight ways).
    for (uint64_t blocks : {1, 3, 20}) {
        DistanceCache cache(blocks * BlockBytes);
        std::unique_ptr<DistanceFile> files[3];
        for (int f = 0; f < 3; ++f) {
            std::string error;
            ASSERT_TRUE(OpenDistanceFile(cache, dir.path + "/" + std::to_string(f), sizes[f],
                                         files[f], error))
                << error;
        }
        std::vector<std::thread> threads;
        std::vector<uint64_t> wrong(8, 0);
        for (int k = 0; k < 8; ++k)
            threads.emplace_back([&, k] {
                std::mt19937_64 random(uint64_t(k) * 1000 + blocks);
                // Runs of neighbouring indices, as the generator's lookups come, in turn from
                // the three files.
                for (int run = 0; run < 2000; ++run) {
                    const size_t f = size_t(random() % 3);
                    const uint64_t start = random() % sizes[f];
                    for (uint64_t x = start; x < start + 50 && x < sizes[f]; ++x) {
                        int16_t v = 0;
                        if (!ReadDistance(*files[f], x, v) || v != expected[f][x])
                            ++wrong[size_t(k)];
                    }
                }
            });
        for (std::thread &t : threads)
            t.join();
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(wrong[size_t(k)], 0u) << blocks << " blocks";
        // Seven blocks in all: each read once when they fit, again and again when not.
        const DistanceCacheCounts counts = CountsOf(cache);
        if (blocks >= 7)
            EXPECT_EQ(counts.misses, 7u);
        else
            EXPECT_GT(counts.misses, 1000u) << blocks << " blocks";
        EXPECT_GT(counts.hits, 8 * 2000 * 40u);
        std::string error;
        EXPECT_FALSE(CacheReadError(cache, error)) << error;
        for (auto &f : files)
            CloseDistanceFile(f);
    }
}

TEST(DistanceCache, BadOrShrunkFilesFailWithTheirPathNeverWithAValue) {
    ScratchDir dir;
    const std::string path = dir.path + "/T.dtm";
    WriteValues(path, 3 * DistanceBlockEntries, 1);
    DistanceCache cache(2 * BlockBytes);
    // Missing, no regular file, another size than the table's.
    const struct {
        std::string path;
        uint64_t entries;
        const char *reason;
    } refused[] = {{dir.path + "/none.dtm", 10, "missing"},
                   {dir.path, 10, "a directory"},
                   {path, 3 * DistanceBlockEntries + 1, "expected"}};
    for (const auto &c : refused) {
        std::unique_ptr<DistanceFile> file;
        std::string error;
        EXPECT_FALSE(OpenDistanceFile(cache, c.path, c.entries, file, error)) << c.path;
        EXPECT_EQ(error.find("cannot read " + c.path + ": "), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }

    // Cut behind the reader's back: the blocks already held still read, the lost ones fail.
    std::unique_ptr<DistanceFile> file;
    std::string error;
    ASSERT_TRUE(OpenDistanceFile(cache, path, 3 * DistanceBlockEntries, file, error)) << error;
    int16_t v;
    ASSERT_TRUE(ReadDistance(*file, 5, v));
    fs::resize_file(path, DistanceBlockEntries * 2 + 100);
    EXPECT_TRUE(ReadDistance(*file, 6, v));
    for (uint64_t x : {2 * DistanceBlockEntries + 10, 3 * DistanceBlockEntries - 1})
        EXPECT_FALSE(ReadDistance(*file, x, v)) << x;
    EXPECT_FALSE(ReadDistance(*file, 3 * DistanceBlockEntries, v)) << "past the end";
    ASSERT_TRUE(CacheReadError(cache, error));
    EXPECT_EQ(error, "cannot read " + path + ": short read");
    CloseDistanceFile(file);
}

} // namespace
