// The TripleBase file of a generated table: the states each position may take in it, from the
// table's values and the outcomes of its captures the moves pass kept, handed to the TripleBase
// encoder.
#pragma once

#include "tbgen/table_set.h"
#include "triple_encode.h"

namespace tbgen {

// Allowed states of every index, a mask of 1 win, 2 draw, 4 loss: one state where the file's
// value matters, more where the readers never need it (no position, checks with five or more
// men resolved by search, a capture that already reaches the value). The table holds its values
// and capture outcomes.
TripleFile TripleFileOf(const Table &t, int threads);

}  // namespace tbgen
