// TripleLookup speed over a file of FENs: nanoseconds (processor time) per look-up on resident
// tables, one core, the positions in file order. Each FEN is set up once; each look-up then
// loads its position, computes the attack information (a caller's duty) and looks it up, so the
// figure is the cost of a value from a bare position. The loading alone is timed in a pass of
// its own and taken off. A warm-up pass first, then PASSES timed passes; the median is printed.
//
//     build/triple_lookup_bench DIR FENFILE [PASSES]      time the look-ups
//     build/triple_lookup_bench --split FENFILE CHECK QUIET
//                              writes the positions with the side to move in check to CHECK,
//                              the others to QUIET (no tables needed)
//
// DUMP=FILE writes the value of every position (1, 0, -1; -100 when the look-up fails), one a
// line, for comparing with another prober's answers.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "board/attacks.h"
#include "egdb/egdb_options.h"
#include "egdb/startup.h"
#include "egdb/triple.h"
#include "shell/command_loop.h"
#include "shell/position_cmd.h"

namespace {

double CpuNs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// The board fields of a set-up position (up to the king squares) and its ply state: all that
// make, unmake, the generators and the attack information read.
constexpr size_t BoardBytes = offsetof(Position, height);
struct Sample {
    uint8_t board[BoardBytes];
    PlyState state;
};

void Load(Position &pos, const Sample &s) {
    std::memcpy(static_cast<void *>(&pos), s.board, BoardBytes);
    *pos.state = s.state;
}

// Sets up a FEN; false when the engine refuses it.
bool SetFen(Position &pos, const std::string &fen) {
    PositionCommand(pos, ("fen " + fen).c_str());
    if (!positionValid) return false;
    ComputeAttackInfo(pos);
    return true;
}

std::vector<std::string> ReadLines(const char *path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

int Split(Position &pos, const char *fens, const char *checkPath, const char *quietPath) {
    std::FILE *check = std::fopen(checkPath, "w");
    std::FILE *quiet = std::fopen(quietPath, "w");
    if (!check || !quiet) {
        std::fprintf(stderr, "cannot write %s or %s\n", checkPath, quietPath);
        return 1;
    }
    long inCheck = 0, other = 0, refused = 0;
    for (const std::string &fen : ReadLines(fens)) {
        if (!SetFen(pos, fen)) {
            refused++;
            continue;
        }
        const bool c = InCheck(pos);
        std::fprintf(c ? check : quiet, "%s\n", fen.c_str());
        (c ? inCheck : other)++;
    }
    std::fclose(check);
    std::fclose(quiet);
    std::printf("%ld in check, %ld not, %ld refused\n", inCheck, other, refused);
    return refused ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    const bool split = argc == 5 && !std::strcmp(argv[1], "--split");
    if (!split && argc != 3 && argc != 4) {
        std::fprintf(stderr,
                     "usage: %s TABLE-DIRECTORY FENFILE [PASSES]\n"
                     "       %s --split FENFILE CHECK QUIET\n",
                     argv[0], argv[0]);
        return 2;
    }
    // The engine's start-up lines and those of the loader are not wanted here.
    std::FILE *saved = stdout;
    stdout = std::fopen("/dev/null", "w");
    InitEngine();
    dbInEval = false;  // setting up a position evaluates it: no probes there
    Position pos{};
    AllocateStateStack(pos);
    if (split) {
        std::fclose(stdout);
        stdout = saved;
        return Split(pos, argv[2], argv[3], argv[4]);
    }
    std::snprintf(tripleBaseDirectory, DirectoryLength, "%s", argv[1]);
    LoadTripleBases();
    std::fclose(stdout);
    stdout = saved;
    const int passes = argc > 3 ? std::max(1, std::min(64, std::atoi(argv[3]))) : 5;
    if (tripleTableCount == 0) {
        std::fprintf(stderr, "no tables in %s\n", argv[1]);
        return 1;
    }

    std::vector<Sample> samples;
    long refused = 0;
    for (const std::string &fen : ReadLines(argv[2])) {
        if (!SetFen(pos, fen)) {
            refused++;
            continue;
        }
        Sample s;
        std::memcpy(s.board, static_cast<const void *>(&pos), BoardBytes);
        s.state = *pos.state;
        samples.push_back(s);
    }
    if (samples.empty()) {
        std::fprintf(stderr, "no positions in %s\n", argv[2]);
        return 1;
    }
    const double n = double(samples.size());

    if (const char *dump = std::getenv("DUMP")) {
        std::FILE *out = std::fopen(dump, "w");
        for (const Sample &s : samples) {
            Load(pos, s);
            ComputeAttackInfo(pos);
            int value;
            std::fprintf(out, "%d\n", TripleLookup(pos, value) ? value : -100);
        }
        std::fclose(out);
    }

    // The loading alone, the median of three passes.
    std::vector<double> copy;
    volatile uint8_t sink = 0;
    for (int p = 0; p < 3; p++) {
        const double t0 = CpuNs();
        for (const Sample &s : samples) {
            Load(pos, s);
            sink = sink + pos.board[pos.whiteKingSquare];
        }
        copy.push_back((CpuNs() - t0) / n);
    }
    std::sort(copy.begin(), copy.end());
    const double copyNs = copy[1];

    std::vector<double> times;
    long failed = 0, sum = 0;
    const uint64_t hitsBefore = pos.tbHits;
    for (int p = -1; p < passes; p++) {
        long f = 0, v = 0;
        const double t0 = CpuNs();
        for (const Sample &s : samples) {
            Load(pos, s);
            ComputeAttackInfo(pos);
            int value;
            if (TripleLookup(pos, value))
                v += value;
            else
                f++;
        }
        const double ns = (CpuNs() - t0) / n - copyNs;
        if (p >= 0) {
            times.push_back(ns);
            std::printf("pass %d: %.1f ns cpu\n", p + 1, ns);
        }
        failed = f;
        sum = v;
    }
    const double probes = double(pos.tbHits - hitsBefore) / (n * (passes + 1));
    std::sort(times.begin(), times.end());
    std::printf("TripleLookup: %zu positions (%ld refused), %ld failed, value sum %ld; median %.1f "
                "ns cpu per look-up (loading the position, %.1f ns, taken off), %.2f table probes a look-up\n",
                samples.size(), refused, failed, sum, times[times.size() / 2], copyNs, probes);
    return failed ? 1 : 0;
}
