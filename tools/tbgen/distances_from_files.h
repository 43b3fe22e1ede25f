// The distances of a complete material read back from its own TotalBase files, for a later table
// that looks it up when the run that made it did not keep them: a table made once is not made
// again.
#pragma once

#include <string>

#include "tbgen/material.h"
#include "tbgen/options.h"
#include "tbgen/table_set.h"

namespace tbgen {

// Whether a material's distances can be read back from its files: not for blocked-pair
// materials (their distances are always kept).
bool DistancesFromFilesPossible(const Material &m);

// Fills the values of the material's tables (added to the set; the smaller tables they look up
// already there) from the TotalBase files of options.dir, writes their distance files and lists
// them in its manifest. False with a message when the files cannot give them.
bool DistancesFromFiles(TableSet &set, const Material &m, const Options &options,
                        std::string &error);

}  // namespace tbgen
