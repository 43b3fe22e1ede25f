/*
 * Plays a game between the engine under test and an opponent, with a third process as referee that
 * supplies the legal moves, FENs and check status. For each turn, Play asks the referee for a view
 * of the position, ends the game if the rules call for it, and otherwise lets one side move. The
 * move functions keep the clocks, judge the answer and append the move to the record, from which
 * the next position command is built. Faults are written to the record's failure text, and a false
 * return stops the game.
 */
#include "match.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "engine_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int StartUpMs = 30000; // generous: sanitizer builds start slowly
constexpr int RefereeMs = 10000;
constexpr size_t TailLines = 8; // engine lines kept for failure reports

std::vector<std::string> Words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

std::string Join(const std::vector<std::string> &words) {
    std::string out;
    for (const std::string &w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

bool Contains(const std::vector<std::string> &list, const std::string &item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// "startpos" or "fen ..." of the game this thread plays.
thread_local std::string gameStart = "startpos";

// With moves e2e4 and e7e5 from the start this gives "position startpos moves e2e4 e7e5"; without
// moves the word "moves" is left out as well. The full move list is sent, so the receiver can see
// repetitions.
std::string PositionCommand(const std::string &start, const std::vector<std::string> &moves) {
    return "position " + start + (moves.empty() ? "" : " moves " + Join(moves));
}

// Reads the thread's gameStart, so PlayGame must have set it on the same thread first.
std::string PositionCommand(const std::vector<std::string> &moves) {
    return PositionCommand(gameStart, moves);
}

int64_t MicrosecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

// The referee's view of one position.
struct RefereeView {
    std::string fen;
    bool inCheck = false;
    std::vector<std::string> legalMoves;
};

// A divide at depth 1 lists each legal move as a key; the counts are not used. On failure moves is
// left unchanged.
bool LegalMoves(EngineProcess &referee, const std::string &command,
                std::vector<std::string> &moves) {
    std::map<std::string, uint64_t> counts;
    if (!RefereeDivide(referee, command, 1, counts, RefereeMs)) return false;
    moves.clear();
    for (const auto &entry : counts)
        moves.push_back(entry.first);
    return true;
}

bool ViewPosition(EngineProcess &referee, const std::string &command, RefereeView &view) {
    view = RefereeView();
    // The answer to "d" holds both the "Fen: " line and the "Checkers:" line. Reading stops at the
    // latter, so it is the last entry of lines.
    if (!SendLine(referee, command) || !SendLine(referee, "d")) return false;
    std::vector<std::string> lines;
    if (!ReceiveUntil(referee, "Checkers:", lines, RefereeMs)) return false;
    for (const std::string &line : lines)
        if (line.compare(0, 5, "Fen: ") == 0) view.fen = line.substr(5);
    // "Checkers:" followed by the checking pieces' squares.
    view.inCheck = Words(lines.back()).size() > 1;
    // An empty list of legal moves is a valid result here: it means mate or stalemate, which
    // GameOver tells apart by inCheck.
    return !view.fen.empty() && LegalMoves(referee, command, view.legalMoves);
}

// Placement, side, castling and en passant: equal for repeated positions.
std::string RepetitionKey(const std::string &fen) {
    // The two move counters are left out, since they differ between repeated positions: "... w
    // KQkq - 4 3" and "... w KQkq - 8 5" share a key.
    const std::vector<std::string> fields = Words(fen);
    return Join(std::vector<std::string>(fields.begin(),
                                         fields.begin() + std::min<size_t>(4, fields.size())));
}

int HalfmoveClock(const std::string &fen) {
    const std::vector<std::string> fields = Words(fen);
    // The clock is the fifth field; a FEN that stops before it counts as 0.
    return fields.size() > 4 ? std::atoi(fields[4].c_str()) : 0;
}

// Bare kings, or kings with a single knight or bishop: no mate is possible.
bool InsufficientMaterial(const std::string &fen) {
    // King and bishop against king counts 1 and is a draw; bishop against knight counts 2 and
    // plays on.
    int minors = 0;
    for (const char c : fen) {
        // Only the placement is read. The later fields use the same letters: a "b" for the side to
        // move would count as a bishop and a castling "Q" as a queen.
        if (c == ' ') break;
        if (std::string("pPrRqQ").find(c) != std::string::npos) return false;
        if (std::string("nNbB").find(c) != std::string::npos) minors++;
    }
    return minors <= 1;
}

// AwaitBestMove adds to this without clearing it, so one reply can be filled by several calls, as
// a ponder search needs. Start a new search with a fresh object.
struct SearchReply {
    std::string bestMove, ponderMove;          // empty when the bestmove line lacks them
    std::vector<std::string> pv;               // of the last first line (multipv 1) before bestmove
    std::vector<std::vector<std::string>> pvs; // every distinct pv printed, in order
    std::set<std::string> pvTexts;
    std::vector<std::string> tail; // the last lines printed
};

// Reads output up to the bestmove line; false when the deadline passes or the output ends
// first. With a deadline already passed it only takes the lines that have arrived.
bool AwaitBestMove(EngineProcess &p, Clock::time_point deadline, SearchReply &reply) {
    std::string line;
    for (;;) {
        // The time left is worked out anew for each line, so a stream of info lines cannot stretch
        // the wait beyond the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (!ReceiveLine(p, line, int(std::max<int64_t>(left, 0)))) return false;
        reply.tail.push_back(line);
        if (reply.tail.size() > TailLines) reply.tail.erase(reply.tail.begin());
        const std::vector<std::string> words = Words(line);
        if (words.empty()) continue;
        if (words[0] == "info") {
            const auto pv = std::find(words.begin(), words.end(), "pv");
            if (pv == words.end()) continue;
            const std::vector<std::string> moves(pv + 1, words.end());
            // Searched only up to "pv", so that the moves are not looked at. A line without
            // "multipv" counts as the first line, as does "multipv 1".
            const auto multipv = std::find(words.begin(), pv, "multipv");
            if (multipv == pv || (multipv + 1 < pv && multipv[1] == "1")) reply.pv = moves;
            // The set is there to drop repeated texts, while the vector keeps the order in which
            // they were printed.
            if (reply.pvTexts.insert(Join(moves)).second) reply.pvs.push_back(moves);
        } else if (words[0] == "bestmove") {
            reply.bestMove = words.size() > 1 ? words[1] : "";
            reply.ponderMove = words.size() > 3 && words[2] == "ponder" ? words[3] : "";
            return true;
        }
    }
}

// Position commands with the FENs the referee gives for them.
using FenBook = std::map<std::string, std::string>;

// Adds the FENs of the commands not in the book yet. The commands go out in groups, each sent
// whole before its answers are read: groups small enough that neither pipe fills up.
bool FetchFens(EngineProcess &referee, const std::vector<std::string> &commands, FenBook &book) {
    constexpr size_t Group = 24;
    std::vector<std::string> missing;
    // Commands already in the book or already queued are skipped, so lines that share their first
    // moves cost the referee one request per position.
    for (const std::string &c : commands)
        if (!book.count(c) && !Contains(missing, c)) missing.push_back(c);
    for (size_t first = 0; first < missing.size(); first += Group) {
        const size_t last = std::min(missing.size(), first + Group);
        for (size_t i = first; i < last; i++)
            if (!SendLine(referee, missing[i]) || !SendLine(referee, "d")) return false;
        // Answers come back in the order of the requests, which is what ties each block of lines
        // to missing[i].
        for (size_t i = first; i < last; i++) {
            std::vector<std::string> lines;
            if (!ReceiveUntil(referee, "Checkers:", lines, RefereeMs)) return false;
            for (const std::string &line : lines)
                if (line.compare(0, 5, "Fen: ") == 0) book[missing[i]] = line.substr(5);
            if (book[missing[i]].empty()) return false;
        }
    }
    return true;
}

// What is wrong with the pv for the position after the moves, or an empty text. history: the
// repetition keys of the game's positions before that one, with their counts. A move that the
// referee cannot make leaves its position as it was. Sets refereeFailed when the referee does
// not answer.
std::string PvFault(EngineProcess &referee, const std::string &start,
                    const std::vector<std::string> &moves, std::map<std::string, int> history,
                    const std::vector<std::string> &pv, FenBook &book, bool &refereeFailed) {
    // commands[k] is the position after k moves of the pv: for moves e2e4 and pv e7e5 g1f3 there
    // are three commands, with commands[0] the position searched. The history is a copy, so counts
    // from one pv do not leak into another.
    std::vector<std::string> line = moves, commands = {PositionCommand(start, moves)};
    for (const std::string &move : pv) {
        line.push_back(move);
        commands.push_back(PositionCommand(start, line));
    }
    refereeFailed = !FetchFens(referee, commands, book);
    if (refereeFailed) return "harness: the referee did not answer";
    const std::string text = " in pv " + Join(pv);
    // The searched position is not part of the history passed in, so it is counted here.
    history[RepetitionKey(book[commands[0]])]++;
    for (size_t k = 1; k < commands.size(); k++) {
        const std::string &before = book[commands[k - 1]], &after = book[commands[k]];
        const std::string which = std::to_string(k) + " (" + pv[k - 1] + ")";
        // The draw rules are tested on the position before the move, since a pv may end in a drawn
        // position but not go beyond it. The searched position itself is exempt, hence k > 1.
        if (k > 1 && history[RepetitionKey(before)] >= 3)
            return "PV move " + which + " continues after threefold repetition" + text;
        if (k > 1 && HalfmoveClock(before) >= 100)
            return "PV move " + which + " continues after the fifty-move rule" + text;
        // A legal move at least changes the side to move, so equal FENs mean that the referee
        // refused this one.
        if (after == before) return "PV move " + which + " is illegal" + text;
        history[RepetitionKey(after)]++;
    }
    return "";
}

// Why a process gave no answer: it ended, or it is still running and silent.
std::string Silence(EngineProcess &p, int64_t waitedUs) {
    // A process that closed its output is probably about to exit and gets two seconds to do so;
    // for any other this is just a look without waiting.
    const int status = WaitForExit(p, p.outputEnded ? 2000 : 0);
    if (status >= 0) return "ended with exit status " + std::to_string(status);
    if (p.outputEnded) return "closed its output";
    return "gave no bestmove within " + std::to_string(waitedUs / 1000) + " ms";
}

bool Handshake(EngineProcess &p, const std::string &path, const std::vector<std::string> &setup,
               std::string &error) {
    std::vector<std::string> lines;
    if (!StartProcess(p, path)) {
        error = "cannot start " + path;
        return false;
    }
    // Once a step fails, the && chain sends nothing more. The options go out before the first
    // isready, so readyok shows that they have been read; the second isready does the same for
    // ucinewgame.
    bool ok = SendLine(p, "uci") && ReceiveUntil(p, "uciok", lines, StartUpMs);
    for (const std::string &command : setup)
        ok = ok && SendLine(p, command);
    ok = ok && SendLine(p, "isready") && ReceiveUntil(p, "readyok", lines, StartUpMs);
    ok = ok && SendLine(p, "ucinewgame") && SendLine(p, "isready") &&
         ReceiveUntil(p, "readyok", lines, StartUpMs);
    if (!ok) error = path + " did not complete uci, isready and ucinewgame";
    return ok;
}

// All state of one game. Clocks are indexed by side, 0 white and 1 black, the numbering
// TavrinnSide and Mover use. The three processes are members, so leaving PlayGame early still ends
// them through their destructors.
struct Match {
    MatchConfig config;
    GameRecord record;
    EngineProcess tavrinn, opponent, referee;
    int64_t clockUs[2] = {0, 0};     // white, black
    int firstMover = 0;              // the side to move at the start: 0 white, 1 black
    std::map<std::string, int> seen; // repetition keys with their counts
    SearchReply lastReply;  // the engine's last answer
    std::string lastPonder; // its ponder move
    bool pondering = false; // a "go ponder" search runs on ponderMove
    std::string ponderMove;
    SearchReply ponderReply;
};

int TavrinnSide(const Match &m) {
    return m.record.tavrinnWhite ? 0 : 1;
}

// The side to move now (0 white, 1 black): a start position may have black to move.
int Mover(const Match &m) {
    // With black to move first, firstMover is 1: after three moves (3 + 1) % 2 = 0, so white is to
    // move.
    return int((m.record.moves.size() + size_t(m.firstMover)) % 2);
}

// The mover's time is passed in because it may already be running and differ from the stored
// clock. It is cut to whole milliseconds and not let below 0. A non-empty words must begin with a
// space, as in " ponder".
std::string GoCommand(const Match &m, const std::string &words, int64_t moverUs, int mover) {
    int64_t ms[2] = {m.clockUs[0] / 1000, m.clockUs[1] / 1000};
    ms[mover] = std::max<int64_t>(moverUs / 1000, 0);
    const std::string inc = std::to_string(m.config.incrementMs);
    return "go" + words + " wtime " + std::to_string(ms[0]) + " btime " + std::to_string(ms[1]) +
           " winc " + inc + " binc " + inc;
}

// Only records the fault and replaces an earlier one; the caller must return to stop the game. The
// result is left as it is.
void Fail(Match &m, const std::string &what, const std::string &fen, const SearchReply *reply) {
    std::string text = what + "\n  after: " + PositionCommand(m.record.moves) + "\n  fen: " + fen;
    if (reply) {
        text += "\n  tavrinn printed (last lines):";
        for (const std::string &line : reply->tail)
            text += "\n    " + line;
    }
    m.record.failure = text;
}

// The winner is 0 for white, 1 for black and -1 for a draw.
void Finish(Match &m, int winner, const std::string &reason) {
    m.record.result = winner == 0 ? "1-0" : winner == 1 ? "0-1" : "1/2-1/2";
    m.record.reason = reason;
    m.record.tavrinnScore = winner == TavrinnSide(m) ? 1 : winner < 0 ? 0.5 : 0;
}

// Ends the game when the position calls for it; true when it did.
bool GameOver(Match &m, const RefereeView &view) {
    // Call this once per position, because it counts the position in seen. The case without legal
    // moves comes first, so a mate stands even when the halfmove clock has reached 100 at the same
    // move.
    const int mover = Mover(m);
    if (view.legalMoves.empty()) {
        if (view.inCheck)
            Finish(m, 1 - mover, "checkmate");
        else
            Finish(m, -1, "stalemate");
    } else if (++m.seen[RepetitionKey(view.fen)] >= 3) {
        Finish(m, -1, "threefold repetition");
    } else if (HalfmoveClock(view.fen) >= 100) {
        Finish(m, -1, "fifty-move rule");
    } else if (InsufficientMaterial(view.fen)) {
        Finish(m, -1, "insufficient material");
    } else if (int(m.record.moves.size()) >= m.config.maxPlies) {
        Finish(m, -1, std::to_string(m.config.maxPlies) + " plies");
    } else {
        return false;
    }
    return true;
}

// Every PV of the reply, printed for the position after the moves, is legal and ends in time.
// The positions before it are the game's up to the one before the current view.
bool CheckPvs(Match &m, const RefereeView &view, const std::vector<std::string> &moves,
              const SearchReply &reply) {
    // GameOver has already counted the current position and PvFault counts its root itself, so one
    // is taken off here. At a second occurrence seen holds 2, the history passed on holds 1, and
    // PvFault brings it back to 2.
    std::map<std::string, int> history = m.seen;
    history[RepetitionKey(view.fen)]--;
    // One book serves all pvs of the reply, which often share their first moves.
    FenBook book;
    for (const std::vector<std::string> &pv : reply.pvs) {
        bool refereeFailed = false;
        const std::string fault =
            PvFault(m.referee, gameStart, moves, history, pv, book, refereeFailed);
        if (fault.empty()) continue;
        Fail(m, refereeFailed ? fault : "tavrinn: " + fault, view.fen,
             refereeFailed ? nullptr : &reply);
        return false;
    }
    return true;
}

// Output that came after the engine's last bestmove, before the next go: a second bestmove
// there answered the same go twice.
bool SecondBestMove(Match &m, const std::string &fen) {
    SearchReply extra;
    // A deadline of now takes what has already arrived without waiting. These lines are consumed,
    // so a late answer is not mistaken for the reply to the next go. True means that a fault has
    // been recorded.
    if (!AwaitBestMove(m.tavrinn, Clock::now(), extra)) return false;
    Fail(m, "tavrinn: a second bestmove for one go (" + extra.bestMove + ")", fen, &extra);
    return true;
}

// Subtracts the move's time from the mover's clock; false when the clock ran out.
bool Charge(Match &m, int mover, int64_t elapsedUs) {
    // Using exactly the time left is allowed: 500 ms spent from 500 ms leaves 0 and then gains the
    // increment. On a loss the clock stays negative and no increment is added.
    m.clockUs[mover] -= elapsedUs;
    if (m.clockUs[mover] < 0) return false;
    m.clockUs[mover] += m.config.incrementMs * 1000;
    return true;
}

// Gets the engine's answer in one of three ways: ponderhit when the opponent played the expected
// move, stop and a new search when it did not, or a plain go without pondering. The answer is then
// checked and charged to the clock before it is played. False ends the game.
bool TavrinnMove(Match &m, const RefereeView &view) {
    const int me = TavrinnSide(m);
    const std::string command = PositionCommand(m.record.moves);
    // The wait lasts longer than the clock by the grace time, so a slightly late answer is still
    // read and reported as a loss on time rather than as silence.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::microseconds(m.clockUs[me] + m.config.graceMs * 1000);
    SearchReply reply, missed;
    std::vector<std::string> missedRoot; // set when a ponder search on another move was stopped
    Clock::time_point start;
    bool sent = true;
    if (m.pondering) {
        // Cleared before anything can fail, since this branch settles the ponder search and
        // PlayGame must not stop it a second time.
        m.pondering = false;
        if (AwaitBestMove(m.tavrinn, Clock::now(), m.ponderReply)) {
            Fail(m, "tavrinn: bestmove while pondering, before ponderhit or stop", view.fen,
                 &m.ponderReply);
            return false;
        }
        // After a hit no new position or go is sent: the running search becomes the real one. Its
        // time counts from ponderhit, and the lines read so far are carried over so that their pvs
        // are checked too.
        if (m.record.moves.back() == m.ponderMove) {
            sent = SendLine(m.tavrinn, "ponderhit");
            start = Clock::now();
            reply = m.ponderReply;
            m.record.ponderHits++;
        } else {
            sent = SendLine(m.tavrinn, "stop");
            start = Clock::now();
            // The stopped search must deliver its bestmove before the new go is sent, or that
            // answer would be read as the reply to the new search.
            if (sent && !AwaitBestMove(m.tavrinn, deadline, m.ponderReply)) {
                Fail(m,
                     "tavrinn: after stop of a ponder search, " +
                         Silence(m.tavrinn, MicrosecondsSince(start)),
                     view.fen, &m.ponderReply);
                return false;
            }
            // Judged once the move is made: the referee's time is not the engine's.
            missed = m.ponderReply;
            missedRoot = m.record.moves;
            // If the game went e2e4 c7c5 while e7e5 was expected, the stopped search belongs to
            // e2e4 e7e5, so the last move is exchanged.
            missedRoot.back() = m.ponderMove;
            if (SecondBestMove(m, view.fen)) return false;
            // The clock has run since the opponent moved; the engine is told what is left.
            sent =
                sent && SendLine(m.tavrinn, command) &&
                SendLine(m.tavrinn, GoCommand(m, "", m.clockUs[me] - MicrosecondsSince(start), me));
        }
    } else {
        if (SecondBestMove(m, view.fen)) return false;
        sent = SendLine(m.tavrinn, command) &&
               SendLine(m.tavrinn, GoCommand(m, "", m.clockUs[me], me));
        start = Clock::now();
    }
    if (!sent) {
        Fail(m, "tavrinn: cannot send commands, it " + Silence(m.tavrinn, 0), view.fen, &reply);
        return false;
    }
    if (!AwaitBestMove(m.tavrinn, deadline, reply)) {
        Fail(m,
             "tavrinn: " + Silence(m.tavrinn, MicrosecondsSince(start)) + " (clock " +
                 std::to_string(m.clockUs[me] / 1000) + " ms)",
             view.fen, &reply);
        return false;
    }
    // Taken before the checks below, as some of them wait for the referee and that time is not the
    // engine's.
    const int64_t elapsedUs = MicrosecondsSince(start);
    m.record.tavrinnSlowestMs = std::max(m.record.tavrinnSlowestMs, elapsedUs / 1000);
    if (reply.bestMove.empty() || reply.bestMove == "NULL") {
        Fail(m,
             "tavrinn: bestmove " + reply.bestMove + " with legal moves " + Join(view.legalMoves),
             view.fen, &reply);
        return false;
    }
    if (!Contains(view.legalMoves, reply.bestMove)) {
        Fail(m,
             "tavrinn: illegal move " + reply.bestMove + " (legal: " + Join(view.legalMoves) + ")",
             view.fen, &reply);
        return false;
    }
    // The last pv of the first line has to begin with the move played; an answer without any pv
    // passes.
    if (!reply.pv.empty() && reply.pv[0] != reply.bestMove) {
        Fail(m, "tavrinn: bestmove " + reply.bestMove + " but the last pv is " + Join(reply.pv),
             view.fen, &reply);
        return false;
    }
    // Charge changes the clock and may add the increment, so the value before it is kept for the
    // report and for the lowest-clock figure.
    const int64_t clockBefore = m.clockUs[me];
    if (!Charge(m, me, elapsedUs)) {
        // An engine loss on time is both a result and a failure, unlike the opponent's, which just
        // ends the game.
        Finish(m, 1 - me, "tavrinn lost on time");
        Fail(m,
             "tavrinn: lost on time, " + std::to_string(elapsedUs / 1000) + " ms with " +
                 std::to_string(clockBefore / 1000) + " ms on its clock",
             view.fen, &reply);
        return false;
    }
    m.record.tavrinnLowestClockMs =
        std::min(m.record.tavrinnLowestClockMs, (clockBefore - elapsedUs) / 1000);
    if (!CheckPvs(m, view, m.record.moves, reply)) return false;
    if (!missedRoot.empty()) {
        // That search was for the position after the move the engine expected.
        std::vector<std::string> legal;
        if (!LegalMoves(m.referee, PositionCommand(missedRoot), legal)) {
            Fail(m, "harness: the referee did not answer", view.fen, nullptr);
            return false;
        }
        // The expected move may itself have ended the game and left no reply, so "NULL" is
        // accepted here although it is a fault for a move to be played.
        if (missed.bestMove != "NULL" && !Contains(legal, missed.bestMove)) {
            Fail(m,
                 "tavrinn: illegal move " + missed.bestMove + " after stop of a ponder search on " +
                     m.ponderMove,
                 view.fen, &missed);
            return false;
        }
        if (!CheckPvs(m, view, missedRoot, missed)) return false;
    }
    m.record.moves.push_back(reply.bestMove);
    if (m.config.afterTavrinnMove) {
        // The callback gets the position before and after the move: command was built before the
        // move was appended. A non-empty answer is a fault.
        const std::string fault = m.config.afterTavrinnMove(command, PositionCommand(m.record.moves));
        if (!fault.empty()) {
            Fail(m, "tavrinn: " + fault, view.fen, &reply);
            return false;
        }
    }
    m.lastReply = reply;
    // Judged by Play on the next turn, when the legal moves after this one are known.
    m.lastPonder = reply.ponderMove;
    return true;
}

bool OpponentMove(Match &m, const RefereeView &view) {
    // Here "me" is the opponent's side, so 1 - me is the engine's clock.
    const int me = 1 - TavrinnSide(m);
    const std::string command = PositionCommand(m.record.moves);
    // An empty or illegal ponder move is not in the list, so no ponder search is started for it.
    if (m.config.ponder && Contains(view.legalMoves, m.lastPonder)) {
        std::vector<std::string> expected = m.record.moves;
        expected.push_back(m.lastPonder);
        m.pondering = true;
        m.ponderMove = m.lastPonder;
        // A fresh reply, or the lines and pvs of the previous ponder search would be judged with
        // this one.
        m.ponderReply = SearchReply();
        m.record.ponderSearches++;
        if (SecondBestMove(m, view.fen)) return false;
        // The engine gets its ponder search before the opponent is told to move, so that both
        // think at the same time. It is given the position with the expected move already played
        // and its own unreduced clock.
        if (!SendLine(m.tavrinn, PositionCommand(expected)) ||
            !SendLine(m.tavrinn, GoCommand(m, " ponder", m.clockUs[1 - me], 1 - me))) {
            Fail(m, "tavrinn: cannot send commands, it " + Silence(m.tavrinn, 0), view.fen,
                 nullptr);
            return false;
        }
    }
    SearchReply reply;
    const bool sent =
        SendLine(m.opponent, command) && SendLine(m.opponent, GoCommand(m, "", m.clockUs[me], me));
    const Clock::time_point start = Clock::now();
    if (!sent ||
        !AwaitBestMove(m.opponent,
                       start + std::chrono::microseconds(m.clockUs[me] + m.config.graceMs * 1000),
                       reply)) {
        // Trouble with the opponent is marked "harness:", which keeps it apart from faults of the
        // engine under test.
        Fail(m, "harness: the opponent " + Silence(m.opponent, MicrosecondsSince(start)), view.fen,
             nullptr);
        return false;
    }
    if (!Contains(view.legalMoves, reply.bestMove)) {
        Fail(m, "harness: the opponent played " + reply.bestMove + ", not a legal move", view.fen,
             nullptr);
        return false;
    }
    if (!Charge(m, me, MicrosecondsSince(start))) {
        Finish(m, 1 - me, "the opponent lost on time");
        return false;
    }
    m.record.moves.push_back(reply.bestMove);
    return true;
}

void Play(Match &m) {
    for (;;) {
        RefereeView view;
        if (!ViewPosition(m.referee, PositionCommand(m.record.moves), view)) {
            Fail(m, "harness: the referee did not answer", "?", nullptr);
            return;
        }
        const bool tavrinnToMove = Mover(m) == TavrinnSide(m);
        // Looked at before GameOver, so that a ponder move named in a position that is already
        // mate is also reported. It is the opponent's turn here, so the view's legal moves are the
        // ones the ponder move must be among.
        if (!tavrinnToMove && !m.lastPonder.empty() && m.lastPonder != "NULL" &&
            !Contains(view.legalMoves, m.lastPonder)) {
            Fail(m, "tavrinn: illegal ponder move " + m.lastPonder, view.fen, &m.lastReply);
            return;
        }
        if (GameOver(m, view)) return;
        if (!(tavrinnToMove ? TavrinnMove(m, view) : OpponentMove(m, view))) return;
    }
}

} // namespace

// Sets up the three processes, plays one game and then checks that the engine has nothing left
// unanswered. Set-up errors return early with the failure text filled in.
GameRecord PlayGame(const MatchConfig &config, int index) {
    Match m;
    m.config = config;
    GameRecord &record = m.record;
    record.index = index;
    // Even game numbers give the engine white, odd ones black.
    record.tavrinnWhite = index % 2 == 0;
    // Starts at the full clock, as later values are merged in with min.
    record.tavrinnLowestClockMs = config.baseMs;
    m.clockUs[0] = m.clockUs[1] = config.baseMs * 1000;

    std::vector<std::string> tavrinnSetup;
    if (config.tavrinnThreads > 0)
        tavrinnSetup.push_back("setoption name Threads value " +
                               std::to_string(config.tavrinnThreads));
    if (config.ponder) tavrinnSetup.push_back("setoption name Ponder value true");
    tavrinnSetup.insert(tavrinnSetup.end(), config.tavrinnOptions.begin(), config.tavrinnOptions.end());
    gameStart = config.startFen.empty() ? "startpos" : "fen " + config.startFen;
    const size_t side = config.startFen.find(' ');
    // A start without a FEN has no blank to find and gives white; a FEN such as "... b - - 0 1"
    // gives 1.
    m.firstMover = side != std::string::npos && config.startFen.compare(side, 3, " b ") == 0 ? 1 : 0;
    const std::vector<std::string> opponentSetup = {
        "setoption name Threads value 1",
        "setoption name Hash value " + std::to_string(config.opponentHashMb),
        "setoption name Skill Level value " + std::to_string(config.skillLevel)};
    const std::string refereePath = RefereePath();
    const std::string tavrinnPath = config.tavrinnPath.empty() ? TavrinnPath() : config.tavrinnPath;
    const std::string opponentPath =
        config.opponentPath.empty() ? refereePath : config.opponentPath;
    std::string error;
    if (refereePath.empty()) {
        record.failure = "harness: no referee binary installed";
        return record;
    }
    // The steps stop at the first failure. Handshake fills error, so an empty error means that the
    // referee did not start.
    if (!Handshake(m.tavrinn, tavrinnPath, tavrinnSetup, error) ||
        !Handshake(m.opponent, opponentPath, opponentSetup, error) ||
        !StartProcess(m.referee, refereePath)) {
        record.failure = error.empty() ? "harness: cannot start the referee" : error;
        return record;
    }

    Play(m);

    // A ponder search still running when the game ended must still answer stop.
    if (m.pondering && record.failure.empty()) {
        const Clock::time_point start = Clock::now();
        const int64_t waitUs = m.clockUs[TavrinnSide(m)] + m.config.graceMs * 1000;
        if (!SendLine(m.tavrinn, "stop") ||
            !AwaitBestMove(m.tavrinn, start + std::chrono::microseconds(waitUs), m.ponderReply))
            Fail(m,
                 "tavrinn: after stop of a ponder search at the end of the game, " +
                     Silence(m.tavrinn, MicrosecondsSince(start)),
                 "-", &m.ponderReply);
    }
    // Nothing more may come: a bestmove before readyok answered some go twice.
    if (record.failure.empty()) {
        // Output arrives in order, so whatever the engine printed for earlier commands comes
        // before readyok and ends up in lines.
        std::vector<std::string> lines;
        if (!SendLine(m.tavrinn, "isready") ||
            !ReceiveUntil(m.tavrinn, "readyok", lines, StartUpMs))
            Fail(m, "tavrinn: no readyok at the end of the game", "-", nullptr);
        for (const std::string &line : lines)
            if (line.compare(0, 9, "bestmove ") == 0 && record.failure.empty())
                Fail(m, "tavrinn: a second bestmove for one go (" + line + ")", "-", nullptr);
    }
    // Each process gets up to a second to leave by itself; the EngineProcess destructor deals with
    // one that stays.
    for (EngineProcess *p : {&m.tavrinn, &m.opponent, &m.referee}) {
        SendLine(*p, "quit");
        WaitForExit(*p, 1000);
    }
    // The record is a reference into m, so the returned value is copied before m and its processes
    // are destroyed.
    return record;
}

std::string JudgePv(EngineProcess &referee, const std::string &start,
                    const std::vector<std::string> &moves, const std::vector<std::string> &pv) {
    std::map<std::string, int> history;
    FenBook book;
    std::vector<std::string> line;
    std::vector<std::string> commands;
    for (size_t k = 0; k < moves.size(); k++) {
        // The command is stored before the move is added, so the history ends one move short: for
        // e2e4 e7e5 it holds the start and the position after e2e4. PvFault counts the last
        // position itself.
        commands.push_back(PositionCommand(start, line));
        line.push_back(moves[k]);
    }
    if (!FetchFens(referee, commands, book)) return "harness: the referee did not answer";
    for (const std::string &c : commands)
        history[RepetitionKey(book[c])]++;
    // The flag is not passed on; in that case the returned text begins with "harness:".
    bool refereeFailed = false;
    return PvFault(referee, start, moves, history, pv, book, refereeFailed);
}

std::string GameSummary(const MatchConfig &config, const GameRecord &game) {
    std::ostringstream out;
    out << "game " << game.index << ": tavrinn " << (game.tavrinnWhite ? "white" : "black")
        << " vs skill " << config.skillLevel << " at " << config.baseMs << "+" << config.incrementMs
        << " ms: " << game.result;
    if (!game.reason.empty()) out << " " << game.reason;
    // A result of "*" stands for a game without an outcome, so no score is printed. A loss on time
    // by the engine shows both its result and FAILED.
    if (game.result != "*")
        out << " (tavrinn "
            << (game.tavrinnScore == 1   ? "won"
                : game.tavrinnScore == 0 ? "lost"
                                         : "drew")
            << ")";
    out << ", " << game.moves.size() << " plies, slowest move " << game.tavrinnSlowestMs
        << " ms, lowest clock " << game.tavrinnLowestClockMs << " ms";
    if (config.ponder) out << ", ponder hits " << game.ponderHits << "/" << game.ponderSearches;
    if (!game.failure.empty()) out << ", FAILED";
    return out.str();
}
