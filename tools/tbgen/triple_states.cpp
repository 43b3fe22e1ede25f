// The allowed states of a TripleBase file, made a chunk at a time and handed to the encoder.
#include "tbgen/triple_states.h"

#include <algorithm>

#include "egdb/triple_layout.h"
#include "tbgen/indexing.h"
#include "tbgen/values.h"
#include "work_pool.h"

namespace tbgen {

namespace {

int StateOfValue(int v) {
    return IsWin(v) ? 1 : v == 0 ? 2 : 3;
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
                if (v == Illegal || !DecodeIndex(t, x, b)) {
                    allowed[x - first] = 7;
                    continue;
                }
                if (men >= 5 && InCheck(b, 0)) {
                    allowed[x - first] = 7;
                    continue;
                }
                int own = StateOfValue(v);
                // States are ordered best first for the side to move: 1 win, 2 draw, 3 loss.
                int bestCapture = 4;
                GenMove moves[256];
                int n = WhiteMoves(b, NoSquare, moves);
                for (int i = 0; i < n && bestCapture > own; ++i) {
                    if (!moves[i].capture || moves[i].promotion) continue;
                    Board after;
                    PlayWhite(b, moves[i], after);
                    if (InCheck(after, 0)) continue;
                    int cv;
                    if (!LookupValue(set, after, false, cv)) continue;
                    int pv = -cv;
                    bestCapture = std::min(bestCapture, StateOfValue(pv));
                }
                if (bestCapture <= own) {
                    // Any direct value no better than own: own and the worse states.
                    allowed[x - first] = uint8_t(own == 1 ? 7 : own == 2 ? 6 : 4);
                } else {
                    allowed[x - first] = uint8_t(1 << (own - 1));
                }
            }
        });
        encoder.Add(allowed.data(), size_t(count));
    }
    return encoder.Finish();
}

}  // namespace tbgen
