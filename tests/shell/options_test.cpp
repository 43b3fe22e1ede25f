// setoption on the option variables themselves: a value that is refused changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "egdb/egdb_options.h"
#include "search/search_options.h"
#include "shell/options.h"

namespace {

// Feeds setoption arguments straight to SetOptionCommand inside the test process and captures what
// it prints, so that both the reply and the option globals can be checked. The test gives the
// globals known values, sends texts that must be refused, then texts that must be accepted, and
// finally restores the numeric options, which outlive the test.
std::string SetOption(const std::string &text) {
    ::testing::internal::CaptureStdout();
    SetOptionCommand(text.c_str());
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(SetOption, RefusedValuesLeaveTheOptionAsItWas) {
    const int32_t multiPvBefore = multiPv, bufferBefore = bufferTime;
    const uint8_t ponderBefore = ponderOption;
    // No refused MultiPV text contains a 3, so a partial parse, such as 2 from "2.5" or 4 from "4
    // 5", would show up as a change.
    multiPv = 3;
    bufferTime = 70;
    ponderOption = 1;
    const char *refused[] = {
        "MultiPV value abc",  "MultiPV value 2.5", "MultiPV value 0x10", "MultiPV value 4 5",
        "MultiPV value",      "MultiPV",           "multipv valu 4",     "BufferTime value -",
        "BufferTime value +", "Ponder value yes",  "Ponder value 1",     "Ponder value truex",
        "Ponder",
    };
    for (const char *text : refused) {
        const std::string reply = SetOption(text);
        EXPECT_EQ(reply.rfind("info string Optional ", 0), 0u) << text << ": " << reply;
        EXPECT_EQ(multiPv, 3) << text;
        EXPECT_EQ(bufferTime, 70) << text;
        EXPECT_EQ(ponderOption, 1) << text;
    }
    // An over-long directory keeps the one set before.
    SetOption("OrrelTripleBaseDirectory value /tables");
    SetOption("OrrelTripleBaseDirectory value " + std::string(DirectoryLength, 'x'));
    EXPECT_EQ(std::string(tripleBaseDirectory), "/tables");
    SetOption("OrrelTripleBaseDirectory value ");
    EXPECT_EQ(std::string(tripleBaseDirectory), "");
    // Accepted: any case of the name and the check value, a sign, a clamp in 64 bits.
    SetOption("multipv value +7");
    EXPECT_EQ(multiPv, 7);
    SetOption("PONDER value False");
    EXPECT_EQ(ponderOption, 0);
    // This is 2 to the 64th: wrapped to 64 bits it would become 0, while a clamp gives the maximum
    // of 10000.
    SetOption("buffertime value 18446744073709551616");
    EXPECT_EQ(bufferTime, 10000);
    SetOption("BUFFERTIME value -18446744073709551616");
    EXPECT_EQ(bufferTime, 0);
    multiPv = multiPvBefore;
    bufferTime = bufferBefore;
    ponderOption = ponderBefore;
}
