// The allowed states of a TripleBase file, made a chunk at a time and handed to the encoder.
#include "tbgen/triple_states.h"

#include <algorithm>

#include "egdb/triple_layout.h"
#include "tbgen/indexing.h"
#include "tbgen/values.h"
#include "work_pool.h"

namespace tbgen {

namespace {

int OutcomeOfValue(int v) {
    return IsWin(v) ? TripleWin : v == 0 ? TripleDraw : TripleLoss;
}

} // namespace

TripleFile TripleFileOf(const TableSet &set, const Table &t, int men, int threads) {
    TripleEncoder encoder(TripleGeneratorBlockSize);
    const uint64_t chunk = uint64_t(std::max(1, threads)) * 8 * 65536;
    std::vector<uint8_t> allowed(std::min<uint64_t>(chunk, t.value.size()));
    for (uint64_t first = 0; first < t.value.size(); first += chunk) {
        const uint64_t count = std::min<uint64_t>(chunk, t.value.size() - first);
        ParallelFor(count, threads, [&](uint64_t begin, uint64_t end) {
            for (uint64_t x = first + begin; x < first + end; ++x) {
                int v = t.value[x];
                Board b;
                if (v == Illegal || !DecodeIndex(t, x, b) || (men >= 5 && InCheck(b, 0))) {
                    allowed[x - first] = AnyTripleState;
                    continue;
                }
                // The best outcome among the legal captures without promotion, from the values
                // of the smaller tables (enough to know it is no better than the own outcome).
                const int own = OutcomeOfValue(v);
                int bestCapture = TripleNoCapture;
                GenMove moves[256];
                int n = WhiteMoves(b, NoSquare, moves);
                for (int i = 0; i < n && bestCapture > own; ++i) {
                    if (!moves[i].capture || moves[i].promotion) continue;
                    Board after;
                    PlayWhite(b, moves[i], after);
                    if (InCheck(after, 0)) continue;
                    int cv;
                    if (!LookupValue(set, after, false, cv)) continue;
                    bestCapture = std::min(bestCapture, OutcomeOfValue(-cv));
                }
                allowed[x - first] = AllowedTripleStates(own, bestCapture);
            }
        });
        encoder.Add(allowed.data(), size_t(count));
    }
    return encoder.Finish();
}

}  // namespace tbgen
