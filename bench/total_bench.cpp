// TotalBase speed: decoding one block of 65536 positions, a probe whose block is cached,
// encoding blocks, and writing a whole table (with its decode-and-compare check).
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "block_encode.h"
#include "egdb/block_decode.h"
#include "egdb/egdb_options.h"
#include "egdb/total.h"
#include "shell/command_loop.h"
#include "shell/position_cmd.h"
#include "total_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of the process: single-thread figures stay meaningful on a busy machine.
struct CpuTimer {
    std::clock_t start = std::clock();
    double Seconds() const { return double(std::clock() - start) / CLOCKS_PER_SEC; }
};

// Value bytes shaped like a distance table: long runs of wins and draws, shorter runs of
// losses with varied distances.
std::vector<uint8_t> TableLike(size_t n, uint32_t seed, int maxRun = 400) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    size_t i = 0;
    while (i < n) {
        const unsigned kind = rng() % 10;
        const uint8_t value = kind < 5 ? 1 : kind < 7 ? 2 : uint8_t(3 + rng() % 40);
        size_t run = kind < 7 ? 1 + rng() % unsigned(maxRun) : 1 + rng() % 12;
        for (; run && i < n; run--) v[i++] = value;
    }
    return v;
}

}  // namespace

int main(int argc, char **argv) {
    InitEngine();
    Clock::time_point start;
    double t;
    std::unique_ptr<DecodeWork> work(new DecodeWork);
    std::vector<uint8_t> dest(BlockPositions);
    // Long runs as in tables with few distances, short runs, and random bytes (the worst case).
    for (int kind = 0; kind < 3; kind++) {
        std::vector<uint8_t> values = TableLike(64 * BlockPositions, 3, kind == 0 ? 400 : 4);
        if (kind == 2) {
            std::mt19937 rng(1);
            for (uint8_t &v : values) v = uint8_t(rng() % 251);
        }
        const char *name = kind == 0 ? "long runs" : kind == 1 ? "short runs" : "random bytes";
        std::vector<std::vector<uint8_t>> blocks(64);
        CpuTimer encodeTimer;
        size_t compressed = 0;
        for (int b = 0; b < 64; b++) {
            EncodeBlock(values.data() + size_t(b) * BlockPositions, BlockPositions, blocks[b]);
            compressed += blocks[b].size();
        }
        t = encodeTimer.Seconds();
        std::printf("%s: encode %.2f ms per block (%.1f million positions/s), %.3f bits per position\n", name,
                    t * 1000 / 64, 64.0 * BlockPositions / t / 1e6, compressed * 8.0 / double(values.size()));
        const int rounds = 20;
        CpuTimer decodeTimer;
        for (int r = 0; r < rounds; r++)
            for (int b = 0; b < 64; b++) {
                uint32_t length;
                const char *reason;
                if (!DecodeBlock(blocks[b].data(), blocks[b].size(), dest.data(), length, reason, *work)) return 1;
            }
        t = decodeTimer.Seconds();
        std::printf("%s: decode %.3f ms per block of 65536 positions\n", name, t * 1000 / (rounds * 64));
    }

    // A whole table through the writer (encode, decode again, compare, write).
    const std::string dir = (std::filesystem::temp_directory_path() / "tavrinn-total-bench").string();
    std::filesystem::create_directories(dir);
    TotalTable shape;
    std::memset(&shape, 0, sizeof shape);
    TotalShapeFromName("Pn", shape);
    const std::vector<uint8_t> table = TableLike(shape.positions, 5);
    for (int threads : {1, 4}) {
        TotalWriteStats stats;
        std::string message;
        start = Clock::now();
        if (!WriteTotalBase(dir, "KPKN", table.data(), table.size(), BlockLayout::Automatic, threads, stats, message)) {
            std::printf("%s\n", message.c_str());
            return 1;
        }
        t = Seconds(start);
        std::printf("write KPKN (%llu positions, %d thread%s): %.2f s, %.1f million positions/s, %.3f bits per position\n",
                    (unsigned long long)table.size(), threads, threads > 1 ? "s" : "", t, table.size() / t / 1e6,
                    stats.bitsPerPosition);
    }

    // Probes: the first one decodes its block, the others hit the cache.
    RegisterTotalFile(dir.c_str(), "iCOMP.", "KPKN");
    Position pos{};
    AllocateStateStack(pos);
    PositionCommand(pos, "fen 8/8/8/4k3/8/2n5/P7/K7 w - - 0 1");
    int value = 0, sum = 0;
    TotalProbe(pos, value);
    const int probes = 5000000;
    CpuTimer probeTimer;
    for (int i = 0; i < probes; i++) {
        TotalProbe(pos, value);
        sum += value;
    }
    t = probeTimer.Seconds();
    std::printf("cached probe: %.1f ns (value %d)\n", t * 1e9 / probes, sum / probes);
    std::uint32_t misses = totalCacheMisses;
    CpuTimer fetchTimer;
    const int fetches = 200;
    for (int i = 0; i < fetches; i++) FetchBlock(0, uint64_t(i % 84) * BlockPositions + uint64_t(i) * 7);
    t = fetchTimer.Seconds();
    std::printf("block fetch with %u misses of %d: %.3f ms per fetch (read and decode)\n",
                totalCacheMisses - misses, fetches, t * 1000 / fetches);
    CloseTotalDataFiles();
    std::filesystem::remove_all(dir);

    // With a directory of generated tables: the database's move in KQKR positions, as the root
    // preparation asks for it.
    if (argc > 1) {
        std::snprintf(totalBaseDirectory, sizeof totalBaseDirectory, "%s", argv[1]);
        InitTotalBases();
        RegisterTotalBases();
        const char *fens[] = {"8/8/8/4k3/8/2r5/8/KQ6 w - - 0 1", "8/8/2k5/8/8/3r4/8/Q3K3 w - - 0 1",
                              "8/8/8/4k3/8/2r5/8/KQ6 b - - 0 1", "1k6/8/8/3r4/8/8/6Q1/7K w - - 0 1"};
        // Every block of the table with the most compressed data, read and decoded (the cache is
        // smaller than the table).
        int largest = 0;
        auto dataSize = [](const TotalTable &t) { return t.offsets[t.offsetCount - 1]; };
        for (int i = 0; i < totalTableCount; i++)
            if (dataSize(TotalTables[i]) > dataSize(TotalTables[largest])) largest = i;
        const TotalTable &big = TotalTables[largest];
        const uint32_t before = totalCacheMisses;
        CpuTimer readTimer;
        for (uint64_t x = 0; x < big.positions; x += BlockPositions) FetchBlock(largest, x);
        std::printf("%s: %u blocks read and decoded, %.3f ms per block\n", big.displayName,
                    totalCacheMisses - before, readTimer.Seconds() * 1000 / double(totalCacheMisses - before));
        // With a second directory: every table's value bytes as decoded, to compare with other
        // compressors.
        if (argc > 2)
            for (int i = 0; i < totalTableCount; i++) {
                const TotalTable &t = TotalTables[i];
                std::FILE *raw = std::fopen((std::string(argv[2]) + "/" + t.displayName + ".raw").c_str(), "wb");
                for (uint64_t x = 0; raw && x < t.positions; x += BlockPositions)
                    if (const uint8_t *b = FetchBlock(i, x))
                        std::fwrite(b, 1, size_t(std::min<uint64_t>(BlockPositions, t.positions - x)), raw);
                if (raw) std::fclose(raw);
            }
        for (const char *fen : fens) {
            PositionCommand(pos, (std::string("fen ") + fen).c_str());
            Move move = 0;
            int distance = 0;
            CpuTimer moveTimer;
            const bool ok = TotalBestMove(pos, move, distance);
            std::printf("database move in %s: %.2f ms (%s, value %d)\n", fen, moveTimer.Seconds() * 1000,
                        ok ? "found" : "failed", distance);
        }
    }
    return 0;
}
