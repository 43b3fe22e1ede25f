/*
 * Gathers input bytes into the shared lineBuffer and passes each finished line to the installed
 * lineHandler, on the thread that called ReadLine.
 */
#include "shell/input.h"

#include "platform/platform.h"
#include "shell/control.h"
#include "shell/output.h"

char *lineBuffer = nullptr;
Position mainPosition;
void (*lineHandler)(Position &pos) = nullptr;

void ReadLine(Position &pos) {
    if (Is(inputBlocked)) return;
    int length = 0;
    bool tooLong = false;
    for (;;) {
        const int c = ReadInputByte();
        if (c < 0) {
            // End of input ends the engine like quit, after any last unterminated line.
            if (length == 0 || tooLong) ExitProcess(0);
            break;
        }
        if (c == '\n') break;
        // An overlong line is still consumed up to its newline, so its tail is not run as a
        // command.
        if (length < MaxLineLength)
            lineBuffer[length++] = char(c);
        else
            tooLong = true;
    }
    if (tooLong) {
        PrintFlush("info string line longer than %d characters ignored\n", MaxLineLength);
        return;
    }
    if (length > 0 && lineBuffer[length - 1] == '\r') length--;
    // At the longest length, 65534, the two zeros fill the buffer's last two bytes.
    lineBuffer[length] = lineBuffer[length + 1] = 0;
    lineHandler(pos);
}
