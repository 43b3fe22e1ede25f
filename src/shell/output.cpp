/*
 * Prints protocol lines and error reports; PrintFlush, ReportError and FenError flush, since stdio
 * would otherwise hold back text sent to a pipe.
 */
#include "shell/output.h"

#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"

void PrintFlush(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

void FatalError(const char *format, const char *argument) {
    std::printf("*** ERRORE ***\n");
    std::printf(format, argument);
    ExitProcess(1);
}

void ReportError(const char *format, const char *argument) {
    std::printf("*** ERRORE ***\n");
    // The format receives one string, so it may contain a single %s.
    std::printf(format, argument);
    std::fflush(stdout);
}

void FenError(const char *format, ...) {
    std::printf("*** FEN ERR ***\n");
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}
