// Standard output set aside for a while, at the level of the file descriptor: the engine's
// code prints through stdio and flushes.
#include "tbgen/quiet_output.h"

#include <unistd.h>

#include <cstdio>

namespace tbgen {

std::string WithoutEngineOutput(const std::function<void()> &body) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    std::FILE *kept = std::tmpfile();
    if (saved < 0 || !kept || dup2(fileno(kept), STDOUT_FILENO) < 0) {
        // Nowhere to keep it: the lines are printed rather than the set-up left out.
        if (saved >= 0) close(saved);
        if (kept) std::fclose(kept);
        body();
        return "";
    }
    body();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    std::rewind(kept);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, kept)) > 0;)
        text.append(buffer, n);
    std::fclose(kept);
    return text;
}

}  // namespace tbgen
