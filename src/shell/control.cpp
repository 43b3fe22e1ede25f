/*
 * Holds the state shared by the command handlers, the search launcher and the timer thread, with
 * the routines that reset a game and stop a search.
 */
#include "shell/control.h"

#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/pawns.h"
#include "platform/platform.h"
#include "search/search.h"
#include "smp/threads.h"

Flag engineIdle{1};
Flag searchActive{0};
Flag inputBlocked{0};
Flag stopRequested{0};
Flag pondering{0};
Flag ponderhitReceived{0};
Flag waitingForIdle{0};
Flag readingAfterSearch{0};
Flag newGamePending{0};
Flag multiThreaded{0};

uint32_t searchesSinceNewGame = 0;
uint8_t newGameFlag = 0;

void StartNewGame(Position &pos) {
    NewGame(pos);
    ResetSearch();
    ClearEvalCache();
    ClearPawnHash();
    newGameFlag = 1;
}

void HaltSearch(int caller) {
    Set(stopRequested, true);
    Set(pondering, false);
    Set(infinite, false);
    Set(inputBlocked, true);
    Set(abortSearch, true);
    // A search thread must leave here: waiting for all search threads to finish would mean waiting
    // for itself.
    if (caller != 0) return;
    // Every search Position unwinds; wait until the search threads are done.
    HaltAll();
}
