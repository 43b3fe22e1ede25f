/*
 * Turns a clock, increment and moves to go into the time limits of one search, then enforces them
 * while it runs. One of two allocators fills the shared limits from the increment already stored
 * there, so the increment must be set first. TimeCheck compares the time since searchStart with
 * the limits, prints the periodic line and reads waiting input. A ponderhit moves the hard limit
 * through PonderhitHandler. The limits and the elapsed time are in microseconds.
 */
#include "shell/time_control.h"

#include <algorithm>
#include <cstdlib>

#include "platform/platform.h"
#include "search/search.h"
#include "search/search_options.h"
#include "shell/control.h"
#include "shell/input.h"
#include "shell/options.h"
#include "shell/output.h"
#include "smp/threads.h"

int64_t searchStart = 0;
uint64_t searchStartCpu = 0;
// Holds elapsed search time, not a clock reading, so it starts again from 0 for each go command.
std::atomic<int64_t> lastInfoTime{0};
std::atomic<bool> newPonderhit{false}, increasedDepth{false};
void (*periodicInfo)(int64_t elapsed) = nullptr;

// Measured in microseconds: milliseconds are too coarse for games with little time left.
int64_t ElapsedMicroseconds() { return int64_t(TickCountMicroseconds()) - searchStart; }

// On false, value is left untouched and the caller keeps its default. A number under lo becomes
// below, not lo: movestogo -3 is read as 0.
bool ReadGoNumber(const char *name, const char *text, int64_t lo, int64_t hi, int64_t below,
                  int64_t &value) {
    char *end = nullptr;
    const long long v = text ? std::strtoll(text, &end, 10) : 0;
    // Text without digits leaves end at its start; trailing characters, as in 12x, leave end
    // before the terminator.
    if (!text || end == text || *end) {
        PrintFlush("info string go %s needs a number, not %s\n", name, text ? text : "the end");
        return false;
    }
    value = v < lo ? below : std::min<int64_t>(v, hi);
    if (v < lo || v > hi)
        PrintFlush("info string go %s %s out of range %lld..%lld, read as %lld\n", name, text,
                   (long long)lo, (long long)hi, (long long)value);
    return true;
}

int64_t MoveTimeLimit(int64_t milliseconds) {
    const int64_t t = milliseconds * 1000;
    // At most a fifth is held back, so a movetime of 10 ms keeps at least 8000 of its 10000
    // microseconds.
    return t - std::min(MoveTimeReplyReserve, t / 5);
}

namespace {

// a * b / c without overflow in the product (c > 0).
int64_t MulDiv(int64_t a, int64_t b, int64_t c) { return int64_t(__int128(a) * b / c); }

// A limit computed in floating point, cut to 0..cap before it becomes an integer.
int64_t Capped(double value, int64_t cap) {
    // The comparison comes before the cast because converting a double outside the int64_t range
    // is undefined.
    return value <= 0 ? 0 : value >= double(cap) ? cap : int64_t(value);
}

}  // namespace

void OrdinaryAllocator(int64_t t, int m) {
    TimeLimits &l = limits;
    if (m > 0) {
        m = std::min(m, 25);
        l.desiredTime = t / m + l.increment;
        const int64_t w = std::min<int64_t>(t / 10, 1000000);
        // With 60 s and m = 10 this gives 600/37 = 16.2 s, less 1 s for w, so about 15.2 s against
        // a desired 6 s.
        l.absoluteLimit = (int64_t(m) * t) / (4 * m - 3) - w;
        if (m == 1) l.absoluteLimit -= std::min<int64_t>(l.absoluteLimit / 10, 1000000);
        l.absoluteLimit = std::max<int64_t>(l.absoluteLimit, 1000);
    } else {
        l.absoluteLimit = std::max<int64_t>(timeAbsolutePercent * t / 100 - 10000, 1000);
        l.desiredTime = timeDesiredMillis * t / 1000 + l.increment;
    }
    const int b = timeBookExitMoves;
    // With b = 10 and a count of 4, the desired time grows by 6/10. A b of 0 fails the test, which
    // also keeps the division from seeing zero.
    if (int(searchesSinceNewGame) < b)
        l.desiredTime += l.desiredTime * (b - int(searchesSinceNewGame)) / b;
    // The clamp precedes the three percentages below, which are all taken from the final desired
    // time.
    l.desiredTime = std::max<int64_t>(std::min(l.desiredTime, l.absoluteLimit), 1000);
    l.easyTime = (ponderOption ? timeEasyFactorPonder : timeEasyFactor) * l.desiredTime / 100;
    l.battleTime = timeBattleFactor * l.desiredTime / 100;
    l.ordinaryTime = timeOrdinaryFactor * l.desiredTime / 100;
}

void AlternativeAllocator(int64_t r, int64_t t, int m, int storedMovesToGo) {
    TimeLimits &l = limits;
    // Holds back a tenth of the clock, but at most half a second: 60 s leaves 59.5 s, 1 s leaves
    // 0.9 s.
    const int64_t g = std::max(t * 9 / 10, t - 500000);
    // A side that had no clock when the period began measures its pace against its own time.
    if (r <= 0) r = std::max<int64_t>(t, 1);
    if (m > 0) {
        // Above 1 there is more time per move than at the start of the period. 40 stored moves, 20
        // left, g = 45 s and r = 60 s give 1.5.
        l.timeFactor = float(double(storedMovesToGo) * double(g) / (double(m) * double(r)));
        const double f = l.timeFactor;
        // Behind the pace, the move gets an even share; ahead of it, the share grows with the
        // square of the factor.
        if (l.timeFactor < 1) l.desiredTime = g / m + l.increment;
        else l.desiredTime = std::min(g, Capped(f * (f * double(g)) / m, g) + l.increment);
        if (l.timeFactor < 1.2f && m > 2)
            l.absoluteLimit = std::min(6 * l.desiredTime, Capped(f * double(g) * (m + 2) / (m + 3), InfiniteTime));
        else
            l.absoluteLimit = (m + 1) * g / (m + 2);
        l.absoluteLimit = std::max<int64_t>(l.absoluteLimit, 10000);
    } else {
        const int64_t h = g / 20, inc = l.increment;
        if (inc >= h) {
            l.absoluteLimit = g / 2;
            l.desiredTime = g / (ponderOption ? 24 : 30) + inc;
        } else {
            // Here inc < h, so both divisors stay positive. Without an increment the results are
            // g/50 (g/44 with ponder) and g/5; as inc nears h they approach the values of the
            // branch above.
            l.desiredTime = MulDiv(h, g, (ponderOption ? 44 : 50) * h - 20 * inc) + inc;
            l.absoluteLimit = MulDiv(h, g, 5 * h - 3 * inc);
        }
        const double q = double(g + 20 * inc) / double(r);
        // The two cases meet: at q = 1/6 the factor 3q is one half, and at q = 1/3 it reaches 1.
        if (6 * q < 1) l.absoluteLimit /= 2;
        else if (3 * q < 1) l.absoluteLimit = int64_t(l.absoluteLimit * 3 * q);
        // Under half a second, fixed limits replace everything computed above, whatever the
        // increment.
        if (g < 500000) {
            l.absoluteLimit = 10000;
            l.desiredTime = 5000;
        } else {
            if (g < 1000000 && inc < 500000) {
                l.absoluteLimit = 5 * g / 100;
                l.desiredTime = 5 * g / 400;
            }
            if (g >= 1000000 && g < 2000000 && inc < 500000) l.absoluteLimit = g / 10;
        }
    }
    l.desiredTime = std::max<int64_t>(l.desiredTime, 5000);
    l.easyTime = l.desiredTime / 4;
    l.battleTime = l.desiredTime;
    l.ordinaryTime = 3 * (l.desiredTime / 4);
}

namespace {

void Halt(int depth) { HaltSearch(depth); }

// The search's own depth or mate limit. A ponder or infinite search ends its iterations there
// but keeps its kind: bestmove still waits for ponderhit or stop.
void LimitReached(int depth) {
    if (Is(pondering) || Is(infinite)) StopAllSearches();
    else Halt(depth);
}

// Reads and dispatches the lines waiting on the input; stops once the search has ended.
void PollInput(int depth) {
    // With multiThreaded set, only calls at depth 0 read input.
    if (depth != 0 && Is(multiThreaded)) return;
    while (!Is(inputBlocked) && InputPending()) {
        ReadLine(mainPosition);
        // The line just handled may have ended the search, so this is tested again before the next
        // one is read.
        if (depth == 0 && !Is(helpersSearching)) return;
    }
}

}  // namespace

void TimeCheck(Position &pos, int depth) {
    (void)pos;
    if (Is(abortSearch)) return Halt(depth);
    if (Is(inputBlocked) || !Is(searchActive)) return;
    const TimeLimits &l = limits;
    const int64_t now = ElapsedMicroseconds();
    const bool alternative = alternativeTimeUsage;
    if (debugTimeManagement) {
        PrintFlush(alternative ? "DebugTimeA: time: %lld depth %d " : "DebugTime: time: %lld depth %d ",
                   (long long)now, depth);
        PrintFlush("DO_PONDER %d ABSOLUTE TIME %lld\n", int(Is(pondering)),
                   (long long)__atomic_load_n(&l.absoluteLimit, __ATOMIC_RELAXED));
    }
    if (depth != 0 && depth == l.depthLimit) return LimitReached(depth);
    // go mate N: a mate in at most N moves has been found.
    if (depth != 0 && l.mateLimit && rootScore > 27952 && (30001 - rootScore) / 2 <= l.mateLimit)
        return LimitReached(depth);
    if (now - lastInfoTime > 1000000 && periodicInfo) periodicInfo(now);
    // Calls at depths 1 to 7 skip even the hard limit; calls at depth 0 still test it.
    if (!Is(pondering) && !Is(infinite) && !(depth >= 1 && depth < 8)) {
        if (now > __atomic_load_n(&l.absoluteLimit, __ATOMIC_RELAXED)) return Halt(depth);
        // The softer limits are tested at a nonzero depth, or once at depth 0 after a ponderhit,
        // since the flag is cleared below.
        if (depth != 0 || newPonderhit) {
            if (debugTimeManagement) {
                PrintFlush(alternative ? "DebugTimeA: NEW_PONDERHIT %d INCREASED_DEPTH %d time_factor %f "
                                       : "DebugTime: NEW_PONDERHIT %d INCREASED_DEPTH %d time_factor %f ",
                           int(newPonderhit), int(increasedDepth), double(l.timeFactor));
                PrintFlush("MOVES: EASY %d BATTLE %d BAD %d ", int(easyMove), int(battleMove), int(badMove));
                PrintFlush(" TIMES: EASY %lld BATTLE %lld ORDINARY %lld CLOCK %lld\n", (long long)l.easyTime,
                           (long long)l.battleTime, (long long)l.ordinaryTime, (long long)now);
            }
            newPonderhit = false;
            if (alternative) {
                // badMove lifts the battle and ordinary limits, battleMove only the ordinary one;
                // the easy limit depends on easyMove alone.
                const bool reached = (!badMove && now >= l.battleTime) || (easyMove && now >= l.easyTime) ||
                                     (!battleMove && !badMove && now >= l.ordinaryTime);
                if (reached) {
                    // With a factor above 1.05, the first limit reached only sets the flag and the
                    // search goes on; the next check that finds one reached halts it.
                    if (increasedDepth || l.timeFactor <= 1.05f) return Halt(depth);
                    increasedDepth = true;
                }
            } else {
                if (!badMove && now >= l.battleTime) return Halt(depth);
                if (easyMove && now >= l.easyTime) return Halt(depth);
                if (!battleMove && now >= l.ordinaryTime && !badMove) return Halt(depth);
            }
        }
    }
    PollInput(depth);
}

void PonderhitHandler() {
    if (!Is(pondering)) return;
    Set(ponderhitReceived, true);
    Set(pondering, false);
    newPonderhit = true;
    // The time already spent pondering does not count against the hard limit.
    const int64_t limit = __atomic_load_n(&limits.absoluteLimit, __ATOMIC_RELAXED);
    // After 20 s of pondering, a 5 s limit becomes 25 s, as searchStart does not move. The easy,
    // battle and ordinary times stay put, so pondering does count against them.
    __atomic_store_n(&limits.absoluteLimit, limit + ElapsedMicroseconds(), __ATOMIC_RELAXED);
}
