// Shared set-up for tests: the engine's tables built once, and positions read from FEN text.
#pragma once

#include <cstdlib>
#include <string>

#include "board/position.h"
#include "shell/command_loop.h"
#include "shell/position_cmd.h"

struct TestPosition {
    Position pos{};

    TestPosition() {
        InitEngine();
        AllocateStateStack(pos);
    }
    explicit TestPosition(const std::string &fen) : TestPosition() { Set(fen); }
    ~TestPosition() { std::free(pos.stateStack); }
    TestPosition(const TestPosition &) = delete;
    TestPosition &operator=(const TestPosition &) = delete;

    // "startpos", "fen ...", or a bare FEN, optionally followed by "moves ...", as the position
    // command takes them. Returns positionValid.
    bool Set(const std::string &text) {
        std::string command = text;
        if (command.rfind("startpos", 0) != 0 && command.rfind("fen ", 0) != 0)
            command = "fen " + command;
        PositionCommand(pos, command.c_str());
        return positionValid;
    }
};
