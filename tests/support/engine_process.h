// Runs a program as a child process and talks to it through pipes on its standard input and
// standard output, one text line at a time, with time-outs on every wait.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

struct EngineProcess {
    pid_t pid = -1;
    int input = -1;        // our end of the child's standard input
    int output = -1;       // our end of the child's standard output
    std::string pending;   // output read from the pipe but not handed out yet
    bool outputEnded = false;
    int exitStatus = -1;   // set once the child has been reaped

    EngineProcess() = default;
    EngineProcess(const EngineProcess &) = delete;
    EngineProcess &operator=(const EngineProcess &) = delete;
    // Kills the child if it still runs.
    ~EngineProcess();
};

// The engine binary built with the tests.
std::string TavrinnPath();
// The referee binary, or an empty text when it is not installed.
std::string RefereePath();

// Starts the program without arguments; false when it cannot be started.
bool StartProcess(EngineProcess &p, const std::string &path);

// Writes the text followed by a line feed.
bool SendLine(EngineProcess &p, const std::string &line);
// Writes the bytes as they are.
bool SendBytes(EngineProcess &p, const std::string &bytes);
// Closes the child's standard input so that it reads the end of input.
void CloseInput(EngineProcess &p);

// Next complete output line without its line feed; false on time-out or at the end of output.
bool ReceiveLine(EngineProcess &p, std::string &line, int timeoutMs);
// Appends output lines to lines up to and including the first one that starts with prefix;
// false when no such line arrives in time.
bool ReceiveUntil(EngineProcess &p, const std::string &prefix, std::vector<std::string> &lines,
                  int timeoutMs);
// Everything the child still writes until its output ends, unterminated last line included.
std::string ReceiveRest(EngineProcess &p, int timeoutMs);

// The child's exit code (128 + the signal number when a signal ended it), or -1 when it is still
// running after the time-out.
int WaitForExit(EngineProcess &p, int timeoutMs);
// Ends the child at once and releases the pipes.
void KillProcess(EngineProcess &p);

// The referee's answers. Both send the position command first; false when the answer does not
// arrive in time.
// Every legal move of the position with its leaf count at the depth (divided perft).
bool RefereeDivide(EngineProcess &referee, const std::string &positionCommand, int depth,
                   std::map<std::string, uint64_t> &counts, int timeoutMs);
// The FEN of the position as the referee writes it.
bool RefereeFen(EngineProcess &referee, const std::string &positionCommand, std::string &fen,
                int timeoutMs);
