// A run of the generator: every table the materials need, made or found complete in the output
// directory, then the materials' own.
#pragma once

#include <vector>

#include "tbgen/material.h"
#include "tbgen/options.h"
#include "tbgen/table_set.h"

namespace tbgen {

// Generates (or loads from DIR) every table the materials need, then the materials' own.
// Returns the process exit code; messages on stdout/stderr.
int Run(const std::vector<Material> &materials, const Options &options, TableSet &set);

}  // namespace tbgen
