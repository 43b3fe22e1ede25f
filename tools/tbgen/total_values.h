// TotalBase value bytes from the generated distances.
#pragma once

#include <cstdint>

#include "egdb/index.h"
#include "tbgen/table_set.h"
#include "total_table.h"

namespace tbgen {

// Value byte of a position of a TotalBase table: 1 won, 2 drawn, 3 + n mated in n moves,
// 0 when the signature is no position of the set's tables.
uint8_t TotalValueOf(const TableSet &set, const Signature &sig);
// The same from a generated value (0 for Illegal).
uint8_t TotalByteOf(int16_t value);

}  // namespace tbgen
