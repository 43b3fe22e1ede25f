// The work-sharing pool of the table generator and its codec: worker threads kept for the
// whole run, handing out chunks of an index range.
#pragma once

#include <cstdint>
#include <functional>

// Runs body(begin, end) over [0, n) in chunks on the given number of threads (on the calling
// thread alone for one thread or a single chunk). The chunks are disjoint and cover the range
// once; their order and the thread of each are not fixed.
void ParallelFor(uint64_t n, int threads, const std::function<void(uint64_t, uint64_t)> &body,
                 uint64_t chunk = 4096);
