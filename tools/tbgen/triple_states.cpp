// The allowed states of a TripleBase file, made a chunk at a time and handed to the encoder.
#include "tbgen/triple_states.h"

#include <algorithm>

#include "egdb/triple_layout.h"
#include "tbgen/values.h"
#include "work_pool.h"

namespace tbgen {

namespace {

int OutcomeOfValue(int v) {
    return IsWin(v) ? TripleWin : v == 0 ? TripleDraw : TripleLoss;
}

// The best outcome among the captures, as the encoder ranks them (a loss and none alike: neither
// reaches a better outcome than the position's own).
int OutcomeOfCaptures(int captures) {
    return captures == CaptureWins ? TripleWin : captures == CaptureDraws ? TripleDraw
                                                                          : TripleNoCapture;
}

} // namespace

TripleFile TripleFileOf(const Table &t, int threads) {
    TripleEncoder encoder(TripleGeneratorBlockSize);
    const uint64_t chunk = uint64_t(std::max(1, threads)) * 8 * 65536;
    std::vector<uint8_t> allowed(std::min<uint64_t>(chunk, t.value.size()));
    for (uint64_t first = 0; first < t.value.size(); first += chunk) {
        const uint64_t count = std::min<uint64_t>(chunk, t.value.size() - first);
        ParallelFor(count, threads, [&](uint64_t begin, uint64_t end) {
            for (uint64_t x = first + begin; x < first + end; ++x) {
                const int v = t.value[x];
                const int captures = CaptureOutcomeAt(t.captures.data(), x);
                allowed[x - first] =
                    v == Illegal || captures == CaptureUnneeded
                        ? AnyTripleState
                        : AllowedTripleStates(OutcomeOfValue(v), OutcomeOfCaptures(captures));
            }
        });
        encoder.Add(allowed.data(), size_t(count));
    }
    return encoder.Finish();
}

}  // namespace tbgen
