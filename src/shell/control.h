// Flags of the front end, shared by the command loop, the timer thread and the search launcher,
// and the new-game and stop routines.
#pragma once

#include <cstdint>

#include "search/search_limits.h"

// Flags of the search itself (abortSearch, infinite) and the Flag type live with the search
// limits.
extern Flag engineIdle;          // no search is running
extern Flag searchActive;        // the search proper is running
extern Flag inputBlocked;        // the line reader must not read
extern Flag stopRequested;       // the current search must end
extern Flag pondering;           // the search runs on the opponent's time
extern Flag ponderhitReceived;
extern Flag waitingForIdle;
extern Flag readingAfterSearch;
extern Flag newGamePending;
extern Flag multiThreaded;

extern uint32_t searchesSinceNewGame;
extern uint8_t newGameFlag;  // set by StartNewGame, cleared by the next search launch

struct Position;
// A new game: the start position on the board, and every subsystem's game-dependent tables reset.
void StartNewGame(Position &pos);

// The stop routine: 0 from a command handler (then it waits until the search threads have
// stopped), the calling search thread's depth from a time check (then it only raises flags).
void HaltSearch(int caller);
