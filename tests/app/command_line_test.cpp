#include "app/command_line.h"

#include <gtest/gtest.h>
#include <vector>

namespace vel::player {
namespace {

TEST(CommandLine, SwitchesMatchWholeArgumentsIgnoringCase) {
    struct Case {
        std::vector<const char*> args;
        Switches expected;
    };
    const Case cases[] = {
        {{"player"}, {}},
        {{"player", "--SILENT"}, {true, false, false, false}},
        {{"player", "--Silent", "--controls"}, {true, true, false, false}},
        {{"player", "--silent=1", "-silent", "silent"}, {}},
        {{"player", "x", "--run", "y", "--VERBOSE"}, {false, false, true, true}},
        {{"--silent"}, {}},  // the program name itself never counts
        {{"player", "--controls", "--run", "--silent", "--verbose"}, {true, true, true, true}},
    };
    for (const auto& c : cases) {
        Switches s = parseSwitches(static_cast<int>(c.args.size()), c.args.data());
        std::string where = c.args.size() > 1 ? c.args[1] : "(none)";
        EXPECT_EQ(s.silent, c.expected.silent) << where;
        EXPECT_EQ(s.controls, c.expected.controls) << where;
        EXPECT_EQ(s.run, c.expected.run) << where;
        EXPECT_EQ(s.verbose, c.expected.verbose) << where;
    }
}

}  // namespace
}  // namespace vel::player
