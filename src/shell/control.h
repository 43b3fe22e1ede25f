// Search-control flags shared by the command loop, the timer thread and the search threads.
#pragma once

#include <atomic>
#include <cstdint>

// Single-byte flags written and polled without locks. Release stores and acquire loads also
// order what the flag hands over (the line buffer, the limits) between the threads.
using Flag = std::atomic<uint8_t>;

extern Flag engineIdle;          // no search is running
extern Flag searchActive;        // the search proper is running
extern Flag inputBlocked;        // the line reader must not read
extern Flag stopRequested;       // the current search must end
extern Flag pondering, infinite; // kind of the current search
extern Flag ponderhitReceived;
extern Flag abortSearch;         // every search thread must unwind at once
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

inline bool Is(const Flag &flag) { return flag.load(std::memory_order_acquire) != 0; }
inline void Set(Flag &flag, bool value) { flag.store(value ? 1 : 0, std::memory_order_release); }
