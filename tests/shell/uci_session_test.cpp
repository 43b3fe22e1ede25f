// Whole sessions with the engine binary, driven through its standard input and output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../support/engine_process.h"

namespace {

// Upper limit for one reply. The receive functions return as soon as the awaited line is there, so
// a long limit costs time only when a reply is missing.
constexpr int ReplyMs = 5000;
// The board diagram: a border, two lines per rank, the file letters and the FEN.
constexpr size_t DiagramLines = 19;

// Both counters are 0 here. Tests compare the whole text of the engine's FEN line, so the counters
// matter as much as the pieces.
const std::string StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 0";
// The en-passant field stays "-" after the double step.
const std::string AfterE2e4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 0";

// The first n blank-separated fields of a FEN.
std::string FenFields(const std::string &fen, int n) {
    // Extraction skips runs of blanks, and a FEN with fewer than n fields gives just those it has.
    // With n = 4, "... b KQkq - 0 0" becomes "... b KQkq -", which drops the move counters.
    std::istringstream in(fen);
    std::string field, out;
    for (int i = 0; i < n && in >> field; i++) out += (i ? " " : "") + field;
    return out;
}

// The FEN letter of the piece on a square given as "e4", or 0 for an empty square.
char PieceOn(const std::string &fen, const std::string &square) {
    // A FEN starts at a8, so the scan begins at file 0 of rank index 7 and counts ranks down. Only
    // the first two characters of square are read, so a whole move such as "e2e4" can be passed to
    // ask about its origin square.
    int file = 0, rank = 7;
    for (const char c : fen) {
        // The piece field ends at the first blank. Without this stop the letters of the side to
        // move and of the castling rights would be taken for pieces.
        if (c == ' ') break;
        if (c == '/') {
            rank--;
            file = 0;
        } else if (c >= '1' && c <= '8') {
            file += c - '0';
        } else {
            // For "e4" the target is file 4, rank 3. In AfterE2e4 the fifth group "4P3" is rank 7
            // - 4 = 3, its digit moves file to 4, and the P matches.
            if (file == square[0] - 'a' && rank == square[1] - '1') return c;
            file++;
        }
    }
    return 0;
}

// Puts one blank between words and gives an empty string for no words. It builds the move list of
// position commands as well as failure messages.
std::string Join(const std::vector<std::string> &words) {
    std::string out;
    for (const std::string &w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// Each test gets its own fixture object and so a fresh engine. The destructor of EngineProcess
// kills an engine that the test has not ended itself.
struct Session : ::testing::Test {
    EngineProcess engine;
    std::vector<std::string> banner;

    void SetUp() override {
        ASSERT_TRUE(StartProcess(engine, TavrinnPath())) << TavrinnPath();
        std::string line;
        // The five banner lines must be taken off the pipe here, or the first Exchange of a test
        // would return them as the answer to its commands.
        for (int i = 0; i < 5; i++) {
            ASSERT_TRUE(ReceiveLine(engine, line, ReplyMs)) << "banner line " << i;
            banner.push_back(line);
        }
    }

    // Sends the lines and then isready; returns the output before "readyok". The engine
    // handles lines in order, so this is all that the lines printed.
    std::vector<std::string> Exchange(const std::vector<std::string> &commands) {
        // EXPECT is used throughout because the ASSERT macros return without a value and so do not
        // compile in a function that returns one.
        for (const std::string &c : commands) EXPECT_TRUE(SendLine(engine, c)) << c;
        EXPECT_TRUE(SendLine(engine, "isready"));
        std::vector<std::string> lines;
        // The marker is matched as a prefix, so the whole line is compared again below. On a
        // timeout the lines received so far stay in the result, where they help the caller's
        // failure message.
        const bool ready = ReceiveUntil(engine, "readyok", lines, ReplyMs);
        EXPECT_TRUE(ready) << "no readyok after " << Join(commands);
        if (ready) {
            EXPECT_EQ(lines.back(), "readyok");
            lines.pop_back();
        }
        return lines;
    }

    // The FEN line of the board diagram of the current position.
    std::string BoardFen() {
        // An incomplete diagram is reported but not fatal. The empty case is caught because back()
        // on an empty vector is undefined.
        const std::vector<std::string> lines = Exchange({"drawboard"});
        EXPECT_EQ(lines.size(), DiagramLines);
        return lines.empty() ? "" : lines.back();
    }
};

TEST_F(Session, BannerReadyAndQuit) {
    EXPECT_EQ(banner[0], "Tavrinn 9.58b w32");
    EXPECT_EQ(banner[1], "UTILITIES Enabled");
    EXPECT_EQ(banner[2], "OrrelBases Enabled");
    EXPECT_EQ(banner[3], "Multicore Enabled");
    // The text of the fifth line is left open; it only has to be there.
    EXPECT_FALSE(banner[4].empty());
    // With no commands, Exchange shows that the engine prints nothing on its own between the
    // banner and readyok.
    EXPECT_TRUE(Exchange({}).empty());
    ASSERT_TRUE(SendLine(engine, "quit"));
    EXPECT_EQ(WaitForExit(engine, ReplyMs), 0);
    // Once the engine has exited, this reads up to the end of the pipe, so quit must not print a
    // farewell.
    EXPECT_EQ(ReceiveRest(engine, ReplyMs), "");
}

TEST(SessionEnd, EndOfInputEndsTheEngine) {
    struct EndCase {
        const char *input, *output;
    };
    // The last case ends without a line feed: that line still runs.
    const EndCase cases[] = {{"", ""}, {"isready\n", "readyok\n"}, {"isready", "readyok\n"}};
    // Each case needs a process of its own, since closing the input cannot be undone. That is why
    // this test does not use the fixture.
    for (const EndCase &c : cases) {
        EngineProcess engine;
        ASSERT_TRUE(StartProcess(engine, TavrinnPath()));
        std::string line;
        for (int i = 0; i < 5; i++) ASSERT_TRUE(ReceiveLine(engine, line, ReplyMs));
        // Once the engine has finished starting (slow in sanitizer builds).
        ASSERT_TRUE(SendLine(engine, "isready"));
        // Start-up is waited for here with a generous limit, so that the one-second limit on the
        // exit below measures only the reaction to the closed input.
        ASSERT_TRUE(ReceiveLine(engine, line, 20000));
        ASSERT_EQ(line, "readyok");
        ASSERT_TRUE(SendBytes(engine, c.input));
        CloseInput(engine);
        // A reader that spun on the closed input would still be running after a second.
        EXPECT_EQ(WaitForExit(engine, 1000), 0) << c.input;
        EXPECT_EQ(ReceiveRest(engine, ReplyMs), c.output) << c.input;
    }
}

TEST_F(Session, CarriageReturnLineFeedEndings) {
    // The bytes are sent raw because SendLine ends lines with a bare line feed. A carriage return
    // kept as part of a word would spoil the last move, the drawboard command or isready.
    ASSERT_TRUE(SendBytes(engine, "position startpos moves e2e4 e7e5\r\ndrawboard\r\nisready\r\n"));
    std::vector<std::string> lines;
    ASSERT_TRUE(ReceiveUntil(engine, "readyok", lines, ReplyMs));
    EXPECT_EQ(lines.back(), "readyok");
    // The 19 diagram lines and readyok make 20, so the position command itself printed nothing and
    // the FEN is at index 18.
    ASSERT_EQ(lines.size(), DiagramLines + 1);
    EXPECT_EQ(lines[DiagramLines - 1],
              "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 0");
    ASSERT_TRUE(SendBytes(engine, "quit\r\n"));
    EXPECT_EQ(WaitForExit(engine, ReplyMs), 0);
}

TEST_F(Session, FensWithoutTheirLastFields) {
    struct ShortCase {
        const char *command;
        bool notice;  // "moves" was found only by searching the line
        const char *fen;
    };
    // The first case has "moves" where the move counters would begin, and the move must still be
    // played. In the others missing counters read as 0: none given ends in "0 0", a lone 7 in "7
    // 0".
    const ShortCase cases[] = {
        {"position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - moves e2e4", true,
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 0"},
        {"position fen 4k3/8/8/8/8/8/8/4K3 b -", false, "4k3/8/8/8/8/8/8/4K3 b - - 0 0"},
        {"position fen 4k3/8/8/8/8/8/8/4K3 b - - 7", false, "4k3/8/8/8/8/8/8/4K3 b - - 7 0"},
    };
    for (const ShortCase &c : cases) {
        const std::vector<std::string> lines = Exchange({c.command});
        // The notice is the single line of output in its case. Without it a shortened FEN must be
        // accepted silently.
        if (c.notice) {
            ASSERT_EQ(lines.size(), 1u) << c.command << "\n" << Join(lines);
            EXPECT_EQ(lines[0],
                      "info string The GUI with you owns not strict FEN compliantcy. Demand anew!");
        } else {
            EXPECT_TRUE(lines.empty()) << c.command << "\n" << Join(lines);
        }
        EXPECT_EQ(BoardFen(), c.fen) << c.command;
    }
}

TEST_F(Session, BadPositionsAreReportedAndTheLastGoodPositionStays) {
    struct BadCase {
        const char *command;
        bool fenError;  // reported by the FEN reader rather than as a general error
        const char *message;
    };
    // Messages are compared character by character, including "col:4" against "col: 8". tra falls
    // from 7 in the first rank group to 0 in the eighth, and -1 follows a surplus slash. col is
    // the number of files already filled: "4k2" gives 4 + 1 + 2 = 7 and "rnbqkbn2" gives 9. The
    // number after pez equals the character code of the symbol that did not fit, such as 120 for x
    // or 48 for 0.
    const BadCase cases[] = {
        {"fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1", true, "FEN wb x"},
        {"fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w kqKQ - 0 1", true, "FEN oo kqKQ"},
        {"fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e9 0 1", true, "FEN ep e9"},
        {"fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq a0 0 1", true, "FEN ep a0"},
        {"fen rnbqkbnr/ppppxppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", true,
         "FEN rnbqkbnr/ppppxppp/8/8/8/8/PPPPPPPP/RNBQKBNR col:4 tra:6 pez:120"},
        {"fen rnbqkbnrr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", true,
         "FEN rnbqkbnrr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR col: 8 tra: 7 pez: 114"},
        {"fen rnbqkbn2/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", true,
         "FEN rnbqkbn2/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR col: 9 tra: 7"},
        // Exactly eight ranks of exactly eight squares.
        {"fen 4k3/8/8/8/8/8/8/7/K7 w - - 0 1", true, "FEN 4k3/8/8/8/8/8/8/7/K7 col: 7 tra: 0"},
        {"fen 8///2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", true,
         "FEN 8///2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 col: 0 tra: 6"},
        {"fen 4k3/8/8/4K3 w - - 0 1", true, "FEN 4k3/8/8/4K3 col: 8 tra: 4"},
        {"fen 4k2/8/8/8/8/8/8/4K3 w - - 0 1", true, "FEN 4k2/8/8/8/8/8/8/4K3 col: 7 tra: 7"},
        {"fen 4k3/8/8/8/8/8/8/4K2 w - - 0 1", true, "FEN 4k3/8/8/8/8/8/8/4K2 col: 7 tra: 0"},
        {"fen 4k3/8/8/8/8/8/8/4K3/ w - - 0 1", true, "FEN 4k3/8/8/8/8/8/8/4K3/ col: 0 tra: -1"},
        {"fen 4k3/8/8/8/8/8/8/4K3/8 w - - 0 1", true, "FEN 4k3/8/8/8/8/8/8/4K3/8 col: 0 tra: -1"},
        {"fen 4k3/8/8/8/8/8/8/4K3p w - - 0 1", true, "FEN 4k3/8/8/8/8/8/8/4K3p col: 8 tra: 0 pez: 112"},
        {"fen 4k3/8/8/8/8/8/8/4K30 w - - 0 1", true, "FEN 4k3/8/8/8/8/8/8/4K30 col:8 tra:0 pez:48"},
        {"fen 4k3/8/8/8/8/8/8/4K3 w - - x 1", true, "FEN fifty x"},
        {"fen 4k3/8/8/8/8/8/8/4K3 w - - -1 1", true, "FEN fifty -1"},
        {"fen 4k3/8/8/8/8/8/8/4K3 w - - 0 1x", true, "FEN move number 1x"},
        {"startpos moves e2e5", false, "moves? e2e5"},
        {"startpos moves e2e4 e7e5 e1g1", false, "moves? e1g1"},
        {"startpos moves e2e4 e2", false, "moves? e2"},
        {"fen 4k3/P7/8/8/8/8/8/4K3 w - - 0 1 moves a7a8", false, "moves? a7a8"},
        {"fen 4k3/P7/8/8/8/8/8/4K3 w - - 0 1 moves a7a8k", false, "moves? a7a8k"},
        {"fen 8/8/8/8/8/8/8/8 w - - 0 1", false, "errore posizionale: re bianco != 1"},
        {"fen 8/8/8/8/8/8/8/4K3 w - - 0 1", false, "errore posizionale: re nero != 1"},
        {"fen 4k3/4R3/8/8/8/8/8/4K3 w - - 0 1", false, "errore posizionale: bianco cattura re"},
        {"fen 4k3/8/8/8/8/8/4r3/4K3 b - - 0 1", false, "errore posizionale: nero catture re"},
        {"fen 4k3/8/8/8/8/8/8/4K3 w K - 0 1", false, "errore posizionale: arrocco illegale"},
        {"fen 4k3/8/8/8/8/8/8/P3K3 w - - 0 1", false,
         "errore posizionale: pedone traversa prima o ottava"},
    };
    // The good position is set once, before the loop. Every bad command must leave it as it is, so
    // a single leak would show in its own case and in those after it.
    Exchange({"position startpos moves e2e4 e7e5 g1f3"});
    const std::string good = "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 0";
    ASSERT_EQ(BoardFen(), good);
    for (const BadCase &c : cases) {
        const std::string command = std::string("position ") + c.command;
        // Sending drawboard in the same exchange shows the position right after the error. The
        // answer is two error lines plus 19 diagram lines, 21 in all.
        const std::vector<std::string> lines = Exchange({command, "drawboard"});
        ASSERT_EQ(lines.size(), 2 + DiagramLines) << command << "\n" << Join(lines);
        EXPECT_EQ(lines[0], c.fenError ? "*** FEN ERR ***" : "*** ERRORE ***") << command;
        EXPECT_EQ(lines[1], c.message) << command;
        // This also covers commands that fail late: "e2e4 e7e5 e1g1" has two legal moves before
        // the bad one, and neither may remain on the board.
        EXPECT_EQ(lines.back(), good) << command;
    }
}

TEST_F(Session, OverlongLinesAreRefusedWhole) {
    // Padding a position command with blanks changes nothing once the line is accepted.
    struct LengthCase {
        // Length of the line without the line feed that SendLine adds.
        size_t length;
        bool accepted;
    };
    // The first two cases sit on either side of the limit; the third is far beyond it.
    const LengthCase cases[] = {{65534, true}, {65535, false}, {70000, false}};
    for (const LengthCase &c : cases) {
        // Going back to the start makes the outcomes differ: an accepted line gives AfterE2e4, a
        // refused one leaves StartFen.
        Exchange({"position startpos"});
        std::string line = "position startpos moves e2e4";
        // The command takes the first 28 characters and blanks fill the rest. An engine that cut
        // the line short and ran its beginning would therefore play e2e4 and be caught by the FEN
        // check.
        line.resize(c.length, ' ');
        const std::vector<std::string> lines = Exchange({line});
        if (c.accepted) {
            EXPECT_TRUE(lines.empty()) << c.length << ": " << Join(lines);
        } else {
            // Exactly one line also shows that the tail of the refused line was not read as
            // another command.
            ASSERT_EQ(lines.size(), 1u) << c.length << ": " << Join(lines);
            EXPECT_EQ(lines[0].rfind("info string ", 0), 0u) << lines[0];
        }
        EXPECT_EQ(BoardFen(), c.accepted ? AfterE2e4 : StartFen) << c.length;
    }
}

TEST_F(Session, VeryLongGameInOneLine) {
    // 3000 plies of knight moves that return to the start, then one pawn move: the line is
    // long and the game is longer than the stack of ply states.
    std::string line = "position startpos moves";
    // 750 rounds of four plies make the 3000 plies. At 20 characters a round the line has about
    // 15000 characters, well below the length limit tested above.
    for (int i = 0; i < 750; i++) line += " g1f3 g8f6 f3g1 f6g8";
    line += " e2e4";
    EXPECT_TRUE(Exchange({line}).empty());
    // Only the first four fields are compared, which leaves the move counters out.
    EXPECT_EQ(FenFields(BoardFen(), 4), FenFields(AfterE2e4, 4));
}

// A divided perft as the engine prints it, read up to its TOTAL line.
struct EnginePerft {
    std::vector<std::string> diagram, moveLines;
    std::string total;
};

EnginePerft ReadPerft(EngineProcess &engine) {
    EnginePerft out;
    std::vector<std::string> lines;
    EXPECT_TRUE(ReceiveUntil(engine, "TOTAL", lines, ReplyMs));
    // Lines are sorted by their place. A depth 3 run from the start position gives 40 lines: 0 to
    // 18 are the diagram, 19 to 38 the moves and 39 the total. If TOTAL never comes, the last line
    // received past the diagram lands in total and fails the caller's check.
    for (size_t i = 0; i < lines.size(); i++) {
        if (i < DiagramLines) out.diagram.push_back(lines[i]);
        else if (i + 1 < lines.size()) out.moveLines.push_back(lines[i]);
        else out.total = lines[i];
    }
    return out;
}

TEST_F(Session, PerftOutputFormat) {
    // The promotion letter is optional. At depth 3 from the start position every move line ends in
    // "/20"; the depth 1 lines below have no such part.
    const std::regex moveLine("([a-h][1-8][a-h][1-8][nbrq]?) ([0-9]+)/20");
    Exchange({"position startpos"});
    // Sent without Exchange, since ReadPerft stops at the TOTAL line and needs no isready.
    ASSERT_TRUE(SendLine(engine, "perft 3"));
    EnginePerft p = ReadPerft(engine);
    ASSERT_EQ(p.diagram.size(), DiagramLines);
    EXPECT_EQ(p.diagram.back(), StartFen);
    EXPECT_EQ(p.moveLines.size(), 20u);
    uint64_t sum = 0;
    std::map<std::string, uint64_t> counts;
    for (const std::string &line : p.moveLines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, moveLine)) << line;
        // A move printed twice would overwrite its entry here, so the size check after the loop
        // proves that the 20 moves are distinct.
        counts[m[1]] = std::stoull(m[2]);
        sum += counts[m[1]];
    }
    EXPECT_EQ(counts.size(), 20u);
    EXPECT_EQ(counts["e2e4"], 600u);
    EXPECT_EQ(counts["g1f3"], 440u);
    // The counts of the root moves must add up to the number on the TOTAL line, here 8902.
    EXPECT_EQ(sum, 8902u);
    EXPECT_TRUE(std::regex_match(p.total, std::regex("TOTAL 8902  moves 20  time: [0-9]+ us")))
        << p.total;
    EXPECT_TRUE(Exchange({}).empty());

    // Depth 1 counts each legal root move once.
    ASSERT_TRUE(SendLine(engine, "perft 1"));
    p = ReadPerft(engine);
    EXPECT_EQ(p.moveLines.size(), 20u);
    for (const std::string &line : p.moveLines)
        EXPECT_TRUE(std::regex_match(line, std::regex("[a-h][1-8][a-h][1-8] 1"))) << line;
    // rfind from position 0 is a test for a prefix; the time after it differs from run to run.
    EXPECT_EQ(p.total.rfind("TOTAL 20  moves 20  time: ", 0), 0u) << p.total;
}

TEST_F(Session, PerftCheck) {
    Exchange({"position startpos moves e2e4"});
    // The arguments are the depth and the expected total.
    ASSERT_TRUE(SendLine(engine, "perft-check 3 13160"));
    const EnginePerft p = ReadPerft(engine);
    EXPECT_EQ(p.moveLines.size(), 20u);
    EXPECT_EQ(p.total.rfind("TOTAL 13160  moves 20  time: ", 0), 0u) << p.total;
    // A correct total adds nothing and the engine goes on.
    EXPECT_TRUE(Exchange({}).empty());
    EXPECT_EQ(BoardFen(), AfterE2e4);

    // The true count at depth 2 is 600, so 601 forces the mismatch, which must end the engine with
    // status 1.
    ASSERT_TRUE(SendLine(engine, "perft-check 2 601"));
    EXPECT_EQ(WaitForExit(engine, ReplyMs), 1);
    // The whole output is read as one text because the error message is the very last thing
    // printed and has no line feed, so ReceiveLine would never return it.
    const std::string rest = ReceiveRest(engine, ReplyMs);
    const std::string tail = "TOTAL 600  moves 20  time: ";
    ASSERT_NE(rest.find(tail), std::string::npos) << rest;
    const std::string ending = "*** ERRORE ***\nPerfd failed: computed: 600 given: 601";
    // Without this check a short output would make the unsigned subtraction below wrap around.
    ASSERT_GE(rest.size(), ending.size());
    EXPECT_EQ(rest.substr(rest.size() - ending.size()), ending) << rest;
}

TEST(SessionWithReferee, SixHundredPlyGameMatchesAfterEveryPly) {
    const std::string refereePath = RefereePath();
    if (refereePath.empty()) GTEST_SKIP() << "no referee binary installed";
    EngineProcess referee, engine;
    ASSERT_TRUE(StartProcess(referee, refereePath));
    ASSERT_TRUE(StartProcess(engine, TavrinnPath()));

    // The FEN the engine shows after the position command, fields without the move counters.
    const auto engineFen = [&engine](const std::string &command) {
        // The banner is not read separately. It comes with the first answer and does no harm,
        // since the FEN is taken from the line just before readyok.
        for (const std::string &c : {command, std::string("drawboard"), std::string("isready")})
            EXPECT_TRUE(SendLine(engine, c));
        std::vector<std::string> lines;
        EXPECT_TRUE(ReceiveUntil(engine, "readyok", lines, ReplyMs));
        return lines.size() < 2 ? std::string() : FenFields(lines[lines.size() - 2], 4);
    };

    // A game compared after every ply: a fixed opening with en-passant squares, en-passant
    // captures by both sides and castling on both sides, then seeded random moves. Every other
    // random move is a pawn move when there is one, so that promotions come up. A move that
    // leaves no reply is taken back and another one tried, so that the game reaches its full
    // length.
    const std::vector<std::string> opening = {"e2e4", "g8f6", "e4e5", "d7d5", "e5d6", "c7d6",
                                              "d2d4", "g7g6", "g1f3", "f8g7", "f1e2", "e8g8",
                                              "e1g1", "a7a5", "c2c3", "a5a4", "b2b4", "a4b3"};
    // One position of the game: the referee's FEN and the legal moves not yet played from it.
    struct Ply {
        std::string fen;
        std::vector<std::string> untried;
    };
    // The fixed seed, together with the sorted keys of counts, repeats the same game on every run
    // as long as the referee lists the same moves.
    std::mt19937 rng(20240611);
    std::vector<std::string> game;
    std::vector<Ply> plies;
    std::map<std::string, uint64_t> counts;
    std::string command = "position startpos";
    // plies holds the start position and one entry per move, so 601 entries mean 600 plies. The
    // two sizes are equal just after a move was added and its position is still to be examined;
    // otherwise plies is one longer.
    while (plies.size() <= 600) {
        if (plies.size() == game.size()) {
            command = game.empty() ? "position startpos" : "position startpos moves " + Join(game);
            Ply ply;
            ASSERT_TRUE(RefereeFen(referee, command, ply.fen, ReplyMs));
            ASSERT_TRUE(RefereeDivide(referee, command, 1, counts, ReplyMs));
            for (const auto &entry : counts) ply.untried.push_back(entry.first);
            ASSERT_EQ(engineFen(command), FenFields(ply.fen, 4)) << "ply " << game.size() << ": "
                                                                << command;
            plies.push_back(ply);
            continue;
        }
        // Mate, stalemate or a position with every move used up: the position and the move that
        // led to it go together. That move was already erased from the previous entry, so it is
        // not tried again.
        if (plies.back().untried.empty()) {
            plies.pop_back();
            // The start position has no move before it, so running out of moves there ends the
            // test.
            ASSERT_FALSE(game.empty());
            game.pop_back();
            continue;
        }
        std::vector<std::string> &options = plies.back().untried;
        std::vector<size_t> pawnMoves;
        for (size_t i = 0; i < options.size(); i++)
            if (std::tolower(PieceOn(plies.back().fen, options[i])) == 'p') pawnMoves.push_back(i);
        // The index always refers to options: pawnMoves stores indices into it. An odd number asks
        // for a pawn move, and without one the choice falls back to all moves.
        size_t pick = rng() % 2 && !pawnMoves.empty() ? pawnMoves[rng() % pawnMoves.size()]
                                                      : rng() % options.size();
        if (game.size() < opening.size()) {
            // The opening overrides the random choice. A move that the referee does not list gives
            // pick == options.size(), which the check below reports.
            pick = size_t(std::find(options.begin(), options.end(), opening[game.size()]) -
                          options.begin());
            ASSERT_LT(pick, options.size()) << opening[game.size()] << " after " << Join(game);
        }
        // The move is copied before it is erased, since erasing shifts the later moves into its
        // place.
        game.push_back(options[pick]);
        options.erase(options.begin() + long(pick));
    }
    EXPECT_EQ(game.size(), 600u);
}

}  // namespace
