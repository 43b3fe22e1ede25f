// A private copy of the generated tables for the tests that damage them: files swapped, copied,
// patched, removed, made FIFOs, and manifests edited; values read back through either format.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class DamagedTables : public testing::Test {
  public:
    std::string source; // the generated tables
    std::string dir;    // the copy: folders 2, 3, 4 and Z
    void SetUp() override;
    void TearDown() override;
    // Nothing registered, and a cache that holds the tables the tests sample.
    void ResetTotals();
    std::string Path(const std::string &relative) const { return dir + "/" + relative; }
    void Swap(const std::string &a, const std::string &b);
    void Copy(const std::string &from, const std::string &to);
    void Fifo(const std::string &relative);
    // Drops a file's line from its directory's manifest.
    void Unlist(const std::string &subdir, const std::string &name);
    // Rewrites a manifest's text.
    void EditManifest(const std::string &subdir, const std::function<std::string(std::string)> &edit);
    void Patch(const std::string &relative, long offset, uint8_t byte);
    // Everything the register button printed for dir; the data files' checks have ended.
    std::string Register();
    int Value(const char *fen, bool total);
    // Values of 300 positions of the material spread over its table (both sides to move), by
    // the TotalBase or the TripleBase reader: -100 where no table answers.
    std::vector<int> SampleValues(const char *shortName, bool total);
};

// Positions whose value differs from the reference, not counting those without one.
int WrongValues(const std::vector<int> &reference, const std::vector<int> &values);
