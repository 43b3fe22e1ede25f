// What the search tells the front end, and the front end's stop test that the search runs
// after each iteration. The front end installs its routines at start-up; until then nothing is
// printed and the stop test never ends a search (tests that run the search alone).
#pragma once

#include "board/position.h"

struct SearchReports {
    // An iteration of this many plies begins.
    void (*depth)(int plies);
    // The root move about to be searched, numbered from 1.
    void (*currentMove)(Move move, int number);
    // A new best line at the root (all lines in a multi-line search), searched in alpha..beta.
    void (*lines)(Position &pos, int alpha, int score, int beta);
    // An iteration of this many plies is complete: time, limits and pending input.
    void (*iterationDone)(Position &pos, int plies);
    // Any other line for the interface, without its newline.
    void (*text)(const char *line);
};

extern SearchReports searchReports;
