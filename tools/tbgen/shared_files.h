// The files of tables made by the processes together, written while each process holds only its
// share (distribution.h TableShare): each process encodes the blocks of the files whose
// positions it holds or asks for, and only encoded bytes travel to process 0, which writes the
// files. Every process of the run calls these together, in the same order; what they return
// matters on process 0 (the others get an empty file and true).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tbgen/distribution.h"
#include "tbgen/table_set.h"
#include "total_writer.h"
#include "triple_encode.h"

namespace tbgen {

// The TripleBase file of a shared table (with capture outcomes), on process 0; the same bytes as
// TripleFileOf of the whole table. blocksAtOnce: the deal's blocks a process works on between two
// exchanges (0: a few per thread).
TripleFile SharedTripleFile(const TableShare &share, int threads, uint64_t blocksAtOnce = 0);

// The TotalBase files of the table shortName into directory, as WriteTotalTable writes them with
// TotalValueOf: the TotalBase blocks are dealt out to the processes, each asks the owners of the
// positions of its blocks for their value bytes (shares: the tables of the material, the others
// read here) and encodes them. write: false on process 0 makes it take part without writing (an
// earlier failure). blocksAtOnce: TotalBase blocks a process encodes between two exchanges.
bool WriteSharedTotal(const TableSet &set, const std::vector<TableShare> &shares,
                      const std::string &directory, const char *shortName, int threads, bool write,
                      TotalWriteStats &stats, std::string &message, uint64_t blocksAtOnce = 0);

// The values of a shared table handed to take on process 0 in index order, a few blocks of every
// process at a time (the whole table passes through, never held by this layer).
void StreamToLeader(const TableShare &share,
                    const std::function<void(const int16_t *values, uint64_t n)> &take);

// Won, drawn and lost positions and the longest win over every process's share.
struct TableCounts {
    uint64_t win = 0, draw = 0, loss = 0;
    int longest = 0; // plies
};
TableCounts CountsOf(const int16_t *values, uint64_t n);
TableCounts SharedCounts(const TableShare &share);

}  // namespace tbgen
