// Bad input through the real binary: every line that is not a command, every malformed FEN,
// move, option value or go number gets a clear answer, and the engine goes on with everything it
// had kept as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_process.h"

namespace {

constexpr int ReplyMs = 5000;
const std::string AfterE2e4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 0";
const std::string Mated = "position fen 6k1/5ppp/8/8/8/8/5PPP/3r2K1 w - - 0 1";

std::string Join(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
}

int CountPrefix(const std::vector<std::string> &lines, const std::string &prefix) {
    int n = 0;
    for (const std::string &l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

struct BadInput : ::testing::Test {
    EngineProcess engine;

    void SetUp() override {
        ASSERT_TRUE(StartProcess(engine, TavrinnPath()));
        std::vector<std::string> lines;
        ASSERT_TRUE(SendLine(engine, "isready"));
        ASSERT_TRUE(ReceiveUntil(engine, "readyok", lines, 20000));
    }

    void Send(const std::string &line) { EXPECT_TRUE(SendLine(engine, line)) << line; }

    // Sends the lines and then isready; returns what came before readyok.
    std::vector<std::string> Exchange(const std::vector<std::string> &commands) {
        for (const std::string &c : commands) Send(c);
        Send("isready");
        std::vector<std::string> lines;
        EXPECT_TRUE(ReceiveUntil(engine, "readyok", lines, ReplyMs)) << Join(commands);
        if (!lines.empty()) lines.pop_back();
        return lines;
    }

    // The FEN of the current position, from the last line of the board diagram.
    std::string BoardFen() {
        const std::vector<std::string> lines = Exchange({"drawboard"});
        return lines.empty() ? "" : lines.back();
    }

    // Lines up to and including bestmove.
    std::vector<std::string> UntilBestmove(int timeoutMs = 20000) {
        std::vector<std::string> lines;
        EXPECT_TRUE(ReceiveUntil(engine, "bestmove", lines, timeoutMs));
        return lines;
    }
};

TEST_F(BadInput, CommandsAreWholeWordsWithAnyBlanksAround) {
    struct Case {
        const char *line;
        const char *reply;  // the whole output of the line
    };
    const Case cases[] = {
        {"", ""},
        {"  \t ", ""},
        {"goodbye", "info string Unknown command: goodbye\n"},
        {"gox", "info string Unknown command: gox\n"},
        {"benchmarkx go depth 1", "info string Unknown command: benchmarkx go depth 1\n"},
        {"isready now", "info string Unknown command: isready now\n"},
        {"quit now", "info string Unknown command: quit now\n"},
        {"QUIT", "info string Unknown command: QUIT\n"},
        {"Position startpos", "info string Unknown command: Position startpos\n"},
        {"perft5", "info string Unknown command: perft5\n"},
        {"perft", "info string perft needs a depth: perft\n"},
        {"perft x", "info string perft needs a depth: perft x\n"},
        {"perft-check 2", "info string perft-check needs a depth and a count: perft-check 2\n"},
        {"makeundo x", "info string Unknown command: makeundo x\n"},
        {"setoption", "info string setoption needs a name: setoption\n"},
        {"setoption value 3", "info string setoption needs a name: setoption value 3\n"},
        {"benchmark depth 3", "info string benchmark takes a go command: depth 3\n"},
        {"stop", ""},
        {"ponderhit", ""},
    };
    Exchange({"position startpos moves e2e4"});
    for (const char *line : {" isready", "isready ", "\t isready \t\r", "\v\fisready"}) {
        ASSERT_TRUE(SendLine(engine, line));
        std::string reply;
        ASSERT_TRUE(ReceiveLine(engine, reply, ReplyMs)) << "[" << line << "]";
        EXPECT_EQ(reply, "readyok") << "[" << line << "]";
    }
    for (const Case &c : cases) {
        ASSERT_TRUE(SendLine(engine, c.line));
        EXPECT_EQ(Join(Exchange({})), c.reply) << "[" << c.line << "]";
    }
    // Blanks around the words of a command change nothing.
    EXPECT_TRUE(Exchange({"  position \t startpos   moves  e2e4\t"}).empty());
    EXPECT_EQ(BoardFen(), AfterE2e4);
    ASSERT_TRUE(SendLine(engine, "\tgo  depth 2 "));
    EXPECT_EQ(CountPrefix(UntilBestmove(), "bestmove "), 1);
    ASSERT_TRUE(SendLine(engine, "quit \t"));
    EXPECT_EQ(WaitForExit(engine, ReplyMs), 0);
}

TEST_F(BadInput, DuringASearchToo) {
    Exchange({"position startpos"});
    Send("go infinite");
    // Answered while the search runs; the near misses start nothing and stop nothing.
    // The first readyok ends the exchange: the one of "isready " with its blank.
    const std::vector<std::string> during = Exchange({"gox", "stopx", "goodbye", "isready "});
    EXPECT_EQ(CountPrefix(during, "info string Unknown command: "), 3) << Join(during);
    EXPECT_EQ(CountPrefix(during, "bestmove"), 0) << Join(during);
    Send("stop ");
    // The readyok of the exchange's own isready is still to come, then the one bestmove.
    const std::vector<std::string> rest = UntilBestmove(ReplyMs);
    EXPECT_EQ(CountPrefix(rest, "readyok"), 1) << Join(rest);
    EXPECT_EQ(CountPrefix(rest, "bestmove "), 1);
    EXPECT_EQ(CountPrefix(Exchange({}), "bestmove"), 0);
}

// A go while a finished infinite search waits for stop is ignored, and so is a position then:
// the search owns the board until it has answered.
TEST_F(BadInput, GoWhileAFinishedSearchWaitsForStop) {
    Exchange({Mated});
    Send("go infinite");
    Send("position startpos");
    Send("go depth 3");
    const std::vector<std::string> waiting = Exchange({});
    EXPECT_EQ(CountPrefix(waiting, "bestmove"), 0) << Join(waiting);
    Send("stop");
    const std::vector<std::string> lines = UntilBestmove(ReplyMs);
    EXPECT_EQ(lines.back(), "bestmove NULL");
    EXPECT_EQ(CountPrefix(Exchange({}), "bestmove"), 0);
    EXPECT_EQ(BoardFen(), "6k1/5ppp/8/8/8/8/5PPP/3r2K1 w - - 0 0");
    // Afterwards the engine takes commands as usual.
    Exchange({"position startpos"});
    Send("go depth 3");
    EXPECT_EQ(CountPrefix(UntilBestmove(), "bestmove "), 1);
    EXPECT_EQ(CountPrefix(Exchange({}), "bestmove"), 0);
}

TEST_F(BadInput, EvalLeavesARefusedPositionRefused) {
    const std::vector<std::string> refused =
        Exchange({"position startpos moves e2e4", "position fen 8/8/8/8/8/8/8/8 w - - 0 1"});
    ASSERT_EQ(refused.size(), 2u) << Join(refused);
    EXPECT_EQ(refused[1], "errore posizionale: re bianco != 1");
    Exchange({"eval"});
    Send("go depth 1");
    EXPECT_EQ(UntilBestmove(ReplyMs).back(), "bestmove NULL");
    // The position kept is the last one accepted.
    EXPECT_EQ(BoardFen(), AfterE2e4);
}

TEST_F(BadInput, MalformedPositionCommandsAreRefused) {
    struct Case {
        const char *command, *reply;
    };
    const Case cases[] = {
        {"position", "info string position needs startpos or fen: "},
        {"position nonsense", "info string position needs startpos or fen: nonsense"},
        {"position startpos e2e4", "info string position refused, unexpected text: e2e4"},
        {"position startpos mvs e2e4", "info string position refused, unexpected text: mvs e2e4"},
        {"position fen 4k3/8/8/8/8/8/8/4K3 w - - 0 1 2",
         "info string position refused, unexpected text: 2"},
    };
    Exchange({"position startpos moves e2e4"});
    for (const Case &c : cases) {
        EXPECT_EQ(Join(Exchange({c.command})), std::string(c.reply) + "\n") << c.command;
        EXPECT_EQ(BoardFen(), AfterE2e4) << c.command;
    }
    // Counters may be missing, also right before the move list.
    EXPECT_TRUE(Exchange({"position fen 4k3/8/8/8/8/8/8/4K3 w - - moves e1e2"}).size() == 1);
    EXPECT_EQ(BoardFen(), "4k3/8/8/8/8/8/4K3/8 b - - 1 0");
    EXPECT_TRUE(Exchange({"position fen 4k3/8/8/8/8/8/8/4K3 w - - 7 moves e1e2"}).size() == 1);
    EXPECT_EQ(BoardFen(), "4k3/8/8/8/8/8/4K3/8 b - - 8 0");
}

// Names and check values in any case; values read in 64 bits and clamped, never wrapped; a value
// that is no number, or missing, changes nothing.
TEST_F(BadInput, OptionValues) {
    struct Case {
        const char *command, *reply;
    };
    const Case cases[] = {
        {"setoption name hash value 64", "info string Optional Hash 64\n"},
        {"setoption name PONDER value TRUE", "info string Optional Ponder true\n"},
        {"setoption name Ponder value yes",
         "info string Optional Ponder value yes is not true or false\n"
         "info string Optional Ponder true\n"},
        {"setoption name ponder value False", "info string Optional Ponder false\n"},
        {"setoption name multipv value 4294967297",
         "info string Optional MultiPV value 4294967297 out of range 1..250\n"
         "info string Optional MultiPV 250\n"},
        {"setoption name TimeEasyFactor value 4294967306",
         "info string Optional TimeEasyFactor value 4294967306 out of range 10..100\n"
         "info string Optional TimeEasyFactor 100\n"},
        {"setoption name TimeEasyFactor value 99999999999999999999999",
         "info string Optional TimeEasyFactor value 99999999999999999999999 out of range 10..100\n"
         "info string Optional TimeEasyFactor 100\n"},
        {"setoption name BufferTime value -1",
         "info string Optional BufferTime value -1 out of range 0..10000\n"
         "info string Optional BufferTime 0\n"},
        {"setoption name MultiPV value 2x",
         "info string Optional MultiPV value 2x is not a number, unchanged\n"},
        {"setoption name MultiPV value",
         "info string Optional MultiPV value  is not a number, unchanged\n"},
        {"setoption name MultiPV", "info string Optional MultiPV needs a value\n"},
        {"setoption name MultiPV values 3", "info string Optional MultiPV needs a value\n"},
        {"setoption name Hashx value 3", "info string Optional unknown: Hashx value 3\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(Join(Exchange({c.command})), c.reply) << c.command;
    // The values refused above left MultiPV as the clamp set it.
    EXPECT_EQ(Join(Exchange({"setoption name MultiPV value +250"})), "info string Optional MultiPV 250\n");
    EXPECT_EQ(Join(Exchange({"setoption name Threads value 4294967297"})),
              "info string Optional Threads value 4294967297 out of range 1..8\n"
              "info string Optional Threads 8\n");
}

// Absurd go numbers are named and clamped; the search still answers with exactly one bestmove.
TEST_F(BadInput, AbsurdGoNumbers) {
    struct Case {
        const char *go, *message;
    };
    const Case cases[] = {
        {"go depth -5", "info string go depth -5 out of range 1..255, read as 1"},
        {"go depth 0", "info string go depth 0 out of range 1..255, read as 1"},
        {"go depth 2 nodes 0", "info string go nodes 0 out of range 1..4611686018427387904, read as 1"},
        {"go movetime 0", "info string go movetime 0 out of range 1..1000000000, read as 1"},
        {"go movetime -7", "info string go movetime -7 out of range 1..1000000000, read as 1"},
        {"go wtime -100 btime -100", "info string go wtime -100 out of range 0..1000000000, read as 0"},
        {"go depth 2 wtime 100000000000000 btime 100000000000000",
         "info string go wtime 100000000000000 out of range 0..1000000000, read as 1000000000"},
        {"go depth 2 wtime 60000 btime 60000 winc -5 binc -5",
         "info string go winc -5 out of range 0..1000000000, read as 0"},
        {"go depth 2 wtime 60000 btime 60000 movestogo 0",
         "info string go movestogo 0 out of range 1..10000, read as 0"},
        {"go depth 2 mate -1", "info string go mate -1 out of range 1..1000, read as 1"},
        {"go depth x2 movetime 20", "info string go depth needs a number, not x2"},
        {"go depth 2 movetime", "info string go movetime needs a number, not the end"},
        {"go movetime depth 2", "info string go movetime needs a number, not depth"},
    };
    Exchange({"position startpos"});
    for (const Case &c : cases) {
        Send(c.go);
        const std::vector<std::string> lines = UntilBestmove(ReplyMs);
        ASSERT_FALSE(lines.empty()) << c.go;
        EXPECT_EQ(lines[0], c.message) << c.go;
        EXPECT_EQ(CountPrefix(lines, "bestmove "), 1) << c.go;
        EXPECT_NE(lines.back(), "bestmove NULL") << c.go;
        EXPECT_EQ(CountPrefix(Exchange({}), "bestmove"), 0) << c.go;
    }
    // A huge movetime runs until stop.
    Send("go movetime 9223372036854775807");
    const std::vector<std::string> running = Exchange({});
    ASSERT_FALSE(running.empty());
    EXPECT_EQ(running[0], "info string go movetime 9223372036854775807 out of range 1..1000000000, "
                          "read as 1000000000");
    EXPECT_EQ(CountPrefix(running, "bestmove"), 0) << Join(running);
    Send("stop");
    EXPECT_EQ(CountPrefix(UntilBestmove(ReplyMs), "bestmove "), 1);
}

}  // namespace
