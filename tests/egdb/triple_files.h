// Test-only writer of TripleBase files: a plain run-length encoder for a table of known values,
// so that the reader can be checked position by position against the values it was given.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct TripleFileImage {
    std::vector<uint8_t> bytes;
    uint32_t blocks = 0;
};

// Encodes values (1-3, one per position index) into blocks of blockSize bytes. stateValue[s - 1]
// is the value of decoding state s (the header's first three bytes). Single positions inside
// a run use the one-byte exception, so both kinds of run bytes occur.
TripleFileImage EncodeTripleFile(const std::vector<uint8_t> &values, uint16_t blockSize,
                                 const uint8_t stateValue[3]);

// The file of a table with one value for every position.
TripleFileImage SingleValueFile(uint8_t value);

// Writes bytes to path; false on failure.
bool WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes);

// A fresh empty directory under the system's temporary directory, removed with its contents by
// RemoveTree.
std::string MakeTempDirectory(const char *tag);
void RemoveTree(const std::string &path);

// Everything a LoadTripleBases call printed, with the directory option set to directory.
std::string LoadTripleBasesFrom(const std::string &directory);

// Values 1-3 with runs of every length class: single positions, short runs, runs that need one
// and two continuation bytes.
std::vector<uint8_t> Pattern(size_t count, uint32_t seed);

constexpr uint8_t StandardStates[3] = {1, 2, 3};

// A fresh directory for table files. Every test starts and ends with nothing loaded, so that no
// other test meets its tables.
class TripleFiles : public testing::Test {
protected:
    std::string dir;
    void SetUp() override;
    void TearDown() override;
    // Writes a file below dir, creating its directory.
    void Write(const std::string &relative, const std::vector<uint8_t> &bytes);
};
