// Checkpoints of a generation's share: a file's decided values laid back exactly over what the
// moves pass gives, every kind of mismatch or damage refused with its reason and never half-used,
// the older files dropped after a save, and a run killed while it saves its share continued to
// the files of an uninterrupted run.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "atomic_write.h"
#include "support/shell_command.h"
#include "tbgen/checkpoint.h"
#include "tbgen/slot_codes.h"

namespace fs = std::filesystem;
using namespace tbgen;

namespace {

void Write(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Names(const std::string &dir) {
    std::set<std::string> sorted;
    if (fs::is_directory(dir))
        for (const auto &e : fs::directory_iterator(dir))
            sorted.insert(e.path().filename().string());
    std::string names;
    for (const std::string &n : sorted)
        names += n + " ";
    return names;
}

// A share of one table of 5000 positions with two en-passant states: slots that are no
// position, undecided ones, draws, and wins and losses short and long.
int16_t Code(size_t i) {
    const int plies = int(i * 37 % 300);
    switch (i % 7) {
    case 0: return Illegal;
    case 1: return int16_t(Pending + i % 100 + CountSpan * (i % 3));
    case 2: return int16_t(CannotLose);
    case 3: return 0;
    case 4: case 5: return int16_t(MateValue - plies);
    default: return int16_t(-(MateValue - plies));
    }
}

struct OneTable {
    Distribution dist{false};
    SlotStore store;
    std::vector<uint16_t> lowest;
    Share share;
    explicit OneTable(uint64_t positions = 5000) {
        dist.DealOut(store, positions);
        share.tables.push_back({&store, &lowest});
    }
    void Fill(size_t epStates = 2) {
        store.value.resize(store.own);
        for (size_t i = 0; i < store.value.size(); ++i)
            store.value[i] = Code(i);
        store.epKeys = {8 * 100 + 3, 8 * 4000 + 6, 8 * 4500 + 1};
        store.epKeys.resize(epStates);
        store.epValue = {-31000 + 2000, 12, 0};
        store.epValue.resize(epStates);
        lowest.assign(store.LocalSlots() / 256 + 1, 0xFFFF);
        lowest[3] = 9;
        share.ply = 8;
        share.longest = 41;
    }
    // What a moves pass leaves: every position undecided, with other counts (a few decided at
    // once), the lowest plies not yet known.
    void MovesPass(size_t epStates = 2) {
        Fill(epStates);
        for (size_t i = 0; i < store.value.size(); ++i)
            if (store.value[i] != Illegal)
                store.value[i] = i % 5 == 0 && !IsUndecided(store.value[i])
                                     ? store.value[i]
                                     : int16_t(Pending + 7);
        for (int16_t &v : store.epValue)
            v = int16_t(Pending + 3);
        lowest.assign(lowest.size(), 0xFFFF);
        share.ply = share.longest = 0;
    }
    bool Empty() const {
        return store.value.empty() && store.epKeys.empty() && store.epValue.empty() &&
               lowest.empty();
    }
};

// The arrays a resumed share must hold: the saved decided values, the moves pass's codes
// elsewhere.
void ExpectLaidOver(const OneTable &loaded, const OneTable &saved, int ply = 8) {
    ASSERT_EQ(loaded.store.value.size(), saved.store.value.size());
    for (size_t i = 0; i < saved.store.value.size(); ++i) {
        const int16_t want = IsUndecided(saved.store.value[i]) ? int16_t(Pending + 7)
                                                               : saved.store.value[i];
        ASSERT_EQ(loaded.store.value[i], want) << i;
    }
    EXPECT_EQ(loaded.store.epValue, (std::vector<int16_t>{-29000, int16_t(Pending + 3)}));
    EXPECT_EQ(loaded.lowest, saved.lowest);
    EXPECT_EQ(loaded.share.ply, ply);
    EXPECT_EQ(loaded.share.longest, 41);
}

struct Checkpoint : testing::Test {
    std::string dir = "/tmp/tavrinn-checkpoint-" + std::to_string(getpid());
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(Checkpoint, ASavedShareLaysItsDecidedValuesBackOverTheMovesPass) {
    OneTable saved;
    saved.Fill();
    const std::string path = CheckpointPath(dir, "KQvK", 0, 1, 8);
    std::string error;
    ASSERT_TRUE(SaveShare(path, "KQvK", saved.dist, saved.share, error, 3)) << error;
    EXPECT_EQ(Names(dir), "KQvK.0-of-1.ply8 ");
    // Far smaller than the two bytes a slot it stands for.
    EXPECT_LT(fs::file_size(path), 5000u);
    OneTable loaded;
    ASSERT_TRUE(CheckShare(path, "KQvK", loaded.dist, 8, loaded.share, error)) << error;
    EXPECT_EQ(loaded.share.longest, 41);
    EXPECT_TRUE(loaded.Empty()); // a check reads no array
    loaded.MovesPass();
    ASSERT_TRUE(OverlayShare(path, "KQvK", loaded.dist, 8, loaded.share, error)) << error;
    ExpectLaidOver(loaded, saved);
}

// Each case changes the file or the run that reads it; the load names the difference and leaves
// the share empty.
TEST_F(Checkpoint, AFileOfAnotherRunOrDamagedIsRefusedWithItsReason) {
    struct Case {
        const char *what;
        std::function<void(std::string &bytes)> edit;
        std::string material = "KQvK";
        int rank = 0, size = 1, ply = 8;
        uint64_t positions = 5000;
        const char *reason;
    };
    auto replace = [](const char *from, const char *to) {
        return [=](std::string &bytes) { bytes.replace(bytes.find(from), std::strlen(from), to); };
    };
    auto none = [](std::string &) {};
    const Case cases[] = {
        {"another material", none, "KRvK", 0, 1, 8, 5000, "a checkpoint of KQvK"},
        {"another process", none, "KQvK", 1, 3, 8, 5000, "written by process 0 of 1"},
        {"another deal", none, "KQvK", 0, 1, 8, 6000, "of another deal of the tables"},
        {"renamed to another ply", none, "KQvK", 0, 1, 9, 5000, "its header says ply 8"},
        {"another binary", replace("binary ", "binary 0"), "KQvK", 0, 1, 8, 5000,
         "written by another build of tavrinn-tbgen"},
        {"an older version", replace("tavrinn-tbgen checkpoint 2", "tavrinn-tbgen checkpoint 1"),
         "KQvK", 0, 1, 8, 5000, "not a checkpoint of this generator"},
        {"a frame byte changed", [](std::string &b) { b[b.size() - 20] ^= 1; }, "KQvK", 0, 1, 8,
         5000, "damaged ("},
        {"cut short", [](std::string &b) { b.pop_back(); }, "KQvK", 0, 1, 8, 5000,
         "damaged (its frame is cut short)"},
        {"a byte after the frame", [](std::string &b) { b += 'x'; }, "KQvK", 0, 1, 8, 5000,
         "damaged (bytes after its frame)"},
        {"the header cut short", [](std::string &b) { b.resize(40); }, "KQvK", 0, 1, 8, 5000,
         "damaged (its header is cut short)"},
    };
    OneTable saved;
    saved.Fill();
    const std::string path = dir + "/share";
    std::string error;
    ASSERT_TRUE(SaveShare(path, "KQvK", saved.dist, saved.share, error)) << error;
    const std::string good = ReadFile(path);
    for (const Case &c : cases) {
        std::string bytes = good;
        c.edit(bytes);
        Write(path, bytes);
        OneTable loaded(c.positions);
        loaded.dist.rank = loaded.store.rank = c.rank;
        loaded.dist.size = c.size;
        error.clear();
        EXPECT_FALSE(CheckShare(path, c.material, loaded.dist, c.ply, loaded.share, error))
            << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        // Laid over, it fails the same way and leaves nothing half-used.
        loaded.MovesPass();
        error.clear();
        EXPECT_FALSE(OverlayShare(path, c.material, loaded.dist, c.ply, loaded.share, error))
            << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(loaded.Empty()) << c.what;
    }
    // A sound file over a moves pass that disagrees with it: other en-passant states, or a slot
    // decided at once that the file has undecided.
    Write(path, good);
    OneTable other;
    other.MovesPass(3);
    EXPECT_FALSE(OverlayShare(path, "KQvK", other.dist, 8, other.share, error));
    EXPECT_NE(error.find("do not match the tables"), std::string::npos) << error;
    EXPECT_TRUE(other.Empty());
    OneTable decided;
    decided.MovesPass();
    decided.store.value[1] = 0;
    EXPECT_FALSE(OverlayShare(path, "KQvK", decided.dist, 8, decided.share, error));
    EXPECT_NE(error.find("do not match the moves"), std::string::npos) << error;
}

TEST_F(Checkpoint, ASaveDropsTheOlderFilesAndAResumeTakesTheLastOne) {
    CheckpointPlace place{dir + "/checkpoint", "KQvK", 0, nullptr};
    int told = -1;
    place.resumed = [&](int ply) { told = ply; };
    OneTable saved;
    saved.Fill();
    Checkpoints checkpoints{&place, &saved.dist};
    std::string error;
    for (int ply : {3, 7}) {
        saved.share.ply = ply;
        ASSERT_TRUE(checkpoints.SaveIfDue(saved.share, error)) << error;
    }
    // Another material's and another process count's stay: they are not this share's.
    Write(place.dir + "/KQvKR.0-of-1.ply2", "x");
    Write(place.dir + "/KQvK.0-of-2.ply9", "x");
    EXPECT_EQ(Names(place.dir), "KQvK.0-of-1.ply7 KQvK.0-of-2.ply9 KQvKR.0-of-1.ply2 ");

    OneTable loaded;
    Checkpoints again{&place, &loaded.dist};
    EXPECT_EQ(again.Resume(loaded.share), 7);
    EXPECT_EQ(told, 7);
    loaded.MovesPass();
    ASSERT_TRUE(again.Overlay(loaded.share));
    ExpectLaidOver(loaded, saved, 7);

    // Not due: nothing is written.
    place.seconds = 600;
    saved.share.ply = 8;
    ASSERT_TRUE(checkpoints.SaveIfDue(saved.share, error));
    EXPECT_FALSE(fs::exists(CheckpointPath(place.dir, "KQvK", 0, 1, 8)));

    // The last file damaged: the table starts over, with no array of the file kept.
    {
        std::fstream f(CheckpointPath(place.dir, "KQvK", 0, 1, 7),
                       std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(-1, std::ios::end);
        f.put('\x55');
    }
    OneTable damaged;
    told = -1;
    Checkpoints third{&place, &damaged.dist};
    EXPECT_EQ(third.Resume(damaged.share), -1);
    EXPECT_EQ(told, -1);
    EXPECT_TRUE(damaged.Empty());

    RemoveCheckpoints(place.dir, "KQvK");
    EXPECT_EQ(Names(place.dir), "KQvKR.0-of-1.ply2 ");
    RemoveCheckpoints(place.dir, "KQvKR");
    EXPECT_FALSE(fs::exists(place.dir));
}

TEST_F(Checkpoint, ASaveThatCannotBeWrittenFailsWithTheReason) {
    Write(dir + "/checkpoint", "a file where the directory goes");
    CheckpointPlace place{dir + "/checkpoint", "KQvK", 0, nullptr};
    OneTable saved;
    saved.Fill();
    Checkpoints checkpoints{&place, &saved.dist};
    std::string error;
    EXPECT_FALSE(checkpoints.SaveIfDue(saved.share, error));
    EXPECT_EQ(error.find("cannot save its checkpoint: cannot create directory " + place.dir), 0u)
        << error;
}

#ifdef TAVRINN_TBGEN_BINARY
const std::string Binary = TAVRINN_TBGEN_BINARY;

std::string Manifests(const std::string &dir) {
    std::string all;
    for (const char *sub : {"2", "3", "4"})
        all += ReadFile(dir + "/" + sub + "/MANIFEST");
    return all;
}

// A single process saving at every ply, killed at file steps spread over its checkpoints: the
// next run says where it resumes and ends with the files of a run never stopped, no checkpoint
// or temporary left. KRvKN resumes with many positions still counting their moves.
struct CheckpointRun : Checkpoint {
    void KillAndResume(const std::string &material, int firstStep, int stride, int resumes) {
        const std::string reference = dir + "/reference", out = dir + "/out";
        ASSERT_EQ(Shell(Binary + " -t 2 -o " + reference + " " + material + " > /dev/null"), 0);
        const std::string expected = Manifests(reference);
        const std::string run = "TAVRINN_TBGEN_CHECKPOINT_SECONDS=0 " + Binary + " -t 2 -o " +
                                out + " " + material + " > " + dir + "/log 2>&1";
        int resumed = 0;
        for (int step = firstStep;; step += stride) {
            fs::remove_all(out);
            const int code = Shell("TAVRINN_TBGEN_KILL_AT=" + std::to_string(step) + " " + run);
            if (code == 0) break; // past the last step
            ASSERT_EQ(code, 128 + SIGKILL) << step;
            ASSERT_EQ(Shell(run), 0) << step << "\n" << ReadFile(dir + "/log");
            resumed += ReadFile(dir + "/log").find("resuming " + material + " from ply ") !=
                       std::string::npos;
            EXPECT_EQ(Manifests(out), expected) << step;
            EXPECT_FALSE(fs::exists(out + "/checkpoint"))
                << step << ": " << Names(out + "/checkpoint");
            EXPECT_EQ(Shell(Binary + " --check " + out + " > /dev/null"), 0) << step;
        }
        EXPECT_GE(resumed, resumes);
    }
};

TEST_F(CheckpointRun, KilledWhileSavingItsShareEndsWithTheSameFiles) {
    KillAndResume("KRvK", 4, 7, 3);
    KillAndResume("KRvKN", 160, 29, 5);
}
#endif

} // namespace
