// Six-man materials and the generator's plans: names, the whole six-man set in a dependency
// order, exact index sizes, and the plan of a run against what the run makes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "support/shell_command.h"
#include "tbgen/plan.h"
#include "tbgen/table_files.h"
#include "tbgen/tbgen.h"

using namespace tbgen;

namespace {

std::string Megabytes(uint64_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", double(bytes) / 1048576.0);
    return buf;
}

TEST(SixManPlan, SixManMaterialsAreNamedAsTheReadersNameTheirTables) {
    struct Case {
        const char *text, *name, *subdir;
        std::vector<std::string> tables;
    };
    const Case cases[] = {
        {"KRRvKRR", "KRRvKRR", "6", {"RRrr"}}, {"KQQvKRR", "KQQvKRR", "6", {"QQrr", "RRqq"}},
        {"KRPvKRP", "KRPvKRP", "6", {"RPrp"}}, {"KQRBvKN", "KQRBvKN", "6", {"QRBn", "Nqrb"}},
        {"ZQvKR", "ZQr", "Z", {"ZQr", "ZRq"}}, {"ZrQ", "ZQr", "Z", {"ZQr", "ZRq"}},
        {"ZvKRR", "Zrr", "Z", {"Zrr", "ZRR"}}, {"ZPp", "ZPp", "Z", {"ZPp"}},
    };
    for (const Case &c : cases) {
        Material m;
        std::string error;
        ASSERT_TRUE(ParseMaterial(c.text, m, error)) << c.text << ": " << error;
        EXPECT_EQ(MenOf(m), 6) << c.text;
        EXPECT_EQ(MaterialName(m), c.name) << c.text;
        EXPECT_EQ(SubdirOf(m), c.subdir) << c.text;
        EXPECT_EQ(TableNames(m), c.tables) << c.text;
        // The run makes the folder of its files; a TripleBase file only where the format holds
        // the table (the Z tables).
        EXPECT_NE(std::find_if(std::begin(OutputSubdirs), std::end(OutputSubdirs),
                               [&](const char *d) { return SubdirOf(m) == d; }),
                  std::end(OutputSubdirs))
            << c.text;
        size_t triples = 0;
        for (const OutputFile &f : FilesOfMaterial(m)) {
            EXPECT_EQ(f.subdir, c.subdir) << c.text;
            triples += f.name.rfind("TRIPLE.", 0) == 0;
        }
        EXPECT_EQ(triples, m.pairs > 0 ? c.tables.size() : 0) << c.text;
    }
    const std::pair<const char *, const char *> bad[] = {
        {"KQRBNvKP", "at most six men"}, {"ZQRB", "at most two units"},
        {"ZZQ", "at most two units"},    {"ZQvKr", "unknown unit 'r'"},
        {"ZQvKX", "unknown unit 'X'"},
    };
    for (const auto &[text, message] : bad) {
        Material m;
        std::string error;
        EXPECT_FALSE(ParseMaterial(text, m, error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << text << ": " << error;
    }
}

TEST(SixManPlan, SixManSetHoldsEveryMaterialOnce) {
    const std::vector<Material> six = MaterialsOfMen(6);
    std::set<std::string> seen;
    int z = 0;
    for (const Material &m : six) {
        EXPECT_EQ(MenOf(m), 6) << MaterialName(m);
        EXPECT_TRUE(seen.insert(MaterialKey(m)).second) << MaterialName(m);
        if (m.pairs) {
            ++z;
            EXPECT_EQ(m.white.size() + m.black.size(), 2u) << MaterialName(m);
        }
    }
    // 4-0: 70, 3-1: 35 x 5, 2-2: 15 x 16 / 2; a pair and two units: 15 on one side, 15 split.
    EXPECT_EQ(six.size() - size_t(z), 70u + 175u + 120u);
    EXPECT_EQ(z, 30);
    EXPECT_EQ(MaterialsOfMen(5).size(), 110u); // the five-man set keeps no Z table
    for (const char *name : {"KRRvKRR", "KQQvKRR", "KPPPPvK", "ZQr", "ZPp"}) {
        Material m;
        std::string error;
        ASSERT_TRUE(ParseMaterial(name, m, error));
        EXPECT_TRUE(seen.count(MaterialKey(m))) << name;
    }
}

TEST(SixManPlan, PlanListsDependenciesFirstWithTheirExactIndexSizes) {
    Material m;
    std::string error;
    ASSERT_TRUE(ParseMaterial("KQvKR", m, error));
    std::vector<PlannedMaterial> plan = PlanRun({m}, "", false);
    // KQvK and KRvK: 462 king pairs x 64 squares, both sides to move; KQvKR 462 x 64 x 64 twice.
    const std::vector<std::tuple<std::string, uint64_t, int>> expected = {
        {"KRvK", 59136, 0}, {"KQvK", 59136, 0}, {"KQvKR", 3784704, 1}};
    ASSERT_EQ(plan.size(), expected.size());
    for (size_t i = 0; i < plan.size(); ++i) {
        EXPECT_EQ(plan[i].name, std::get<0>(expected[i]));
        EXPECT_EQ(plan[i].positions, std::get<1>(expected[i]));
        EXPECT_EQ(plan[i].level, std::get<2>(expected[i]));
        EXPECT_TRUE(plan[i].tripleFiles);
        EXPECT_FALSE(plan[i].complete);
    }

    // The whole six-man set: every material once, after everything it needs.
    plan = PlanRun(MaterialsOfMen(6), "", false);
    std::map<std::string, size_t> at;
    for (size_t i = 0; i < plan.size(); ++i)
        EXPECT_TRUE(at.emplace(MaterialKey(plan[i].material), i).second) << plan[i].name;
    for (const Material &six : MaterialsOfMen(6))
        EXPECT_TRUE(at.count(MaterialKey(six)));
    for (size_t i = 0; i < plan.size(); ++i)
        for (const Material &s : Successors(plan[i].material)) {
            const std::string id = MaterialKey(s);
            ASSERT_TRUE(at.count(id)) << MaterialName(s);
            EXPECT_LT(at[id], i) << MaterialName(s) << " before " << plan[i].name;
            EXPECT_LT(plan[at[id]].level, plan[i].level) << plan[i].name;
        }
    // Identical units combined as the readers' indices combine them (the TotalBase index also
    // combines the last two slots); tables of four units are made in the TotalBase numbering,
    // the others in the TripleBase one; the TripleBase block starts hold 30 bits of index.
    struct Size {
        const char *name;
        uint64_t made, total;
    };
    const Size sizes[] = {
        {"KRRvKRR", 462ull * 2016 * 2016, 462ull * 2016 * 2016},
        {"KQRBvKN", 2 * 462ull * 64 * 64 * 64 * 64, 2 * 462ull * 64 * 64 * 64 * 64},
        {"KPPPPvK", 2 * 1806ull * 194580, 2 * 1806ull * 194580},
        {"ZQr", 2 * 1806ull * 40 * 64 * 64, 2 * 1806ull * 40 * 64 * 64},
    };
    for (const Size &s : sizes) {
        const PlannedMaterial *p = nullptr;
        for (const PlannedMaterial &q : plan)
            if (q.name == s.name) p = &q;
        ASSERT_NE(p, nullptr) << s.name;
        EXPECT_EQ(p->positions, s.made) << s.name;
        EXPECT_EQ(p->totalPositions, s.total) << s.name;
        EXPECT_EQ(p->tripleFiles, p->material.pairs > 0) << s.name;
        EXPECT_EQ(p->tripleBytes > 0, p->material.pairs > 0) << s.name;
    }
}

// The plan of a run into a directory against that run's own "memory needed" lines, then the
// plan again once the run has left its files.
TEST(SixManPlan, PlanMatchesWhatTheRunMakes) {
    const std::string bin = TAVRINN_TBGEN_BINARY;
    const std::string dir = "/tmp/tavrinn-tbgen-plan-" + std::to_string(getpid());
    RunCommand("rm -rf '" + dir + "'");
    const std::regex made(R"(^(\S+): \S+ positions, memory needed ([0-9.]+) MB$)");
    auto runLines = [&](const std::string &args) {
        std::vector<std::pair<std::string, std::string>> lines;
        EXPECT_EQ(RunCommand(bin + " -t 2 -o " + dir + " " + args + " > " + dir + ".out 2>&1"), 0);
        std::istringstream in(ReadFile(dir + ".out"));
        std::smatch match;
        for (std::string line; std::getline(in, line);)
            if (std::regex_match(line, match, made)) lines.emplace_back(match[1], match[2]);
        return lines;
    };
    auto planLines = [&](const std::vector<Material> &materials) {
        std::vector<std::pair<std::string, std::string>> lines;
        for (const PlannedMaterial &p : PlanRun(materials, dir, false))
            if (!p.complete) lines.emplace_back(p.name, Megabytes(p.memoryNow));
        return lines;
    };
    const std::vector<Material> three = MaterialsOfMen(3);
    std::vector<std::pair<std::string, std::string>> planned = planLines(three);
    EXPECT_EQ(planned.size(), 5u);
    EXPECT_EQ(runLines("3"), planned);
    EXPECT_TRUE(planLines(three).empty());

    // KQvKR reads KQvK and KRvK from their files, complete in the directory now.
    Material m;
    std::string error;
    ASSERT_TRUE(ParseMaterial("KQvKR", m, error));
    planned = planLines({m});
    ASSERT_EQ(planned.size(), 1u);
    EXPECT_EQ(runLines("KQvKR"), planned);

    ASSERT_EQ(RunCommand(bin + " --plan -o " + dir + " KQvKR 3 > " + dir + ".out 2>&1"), 0);
    const std::string out = ReadFile(dir + ".out");
    EXPECT_NE(out.find("complete in " + dir), std::string::npos) << out;
    EXPECT_NE(out.find("total: 0 materials to make (6 complete)"), std::string::npos) << out;
    RunCommand("rm -rf '" + dir + "' '" + dir + ".out'");
}

// --plan and the run find a material complete alike: by the manifests, not by the files being
// there. KQvKP's lines dropped from the manifests (as a run killed between the renames and the
// manifest leaves them) make it a table to make for both, and --check names its files. Then the
// planned file sizes against the files the run wrote.
TEST(SixManPlan, PlanAndRunAgreeOnWhatIsCompleteAndThePlannedSizesAreNearTheFiles) {
    const std::string bin = TAVRINN_TBGEN_BINARY;
    const std::string dir = "/tmp/tavrinn-tbgen-complete-" + std::to_string(getpid());
    const std::string out = dir + ".out";
    RunCommand("rm -rf '" + dir + "'");
    ASSERT_EQ(RunCommand(bin + " -t 2 -o " + dir + " KQvKP > " + out + " 2>&1"), 0);
    Material kqkp;
    std::string error;
    ASSERT_TRUE(ParseMaterial("KQvKP", kqkp, error));
    const std::vector<PlannedMaterial> plan = PlanRun({kqkp}, dir, false);
    ASSERT_EQ(plan.size(), 10u);
    for (const PlannedMaterial &p : plan) {
        EXPECT_TRUE(p.complete) << p.name;
        // Within 30% of the files: the rates measured on these materials.
        uint64_t triple = 0, total = 0;
        for (const OutputFile &f : FilesOfMaterial(p.material)) {
            const uint64_t size = uint64_t(std::ifstream(f.Path(dir), std::ios::ate).tellg());
            (f.name.rfind("TRIPLE.", 0) == 0 ? triple : total) += size;
        }
        EXPECT_TRUE(p.measuredRates) << p.name;
        EXPECT_NEAR(double(p.tripleBytes), double(triple), 0.3 * double(triple) + 64) << p.name;
        EXPECT_NEAR(double(p.totalBytes), double(total), 0.3 * double(total) + 64) << p.name;
    }
    ASSERT_EQ(RunCommand(bin + " --plan -o " + dir + " KQvKP > " + out + " 2>&1"), 0);
    EXPECT_NE(ReadFile(out).find("total: 0 materials to make (10 complete)"), std::string::npos)
        << ReadFile(out);

    {
        const std::string manifest = dir + "/4/MANIFEST";
        ASSERT_EQ(RunCommand("grep -v ' KQvKP ' " + manifest + " > " + out + " && mv " + out +
                             " " + manifest),
                  0);
    }
    ASSERT_EQ(RunCommand(bin + " --plan -o " + dir + " KQvKP > " + out + " 2>&1"), 0);
    const std::string planned = ReadFile(out);
    EXPECT_NE(planned.find("total: 1 materials to make (9 complete)"), std::string::npos)
        << planned;
    EXPECT_NE(planned.find("\nKQvKP "), std::string::npos) << planned;
    EXPECT_EQ(RunCommand(bin + " --check " + dir + " > " + out + " 2>&1"), 1);
    EXPECT_NE(ReadFile(out).find("4/TRIPLE.Qp: not in the manifest"), std::string::npos)
        << ReadFile(out);
    ASSERT_EQ(RunCommand(bin + " -t 2 -o " + dir + " KQvKP > " + out + " 2>&1"), 0);
    const std::string run = ReadFile(out);
    EXPECT_EQ(run.find("KQvKP: complete"), std::string::npos) << run;
    EXPECT_NE(run.find("\nKQvKP: "), std::string::npos) << run;
    EXPECT_EQ(RunCommand(bin + " --check " + dir + " > /dev/null"), 0);
    RunCommand("rm -rf '" + dir + "' '" + out + "'");
}

TEST(SixManPlan, ProgramPlansSixManTablesAndRefusesRunsTooLargeForTheMachine) {
    const std::string bin = TAVRINN_TBGEN_BINARY;
    const std::string dir = "/tmp/tavrinn-tbgen-six-" + std::to_string(getpid());
    const std::string out = dir + ".out";
    struct Case {
        std::string args;
        int code; // 0, or non-zero
        const char *message;
    };
    const Case cases[] = {
        {"--plan -o " + dir + " 6", 0, "total: 544 materials to make (0 complete)"},
        {"--plan -o " + dir + " ZQvKR", 0, "\nZQr "},
        {"--plan KQvKX", 2, "unknown unit 'X'"},
        {"--plan 7", 2, "not supported"},
        // On several machines each holds its share of a table: the six-man set fits 8 machines,
        // not 3.
        {"--plan --machines 3 -t 2 KRRvKRR", 0, "3 machines of 2 threads, 22528 MB usable each"},
        {"--plan --machines 8 -t 2 6", 0, "hours on 8 machines"},
        {"--plan --machines 3 -t 2 6", 3,
         "KQRBPvK needs 29295.9 MB on process 0's machine, more than 22528.0 MB"},
        {"--machines 2 KQvKR", 2, "--machines is an option of --plan"},
        {"--plan --machines 0 KQvKR", 2, "--machines needs a number of machines"},
        // Six-man runs the machine cannot hold are refused before their first table.
        {"-o " + dir + " KRRvKRR", 3, "KRRvKRR needs 3728.7 MB, more than this machine's 953.7 MB"},
        {"-o " + dir + " 6", 3, "MB, more than this machine's 953.7 MB; not started (it holds tables of up to"},
        {"-o " + dir + " ZQr", 3, " needs "},
    };
    for (const Case &c : cases) {
        int code = RunCommand("TAVRINN_TBGEN_MEMORY_LIMIT=1000000000 " + bin + " " + c.args + " > " + out + " 2>&1");
        EXPECT_EQ(code, c.code) << c.args;
        EXPECT_NE(ReadFile(out).find(c.message), std::string::npos)
            << c.args << ": " << ReadFile(out);
        EXPECT_NE(access(dir.c_str(), F_OK), 0) << c.args << ": nothing is written";
    }
    RunCommand("rm -rf '" + dir + "' '" + out + "'");
}

} // namespace
