// Protocol output and the error reports of the command loop.
#pragma once

// Formatted print to standard output followed by a flush.
void PrintFlush(const char *format, ...) __attribute__((format(printf, 1, 2)));

// "*** ERRORE ***", the message, and exit with code 1.
[[noreturn]] void FatalError(const char *format, const char *argument);

// "*** ERRORE ***" or "*** FEN ERR ***" and the message; the command that hit the error is
// refused and the engine goes on reading commands.
void ReportError(const char *format, const char *argument);
void FenError(const char *format, ...) __attribute__((format(printf, 1, 2)));
