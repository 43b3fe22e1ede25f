// The command line. The engine itself takes no arguments (it is configured through UCI
// options); --help and --version answer and end the program.
#pragma once

// Handles the arguments: returns -1 when there are none and the engine should start, otherwise
// the exit code after answering (0 for --help and --version, 2 for anything else).
int CommandLine(int argc, char **argv);
