/*
 * Gives each test a throwaway copy of the generated tables to damage, and reads values back
 * through the total or the triple reader. SetUp makes the copy, the editing methods change it by
 * paths relative to dir, and Register hands it to the total reader. SampleValues and WrongValues
 * then work as a pair: one sample serves as the reference for a later one. In both readers'
 * results, -100 stands for no answer.
 */
#include "egdb/damaged_tables.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "board/attacks.h"
#include "egdb/egdb_options.h"
#include "egdb/manifest.h"
#include "egdb/total.h"
#include "egdb/total_files.h"
#include "egdb/triple.h"
#include "egdb/triple_files.h"
#include "shell/command_loop.h"
#include "support/generated_tables.h"
#include "support/test_position.h"

namespace fs = std::filesystem;

void DamagedTables::SetUp() {
    std::string error;
    source = GeneratedTables(TestMaterials(), error);
    if (source.empty()) GTEST_SKIP() << error;
    InitEngine();
    ResetTotals();
    dir = MakeTempDirectory("tavrinn-damaged");
    for (const char *sub : {"2", "3", "4", "Z"})
        fs::copy(source + "/" + sub, dir + "/" + sub);
}

// Also runs after SetUp has skipped, when dir is still empty and there is no copy to remove.
void DamagedTables::TearDown() {
    UnloadTripleBases();
    tripleBasesLoaded = false;
    tripleBaseDirectory[0] = 0;
    totalBaseDirectory[0] = 0;
    ResetTotalBases();
    if (!dir.empty()) RemoveTree(dir);
}

void DamagedTables::ResetTotals() {
    ResetTotalBases();
    testing::internal::CaptureStdout();
    SetTotalBaseCacheSize(16);
    testing::internal::GetCapturedStdout();
}

// The .swap name is needed because a rename replaces an existing target, which would lose one of
// the two files.
void DamagedTables::Swap(const std::string &a, const std::string &b) {
    fs::rename(Path(a), Path(a + ".swap"));
    fs::rename(Path(b), Path(a));
    fs::rename(Path(a + ".swap"), Path(b));
}

void DamagedTables::Copy(const std::string &from, const std::string &to) {
    fs::copy_file(Path(from), Path(to), fs::copy_options::overwrite_existing);
}

// The old file goes first because mkfifo fails on a path that exists.
void DamagedTables::Fifo(const std::string &relative) {
    fs::remove(Path(relative));
    ASSERT_EQ(mkfifo(Path(relative).c_str(), 0644), 0);
}

void DamagedTables::Unlist(const std::string &subdir, const std::string &name) {
    Manifest m;
    std::string error;
    ASSERT_TRUE(ReadManifest(Path(subdir), m, error)) << error;
    std::vector<ManifestEntry> kept;
    for (const ManifestEntry &e : m.entries)
        if (e.name != name) kept.push_back(e);
    std::ofstream(Path(subdir + "/MANIFEST")) << FormatManifest(kept);
}

void DamagedTables::EditManifest(const std::string &subdir,
                                 const std::function<std::string(std::string)> &edit) {
    std::stringstream text;
    text << std::ifstream(Path(subdir + "/MANIFEST"), std::ios::binary).rdbuf();
    // Opening for output truncates the manifest, so the old text must already be in memory.
    std::ofstream(Path(subdir + "/MANIFEST"), std::ios::binary) << edit(text.str());
}

void DamagedTables::Patch(const std::string &relative, long offset, uint8_t byte) {
    std::fstream f(Path(relative), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.put(char(byte));
}

std::string DamagedTables::Register() {
    testing::internal::CaptureStdout();
    RegisterTotalDirectory(dir.c_str());
    return testing::internal::GetCapturedStdout();
}

int DamagedTables::Value(const char *fen, bool total) {
    TestPosition t(fen);
    ComputeAttackInfo(t.pos);
    int v = -100;
    const bool found = total ? TotalLookup(t.pos, v) : TripleLookup(t.pos, v);
    return found ? v : -100;
}

std::vector<int> DamagedTables::SampleValues(const char *shortName, bool total) {
    const TotalTable shape = ShapeOf(shortName);
    TestPosition t;
    std::vector<int> values;
    // The fixed start and step make repeated calls visit the same positions in the same order, so
    // two samples can be compared element by element.
    for (uint64_t x = 12345; values.size() < 300; x = (x + 7919 * 97) % shape.positions) {
        TablePlacement pl;
        IndexToPlacement(shape, x, pl);
        for (bool white : {true, false}) {
            if (!SetPlacement(t.pos, shape, pl, white)) continue;
            ComputeAttackInfo(t.pos);
            int v = -100;
            const bool found = total ? TotalLookup(t.pos, v) : TripleLookup(t.pos, v);
            values.push_back(found ? v : -100);
        }
    }
    // One index can add two values, so 299 can grow to 301; the extra one is cut.
    values.resize(300);
    return values;
}

// A reference of {5, -100, 3} against {5, 2, -100} gives 1: only the 2 is an answer that differs.
int WrongValues(const std::vector<int> &reference, const std::vector<int> &values) {
    int wrong = 0;
    for (size_t i = 0; i < reference.size() && i < values.size(); i++)
        wrong += values[i] != -100 && values[i] != reference[i];
    return wrong;
}
