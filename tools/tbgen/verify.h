// Verification of written tables: every position against its successors with the generation's
// distances, and the files as the engine's reader sees them.
#pragma once

#include <string>

#include "tbgen/material.h"
#include "tbgen/options.h"
#include "tbgen/table_set.h"

namespace tbgen {

bool VerifyMaterial(TableSet &set, const Material &material, const Options &options, std::string &error);

}  // namespace tbgen
