/*
 * Runs two endgame table diagnostics on the current position, one printing a looked-up value and
 * one ending the program on a mismatch.
 */
#include "shell/total_commands.h"

#include <cstdio>
#include <cstdlib>

#include "board/attacks.h"
#include "egdb/total.h"
#include "platform/platform.h"
#include "shell/output.h"
#include "shell/position_cmd.h"
#include "shell/report.h"

void TotalLookupCommand(Position &pos) {
    ComputeAttackInfo(pos);
    int value = 0;
    PrintFlush("OrrelTotalValue %d\n", TotalLookup(pos, value) ? value : -100);
}

void VerifyTripleCommand(Position &pos, const char *arguments) {
    // Missing arguments keep their "0" and become code 0; the width 63 leaves room for the
    // terminator.
    char words[4][64] = {"0", "0", "0", "0"};
    std::sscanf(arguments, "%63s %63s %63s %63s", words[0], words[1], words[2], words[3]);
    int code[4];
    for (int i = 0; i < 4; i++) code[i] = std::atoi(words[i]);
    if (!VerifyTriple(pos, code)) {
        DrawBoard(pos);
        ExitProcess(1);
    }
}
