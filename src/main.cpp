/*
 * Enters EngineMain only when CommandLine returns a negative code; other codes become the exit
 * status.
 */
#include "shell/arguments.h"
#include "shell/command_loop.h"

int main(int argc, char **argv) {
    const int code = CommandLine(argc, argv);
    if (code >= 0) return code;
    EngineMain();
}
