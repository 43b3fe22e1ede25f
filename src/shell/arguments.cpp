/*
 * Deals with the process arguments before the engine reads any commands. CommandLine returns -1
 * when there are none, 0 after printing the help or the version, and 2 after reporting an argument
 * it does not accept. The usage text takes option ranges and defaults from OptionTable, so they
 * follow the table when it changes.
 */
#include "shell/arguments.h"

#include <cstdio>
#include <cstring>

#include "shell/options.h"
#include "shell/version.h"

namespace {

const OptionRow *FindOption(const char *name) {
    // The table ends with a row of type -1. Names must match exactly, including case.
    for (const OptionRow *row = OptionTable; row->type != -1; row++)
        if (!std::strcmp(row->name, name)) return row;
    return nullptr;
}

// One option of the usage text, with its range and default taken from the option table.
void PrintOption(const char *name, const char *what, bool withDefault = true) {
    const OptionRow *row = FindOption(name);
    // An option that is not in the table is left out of the usage text without a message.
    if (!row) return;
    // Stays empty for types other than spin and check, so those lines show just the description.
    char detail[64] = "";
    if (row->type == OptionSpin && !withDefault)
        std::snprintf(detail, sizeof detail, " (%d-%d)", row->min, row->max);
    else if (row->type == OptionSpin)
        std::snprintf(detail, sizeof detail, " (%d-%d, default %d)", row->min, row->max,
                      row->defaultValue);
    else if (row->type == OptionCheck)
        std::snprintf(detail, sizeof detail, " (default %s)", row->defaultValue ? "true" : "false");
    std::printf("  %-26s %s%s\n", name, what, detail);
}

void PrintUsage() {
    // The doubled backslashes print as \n, so the sample shell command keeps its own escapes.
    std::printf("Usage: tavrinn [--help | --version]\n"
                "\n"
                "%s %s is a chess engine for the UCI protocol. Started without arguments it\n"
                "reads UCI commands on standard input and answers on standard output; a chess\n"
                "interface or a match runner starts it and talks to it. The end of the input\n"
                "ends it, also during a search, so keep the input open when you try it:\n"
                "  (printf 'uci\\nposition startpos moves e2e4\\ngo movetime 1000\\n'; sleep 2) | tavrinn\n"
                "\n"
                "Diagnostic commands (on standard input, when no search runs):\n"
                "  benchmark [go ...]         search sixteen stored positions (go movetime 1000)\n"
                "  perft N                    count the move paths of depth N\n"
                "  perft-check D N            perft to depth D, expecting N paths\n"
                "  makeundo                   make/unmake speed test\n"
                "  eval                       explain the evaluation\n"
                "  drawboard                  show the board and its FEN\n"
                "  triple-lookup, total-lookup  endgame database values of the position\n"
                "  verify-triple A B C D      verify the loaded endgame databases\n"
                "\n"
                "Options that matter most (setoption name NAME value VALUE):\n",
                EngineName, EngineVersion);
    PrintOption("Hash", "transposition table, MB");
    // The default is left out because the text already says how the number is chosen at start.
    PrintOption("Threads", "search threads, at start one per processor", false);
    PrintOption("Ponder", "think on the opponent's time");
    PrintOption("MultiPV", "principal variations shown in analysis");
    PrintOption("BufferTime", "milliseconds kept in reserve on the clock");
    PrintOption("OrrelTripleBaseDirectory", "folder of TripleBase files");
    PrintOption("LoadOrrelTripleBases", "load them");
    PrintOption("OrrelTotalBaseDirectory", "folder of TotalBase files");
    PrintOption("RegisterOrrelTotalBases", "register them");
    std::printf("The uci command lists all options; the manual page tavrinn(6) describes them.\n");
}

} // namespace

int CommandLine(int argc, char **argv) {
    if (argc <= 1) return -1;
    const bool help = !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h");
    const bool version = !std::strcmp(argv[1], "--version");
    // Help and version are accepted only as the sole argument; with company they fall through to
    // the error.
    if (argc == 2 && help) PrintUsage();
    if (argc == 2 && version) std::printf("%s %s\n", EngineName, EngineVersion);
    if (argc == 2 && (help || version)) return 0;
    // Either the first argument is unknown or a known one has company.
    const char *unknown = help || version ? argv[2] : argv[1];
    // For "--help foo" this names foo, as it does for "foo --help". argv[2] exists in the first
    // case because argc is then at least 3.
    std::fprintf(stderr, "tavrinn: unknown argument '%s'; tavrinn --help shows the usage\n",
                 unknown);
    return 2;
}
