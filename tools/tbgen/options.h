// The options of a generator run, as the command line gives them.
#pragma once

#include <cstdint>
#include <string>

namespace tbgen {

// Under mpirun, tables of fewer index positions are made by process 0 alone.
constexpr uint64_t DefaultSharedFrom = uint64_t(1) << 27;

struct Options {
    int threads = 1;
    std::string dir = "tables";
    bool force = false;
    bool verify = false;
    bool terminal = false;  // progress updates in place
    bool progressLines = false; // progress as a line every 30 seconds
};

}  // namespace tbgen
