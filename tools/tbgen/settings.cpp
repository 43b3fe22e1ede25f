#include "tbgen/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tbgen/cluster.h"

namespace tbgen {

namespace {

// Every variable that changes what the processes do. TAVRINN_TBGEN_KILL_AT is left out: it kills
// the process it is given to, for the tests of a lost process.
const char *const Settings[] = {"TAVRINN_TBGEN_SHARED_FROM", "TAVRINN_TBGEN_MEMORY_LIMIT",
                                "TAVRINN_TBGEN_CACHE_MB", "TAVRINN_TBGEN_CHECKPOINT_SECONDS",
                                "TAVRINN_TBGEN_EXCHANGE_WORDS", "TBGEN_TIMING"};

std::string Shown(const char *value) {
    return value ? "'" + std::string(value) + "'" : "unset";
}

}  // namespace

bool AdoptLeaderSettings(std::string &error) {
    if (cluster::Size() == 1) return true;
    // Each setting as a byte (set or not) and its value up to a zero byte.
    std::vector<uint8_t> bytes;
    for (const char *name : Settings) {
        const char *value = std::getenv(name);
        bytes.push_back(value ? 1 : 0);
        if (value) bytes.insert(bytes.end(), value, value + std::strlen(value));
        bytes.push_back(0);
    }
    if (!cluster::BroadcastFromFirst(bytes, error)) return false;
    size_t at = 0;
    for (const char *name : Settings) {
        if (at + 2 > bytes.size()) {
            error = "the settings of process 0 arrived cut short";
            return false;
        }
        const bool set = bytes[at++] != 0;
        const std::string value(reinterpret_cast<const char *>(bytes.data() + at));
        at += value.size() + 1;
        const char *own = std::getenv(name);
        if (set == (own != nullptr) && (!set || value == own)) continue;
        std::fprintf(stderr, "tavrinn-tbgen: process %d takes %s from process 0 (%s) in place of its own (%s)\n",
                     cluster::Rank(), name, Shown(set ? value.c_str() : nullptr).c_str(),
                     Shown(own).c_str());
        if (set) setenv(name, value.c_str(), 1);
        else unsetenv(name);
    }
    return true;
}

}  // namespace tbgen
