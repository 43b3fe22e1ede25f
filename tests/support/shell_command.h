// Running a program through the shell and reading what it wrote, for the tests of the tools.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// The whole file, or "" when it cannot be read.
inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Exit code of the command, or 128 + the signal that ended it, as a shell reports it.
inline int Shell(const std::string &command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status)     ? WEXITSTATUS(status)
           : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                 : -1;
}

// Exit code of the command, -1 when it did not exit normally.
inline int RunCommand(const std::string &command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
