// Verification of the TotalBase files of a material through the engine's reader.
#pragma once

#include <string>

#include "tbgen/material.h"
#include "tbgen/options.h"
#include "tbgen/table_set.h"

namespace tbgen {

// Every position of the material's tables (whose distances the successor check has proved)
// must read back through TotalLookup as its value byte; then verify-triple compares the
// TripleBase and TotalBase files of the material with black to move. Single-threaded: the
// reader's block cache belongs to one thread.
bool VerifyTotalMaterial(TableSet &set, const Material &material, const Options &options, std::string &error);

}  // namespace tbgen
