// The one way the generator writes a file: into a temporary name unique to the run beside
// the target, flushed and synced, then renamed over the target. A reader (or a later run)
// sees the old file or the whole new one, never a part.
#pragma once

#include <cstdio>
#include <string>

// Temporary name of a target for this run: DIR/.NAME.tmp.PID.
std::string TemporaryNameOf(const std::string &path);
// A temporary name of any run (also the older forms ".NAME.tmp" and "tmp.NAME").
bool IsTemporaryName(const std::string &name);

// Counts a step of writing (a file created, a file complete, a file renamed). For tests of
// interrupted runs: with TAVRINN_TBGEN_KILL_AT=k in the environment the process kills itself,
// with no clean-up, at the k-th step.
void CountFileStep();

struct AtomicFile {
    std::string path, temp;
    std::FILE *file = nullptr;
    AtomicFile() = default;
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    ~AtomicFile() { Abandon(); }
    // Creates the temporary file of path.
    bool Open(const std::string &target, std::string &error);
    bool Write(const void *data, size_t size, std::string &error);
    // Flushes, syncs and closes the temporary file and renames it over the target.
    bool Commit(std::string &error);
    // Closes and removes the temporary file (nothing when committed or never opened).
    void Abandon();
};

// The whole file in one call.
bool WriteFileAtomically(const std::string &path, const void *bytes, size_t size,
                         std::string &error);
