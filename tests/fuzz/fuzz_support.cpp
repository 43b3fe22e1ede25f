#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "shell/command_loop.h"

void InitFuzzEngine() {
    static bool done = false;
    if (done) return;
    done = true;
    if (!std::getenv("TAVRINN_FUZZ_OUTPUT")) {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
    }
    InitEngine();
}

std::string InputText(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    return text;
}
