// What a run prints about its tables.
#include "tbgen/run_report.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tbgen/table_files.h"
#include "tbgen/values.h"

namespace fs = std::filesystem;

namespace tbgen {

// Measured on the steady clock, so a change of the system time during a run does not disturb the
// elapsed times.
double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The units are powers of 1000, for byte counts too: 4200 gives "4.2k" and 2310000 gives "2.31M".
// Below 1000 the value is rounded to a whole number.
std::string Human(double x) {
    char buf[32];
    if (x >= 1e9)
        std::snprintf(buf, sizeof buf, "%.2fG", x / 1e9);
    else if (x >= 1e6)
        std::snprintf(buf, sizeof buf, "%.2fM", x / 1e6);
    else if (x >= 1e3)
        std::snprintf(buf, sizeof buf, "%.1fk", x / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.0f", x);
    return buf;
}

// Each unit lasts until 1.5 of the next one: 89 gives "89 s", 90 gives "1.5 min" and 5400 gives
// "1.5 h".
std::string Duration(double seconds) {
    char buf[32];
    if (seconds < 90)
        std::snprintf(buf, sizeof buf, "%.0f s", seconds);
    else if (seconds < 5400)
        std::snprintf(buf, sizeof buf, "%.1f min", seconds / 60);
    else
        std::snprintf(buf, sizeof buf, "%.1f h", seconds / 3600);
    return buf;
}

void RunProgress::Announce(size_t k, size_t n, const Material &m) const {
    const double elapsed = Seconds(start);
    std::string rest = "estimate after the first table made";
    // Seconds per position made, times the positions left: 40 s for 2M positions with 6M left
    // gives "about 2.0 min left". RunLocked announces a material before subtracting its positions,
    // so the estimate includes it. The test also keeps the divisor from being zero.
    if (positionsMade > 0)
        rest = "about " + Duration(secondsMaking * double(positionsLeft) / double(positionsMade)) +
               " left";
    std::printf("table %zu of %zu: %s (%s elapsed, %s)\n", k, n, MaterialName(m).c_str(),
                Duration(elapsed).c_str(), rest.c_str());
    std::fflush(stdout);
}

// Outside the leader both flags are false, so Show and Done print nothing there.
MaterialProgress::MaterialProgress(const Material &m, const Options &options, bool leader)
    : name(MaterialName(m)), positions(IndexPositions(m)), terminal(leader && options.terminal),
      lines(leader && options.progressLines) {}

void MaterialProgress::Show(double fraction, const char *phase) {
    if (!terminal && !lines) return;
    // A worker never waits here for another's printing. The lock also guards lastShown, which is
    // read and written only while it is held.
    std::unique_lock<std::mutex> guard(lock, std::try_to_lock);
    if (!guard.owns_lock()) return; // another thread is showing it
    double elapsed = Seconds(start);
    // As lastShown starts at -1, a terminal shows the first call at once, while in line mode the
    // first line waits until 29 seconds have passed.
    if (elapsed - lastShown < (terminal ? 0.25 : 30)) return;
    lastShown = elapsed;
    // Assumes a steady pace: a quarter done after 10 s leaves 30 s. Up to 2% done, the pace says
    // too little and 0 is shown.
    double left = fraction > 0.02 ? elapsed * (1 - fraction) / fraction : 0;
    // Both formats take the same arguments. On a terminal the carriage return rewrites the line,
    // and the trailing blanks cover the end of a longer earlier one.
    std::printf(terminal ? "\r%s: %3.0f%% %s, %s positions/s, %.0f s left   "
                         : "%s: %3.0f%% %s, %s positions/s, %.0f s left\n",
                name.c_str(), 100 * fraction, phase,
                Human(double(positions) * fraction / std::max(elapsed, 1e-3)).c_str(), left);
    // The terminal form has no newline, so without the flush it could stay in the buffer.
    std::fflush(stdout);
}

void MaterialProgress::Done() {
    // Pads an empty string to 79 blanks, then returns to the line's start for the next output.
    if (terminal) std::printf("\r%*s\r", 79, "");
}

void PrintTableCounts(const Table &t) {
    uint64_t win = 0, draw = 0, loss = 0;
    int longest = 0; // plies of the longest win
    for (int16_t v : t.value) {
        // Tested before the outcomes, so illegal positions enter none of the three counts.
        if (v == Illegal) continue;
        if (IsWin(v)) {
            ++win;
            longest = std::max(longest, PliesOf(v));
        } else if (v == 0) {
            ++draw;
        } else {
            ++loss;
        }
    }
    PrintTableCounts(t.name, win, draw, loss, longest);
}

void PrintTableCounts(const std::string &name, uint64_t win, uint64_t draw, uint64_t loss,
                      int longest) {
    // Plies become the winner's moves, rounded up: 5 plies are 3 moves, and 0 stays 0 when nothing
    // is won.
    std::printf("  %-5s to move: %llu won, %llu drawn, %llu lost; longest mate %d moves\n",
                name.c_str(), (unsigned long long)win, (unsigned long long)draw,
                (unsigned long long)loss, (longest + 1) / 2);
}

void PrintSummary(const MaterialSummary &s) {
    // Tables too large for a TripleBase file have none to measure.
    char triple[64] = "no TripleBase file";
    // The test also keeps the division below from a zero divisor.
    if (s.tripleIndexPositions)
        std::snprintf(triple, sizeof triple, "%.3f bits per position",
                      8.0 * double(s.tripleBytes) / double(s.tripleIndexPositions));
    // Per second of processor time: a thread's rate, which a shared machine does not lower.
    std::printf("  %s: %llu positions in %.2f s (generation %.2f s), %s positions/s, %s per second "
                "of processor time (%.1f s over the threads), %s, TotalBase %.3f bits per "
                "position\n",
                s.name.c_str(), (unsigned long long)s.positions, s.seconds, s.genSeconds,
                Human(double(s.positions) / std::max(s.seconds, 1e-6)).c_str(),
                Human(double(s.positions) / std::max(s.cpuSeconds, 1e-6)).c_str(), s.cpuSeconds,
                triple, 8.0 * double(s.totalBytes) / double(std::max<uint64_t>(s.totalPositions, 1)));
    std::fflush(stdout);
}

void PrintDiskUse(const Options &options) {
    std::printf("files in %s:\n", options.dir.c_str());
    uint64_t allBytes = 0;
    for (const char *sub : OutputSubdirs) {
        const std::string path = *sub ? options.dir + "/" + sub : options.dir;
        std::error_code ec;
        uint64_t files = 0, bytes = 0;
        // With ec, a directory that cannot be opened gives an empty loop instead of an exception,
        // and is then left out of the list.
        for (const auto &entry : fs::directory_iterator(path, ec)) {
            std::error_code sizeError;
            // The listing does not descend: subdirectories are passed over here, so their files do
            // not count towards the parent's line.
            if (!entry.is_regular_file(sizeError)) continue;
            const uint64_t size = entry.file_size(sizeError);
            // A file whose size cannot be read enters neither the count nor the bytes.
            if (sizeError) continue;
            files++;
            bytes += size;
        }
        if (ec || files == 0) continue;
        allBytes += bytes;
        std::printf("  %-6s %5llu file%s, %s\n", *sub ? sub : ".", (unsigned long long)files,
                    files == 1 ? "" : "s", (Human(double(bytes)) + "B").c_str());
    }
    std::printf("  total  %sB\n", Human(double(allBytes)).c_str());
    std::fflush(stdout);
}

}  // namespace tbgen
