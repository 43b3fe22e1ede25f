// The table generator's library, shared by the tavrinn-tbgen program and its tests: each header
// below holds one concept.
#pragma once

#include "tbgen/indexing.h"
#include "tbgen/material.h"
#include "tbgen/move_indexer.h"
#include "tbgen/options.h"
#include "tbgen/run.h"
#include "tbgen/table_set.h"
#include "tbgen/values.h"
#include "tbgen/values_from_files.h"
