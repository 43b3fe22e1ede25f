#include "tbgen/total_values.h"

#include <algorithm>

#include "tbgen/values.h"

namespace tbgen {

uint8_t TotalValueOf(const TableSet &set, const Signature &sig) {
    int table;
    uint64_t index;
    if (!SignatureToTable(*set.registry, set.shapes.data(), sig, table, index)) return 0;
    // The values of the table being written are held whole.
    const Table *t = set.tables[size_t(table)];
    return TotalByteOf(index < t->value.size() ? t->value[index] : Illegal);
}

uint8_t TotalByteOf(int16_t v) {
    if (v == Illegal) return 0;
    if (IsWin(v)) return TotalWin;
    if (v == 0) return TotalDraw;
    // Bytes above 250 are refused by the writer, which stops the run with a message.
    return uint8_t(std::min(TotalLossValue(PliesOf(v)), 255));
}

}  // namespace tbgen
