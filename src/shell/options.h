// The UCI option table, the "uci" identification and the "setoption" command.
#pragma once

#include <cstdint>

// Settings of the shell: time management and reports (Ponder and SendCurrmove, which the root
// search reads too, are with the search's settings).
extern uint8_t alternativeTimeUsage;  // AlternativeTimeUsage
extern int32_t bufferTime;            // BufferTime, milliseconds
extern int32_t outputDelay;           // OutputDelay, milliseconds
extern uint8_t doHashFull;            // DoHashFull
extern uint8_t debugTimeManagement;   // DebugTimeManagement
extern int32_t timeEasyFactor, timeEasyFactorPonder, timeBattleFactor, timeOrdinaryFactor;
extern int32_t timeAbsolutePercent, timeDesiredMillis, timeBookExitMoves;
extern int32_t threadsOption;         // Threads

enum OptionType { OptionSpin = 0, OptionCheck = 1, OptionButton = 2, OptionString = 3 };

struct OptionRow {
    const char *name;
    int type;
    int min, max, defaultValue;
    void *variable;            // int32_t for spin, uint8_t for check, char[1024] for string
    int (*handler)(int value);  // spin: may return a replacement value; others: nonzero = success
};

// The rows in the order "uci" lists them, ended by a row of type -1.
extern const OptionRow OptionTable[];

// "id" lines, the option list and "uciok".
void UciCommand();

// The text after "setoption name ".
void SetOptionCommand(const char *text);
