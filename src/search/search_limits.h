// What bounds a running search: the limits the go command sets and the flags that end it. The
// front end fills them; the search and its threads only read them (and raise the abort flag).
#pragma once

#include <atomic>
#include <cstdint>

// Single-byte flags written and polled without locks. Release stores and acquire loads also
// order what the flag hands over (the line buffer, the limits) between the threads.
using Flag = std::atomic<uint8_t>;

inline bool Is(const Flag &flag) { return flag.load(std::memory_order_acquire) != 0; }
inline void Set(Flag &flag, bool value) { flag.store(value ? 1 : 0, std::memory_order_release); }

extern Flag abortSearch; // every search thread must unwind at once
extern Flag infinite;    // the search runs until stop

constexpr int64_t InfiniteTime = 0x07FFFFFFFFFFFFFFLL;

struct TimeLimits {
    int64_t absoluteLimit = InfiniteTime;
    int64_t desiredTime = InfiniteTime;
    int64_t easyTime = InfiniteTime, battleTime = InfiniteTime, ordinaryTime = InfiniteTime;
    int64_t increment = 0;
    float timeFactor = 1.0f;
    int depthLimit = 255;
    uint64_t nodeLimit = 0; // 0: none
    int mateLimit = 0;      // 0: none; otherwise stop at a mate in at most this many moves
};
extern TimeLimits limits;
