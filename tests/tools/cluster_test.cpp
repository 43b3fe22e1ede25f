// The generator's process layer as a single process (a plain start, or a build without MPI), and
// the deal of a table's positions between processes. The runs under mpirun are in
// tests/mpi/cluster_mpi_test.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/shell_command.h"
#include "tbgen/cluster.h"
#include "tbgen/distribution.h"

namespace cluster = tbgen::cluster;
using tbgen::Deal;

namespace {

// Every position has one owner and one local entry there; the processes' entries, gathered in
// rank order and undealt, give every position back in its place.
TEST(ClusterDeal, EveryPositionHasOneOwnerAndComesBackInPlace) {
    const uint64_t block = uint64_t(1) << Deal::Shift;
    for (int size = 1; size <= 7; ++size) {
        for (uint64_t positions : {uint64_t(0), uint64_t(1), block - 1, block, block + 1,
                                   5 * block + 17, 13 * block}) {
            std::vector<int64_t> gathered;
            for (int rank = 0; rank < size; ++rank) {
                const Deal deal(positions, rank, size);
                ASSERT_EQ(deal.GatheredAt(), gathered.size()) << size << " " << positions;
                std::vector<bool> seen(deal.Own(), false);
                for (uint64_t local = 0; local < deal.Own(); ++local) {
                    const uint64_t x = deal.Position(local);
                    gathered.push_back(x == Deal::NoPosition ? -1 : int64_t(x));
                    if (x == Deal::NoPosition) continue;
                    ASSERT_LT(x, positions);
                    ASSERT_EQ(deal.Owner(x), rank) << size << " " << positions << " " << x;
                    ASSERT_EQ(deal.Local(x), local) << size << " " << positions << " " << x;
                }
            }
            const Deal first(positions, 0, size);
            ASSERT_EQ(gathered.size(), first.Gathered()) << size << " " << positions;
            // Undeal moves 16-bit values: the positions modulo 2^15 tell where each went.
            std::vector<int16_t> values(gathered.size());
            for (size_t i = 0; i < gathered.size(); ++i)
                values[i] = int16_t(gathered[i] < 0 ? -1 : gathered[i] & 0x7FFF);
            first.Undeal(values.data());
            for (uint64_t x = 0; x < positions; ++x)
                ASSERT_EQ(values[x], int16_t(x & 0x7FFF)) << size << " " << positions << " " << x;
        }
    }
}

// The quotient and remainder by multiplication hold for blocks far beyond any table's.
TEST(ClusterDeal, LargeTablesDealWithoutOverflow) {
    const uint64_t positions = (uint64_t(1) << 43) + 5;
    for (int size : {2, 3, 7, 1000}) {
        for (uint64_t x : {uint64_t(0), positions - 1, positions / 3, uint64_t(123456789012)}) {
            const int owner = int((x >> Deal::Shift) % uint64_t(size));
            const Deal deal(positions, owner, size);
            ASSERT_EQ(deal.Owner(x), owner) << size << " " << x;
            ASSERT_EQ(deal.Position(deal.Local(x)), x) << size << " " << x;
        }
    }
}

TEST(ClusterSingle, OneProcessOwnsEverythingAndEveryCallIsLocal) {
    ASSERT_FALSE(cluster::StartedByMpirun()) << "the unit tests run without mpirun";
    int argc = 1;
    char name[] = "tavrinn_tests";
    char *args[] = {name, nullptr};
    char **argv = args;
    std::string error;
    ASSERT_TRUE(cluster::Start(argc, argv, error)) << error;
    EXPECT_EQ(cluster::Rank(), 0);
    EXPECT_EQ(cluster::Size(), 1);
    const Deal deal = Deal(17, cluster::Rank(), cluster::Size());
    EXPECT_EQ(deal.Own(), 17u);
    EXPECT_EQ(deal.Owner(16), 0);
    EXPECT_EQ(deal.Local(16), 16u);
    EXPECT_TRUE(cluster::SameArguments({"-o", "x", "KQvK"}, error)) << error;
    EXPECT_EQ(cluster::SumAll(41), 41u);
    EXPECT_EQ(cluster::MaxAll(7), 7u);
    EXPECT_TRUE(cluster::AnyAll(true));
    EXPECT_FALSE(cluster::AnyAll(false));
    cluster::Barrier();

    std::vector<std::vector<uint64_t>> in, out = {{1, 2, 3}};
    ASSERT_TRUE(cluster::Exchange(out, in, error)) << error;
    EXPECT_EQ(in, out);

    std::vector<uint8_t> bytes = {9, 8, 7};
    ASSERT_TRUE(cluster::BroadcastFromFirst(bytes, error)) << error;
    EXPECT_EQ(bytes, (std::vector<uint8_t>{9, 8, 7}));
    cluster::Stop();
    cluster::Stop();
}

TEST(ClusterSingle, GatherCopiesTheWholeSliceAndRefusesAPart) {
    std::vector<int16_t> slice = {5, -3, 0, 30000}, whole(4, 1);
    std::string error;
    ASSERT_TRUE(cluster::GatherToFirst(slice.data(), 4, 0, 4, whole.data(), error)) << error;
    EXPECT_EQ(whole, slice);
    // In place: the slice is the whole.
    ASSERT_TRUE(cluster::GatherToFirst(whole.data(), 4, 0, 4, whole.data(), error)) << error;
    EXPECT_EQ(whole, slice);
    ASSERT_TRUE(cluster::GatherToFirst(nullptr, 0, 0, 0, whole.data(), error)) << error;

    EXPECT_FALSE(cluster::GatherToFirst(slice.data(), 3, 0, 4, whole.data(), error));
    EXPECT_NE(error.find("do not tile the array of 4 entries"), std::string::npos) << error;
    EXPECT_FALSE(cluster::GatherToFirst(slice.data(), 4, 1, 5, whole.data(), error));
    EXPECT_FALSE(cluster::GatherToFirst(slice.data(), 4, 0, 4, nullptr, error));
    EXPECT_NE(error.find("no array"), std::string::npos) << error;
}

TEST(ClusterSingle, AbortPrintsTheMessageAndExitsWithTheCode) {
    EXPECT_EXIT(cluster::Abort("the table is lost", 5), testing::ExitedWithCode(5),
                "^tavrinn-tbgen: the table is lost\n$");
}

TEST(ClusterSingle, AWrongNumberOfPartsEndsTheProcess) {
    std::vector<std::vector<uint64_t>> in, out(2);
    std::string error;
    EXPECT_EXIT(cluster::Exchange(out, in, error), testing::ExitedWithCode(3),
                "Exchange was given 2 parts for 1 processes");
}

#ifdef TAVRINN_TBGEN_BINARY
// A build without MPI started by mpirun would make every process a whole run into the same
// directory; it refuses to generate (the environment of such a start is faked here). Listing the
// plan stays allowed.
TEST(ClusterSingle, BuildWithoutMpiRefusesToGenerateUnderMpirun) {
    if (cluster::Built()) GTEST_SKIP() << "built with MPI";
    const std::string dir = testing::TempDir() + "cluster_no_mpi";
    const std::string env = "OMPI_COMM_WORLD_SIZE=2 OMPI_COMM_WORLD_RANK=0 ";
    const std::string bin = TAVRINN_TBGEN_BINARY;
    EXPECT_EQ(RunCommand(env + bin + " -o " + dir + " KNvK > " + dir + ".out 2> " + dir + ".err"),
              2);
    EXPECT_EQ(ReadFile(dir + ".err"), "tavrinn-tbgen was built without MPI: run it without mpirun, "
                                      "or configure with libopenmpi-dev installed\n");
    EXPECT_EQ(RunCommand("test -e " + dir), 1) << "nothing is written";
    EXPECT_EQ(RunCommand("OMPI_COMM_WORLD_SIZE=2 OMPI_COMM_WORLD_RANK=1 " + bin + " -o " + dir +
                         " KNvK 2> " + dir + ".err"),
              2);
    EXPECT_EQ(ReadFile(dir + ".err"), "") << "the other processes stay silent";
    EXPECT_EQ(RunCommand(env + bin + " --plan -o " + dir + " KNvK > /dev/null"), 0);
}
#endif

} // namespace
