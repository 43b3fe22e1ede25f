// The generator's process layer as a single process (a plain start, or a build without MPI), and
// the split of a table's positions between processes. The runs under mpirun are in
// tests/mpi/cluster_mpi_test.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/shell_command.h"
#include "tbgen/cluster.h"

namespace cluster = tbgen::cluster;

namespace {

// The ranges tile [0, total) in rank order, differ in length by at most one with the longer ones
// first, and OwnerIn names the range of every slot.
TEST(ClusterRanges, RangesTileTheTotalAndOwnerIsTheirInverse) {
    std::vector<uint64_t> totals;
    for (uint64_t t = 0; t <= 50; ++t)
        totals.push_back(t);
    for (int size = 1; size <= 7; ++size) {
        for (uint64_t total : totals) {
            uint64_t next = 0;
            for (int rank = 0; rank < size; ++rank) {
                auto [first, end] = cluster::RangeOf(rank, size, total);
                ASSERT_EQ(first, next) << "size " << size << " total " << total << " rank " << rank;
                ASSERT_EQ(end - first, total / size + (uint64_t(rank) < total % size ? 1 : 0));
                for (uint64_t slot = first; slot < end; ++slot)
                    ASSERT_EQ(cluster::OwnerIn(slot, total, size), rank)
                        << "size " << size << " total " << total << " slot " << slot;
                next = end;
            }
            ASSERT_EQ(next, total);
        }
    }
}

TEST(ClusterRanges, LargeTotalsSplitWithoutOverflow) {
    const uint64_t total = (uint64_t(1) << 62) + 5;
    for (int size : {2, 3, 7, 1000}) {
        uint64_t next = 0;
        for (int rank = 0; rank < size; ++rank) {
            auto [first, end] = cluster::RangeOf(rank, size, total);
            ASSERT_EQ(first, next);
            for (uint64_t slot : {first, end - 1, first + (end - first) / 2})
                ASSERT_EQ(cluster::OwnerIn(slot, total, size), rank);
            next = end;
        }
        EXPECT_EQ(next, total);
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
    EXPECT_EQ(cluster::OwnedRange(17), std::make_pair(uint64_t(0), uint64_t(17)));
    EXPECT_EQ(cluster::OwnerOf(16, 17), 0);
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
