// The values of a complete material held whole again, from its own TotalBase files: for a
// verification of tables an earlier run made.
#pragma once

#include <string>

#include "tbgen/material.h"
#include "tbgen/options.h"
#include "tbgen/table_set.h"

namespace tbgen {

// Opens the material's files in options.dir (its tables added to the set; the smaller tables
// they look up already there) and fills the values of every index whose board the table holds.
// False with a message when the files cannot give them.
bool ValuesFromFiles(TableSet &set, const Material &m, const Options &options, std::string &error);

} // namespace tbgen
