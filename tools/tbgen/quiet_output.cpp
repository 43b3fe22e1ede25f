// Standard output set aside for a while, at the level of the file descriptor: the engine's
// code prints through stdio and flushes.
#include "tbgen/quiet_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace tbgen {

void WithoutEngineOutput(const std::function<void()> &body) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int nowhere = open("/dev/null", O_WRONLY);
    if (saved < 0 || nowhere < 0 || dup2(nowhere, STDOUT_FILENO) < 0) {
        // Nowhere to send it: the lines are printed rather than the set-up left out.
        if (saved >= 0) close(saved);
        if (nowhere >= 0) close(nowhere);
        body();
        return;
    }
    close(nowhere);
    body();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
}

}  // namespace tbgen
