// The leader of a run and its verdicts.
#include "tbgen/leader.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "tbgen/cluster.h"

namespace tbgen {

// Process 0 decides and the others receive its verdict through a broadcast that each of them has
// to join; the thread counts and the sharing bound of that split are worked out here too.
bool IsLeader() {
    return cluster::Rank() == 0;
}

int Agree(int code) {
    if (cluster::Size() == 1) return code;
    // One byte travels, so codes must lie within 0 to 255: 256 would arrive as 0.
    std::vector<uint8_t> bytes(1, uint8_t(code));
    std::string error;
    if (!cluster::BroadcastFromFirst(bytes, error)) cluster::Abort(error, 1);
    return bytes[0];
}

int LeadThreads(const Options &options) {
    return options.threads * cluster::FirstMachineProcesses();
}

Options Lead(const Options &options) {
    Options lead = options;
    lead.threads = LeadThreads(options);
    return lead;
}

uint64_t SharedFrom() {
    static const uint64_t from = [] {
        const char *text = std::getenv("TAVRINN_TBGEN_SHARED_FROM");
        char *end = nullptr;
        const unsigned long long n = text ? std::strtoull(text, &end, 10) : 0;
        // Text with trailing characters, such as 12x, gives the default; a plain 0 is kept.
        return text && *text && !*end ? uint64_t(n) : DefaultSharedFrom;
    }();
    return from;
}

}  // namespace tbgen
