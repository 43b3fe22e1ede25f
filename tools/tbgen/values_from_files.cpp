// Values from a material's TotalBase files: every position's outcome and a loss's distance from
// its byte, a win's distance from the losses of its moves.
#include "tbgen/values_from_files.h"

#include <atomic>

#include "tbgen/indexing.h"
#include "tbgen/values.h"
#include "work_pool.h"

namespace tbgen {

bool ValuesFromFiles(TableSet &set, const Material &m, const Options &options, std::string &error) {
    if (!OpenTableFiles(options.dir, m, set, error)) return false;
    const std::vector<std::string> names = TableNames(m);
    std::vector<std::vector<int16_t>> values(names.size());
    for (size_t k = 0; k < names.size(); ++k) {
        Table *t = set.Find(names[k]);
        const int number = set.NumberOf(t);
        values[k].assign(t->shape.positions, Illegal);
        std::atomic<bool> failed{false};
        std::atomic<uint64_t> at{0};
        ParallelFor(
            t->shape.positions, std::max(1, options.threads), [&](uint64_t begin, uint64_t end) {
                for (uint64_t x = begin; x < end && !failed; ++x) {
                    Board b;
                    if (!DecodeIndex(*t, x, b)) continue;
                    // Only the boards whose index this is: the others belong to another table or
                    // image, as the generation leaves them.
                    Signature sig;
                    SignatureOf(b, true, b.pairs, sig);
                    int found;
                    uint64_t index;
                    if (!SignatureToTable(*set.registry, set.shapes.data(), sig, found, index) ||
                        found != number || index != x)
                        continue;
                    int v;
                    if (!FileValue(set, number, sig, b, true, true, v)) {
                        at = x;
                        failed = true;
                        break;
                    }
                    values[k][x] = int16_t(v);
                }
            });
        if (failed) {
            if (!CacheReadError(SharedBlockCache(), error))
                error = "the TotalBase files of " + t->name + " give no value at index " +
                        std::to_string(at.load()) + ", or a win without a winning move";
            return false;
        }
    }
    // Held whole from here: the values are looked up in place of the files.
    for (size_t k = 0; k < names.size(); ++k) {
        Table *t = set.Find(names[k]);
        t->value.swap(values[k]);
        CloseTotalFiles(t->files);
    }
    return true;
}

} // namespace tbgen
