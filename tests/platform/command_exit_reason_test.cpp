// How a shell command line is read to tell a missing command from a code its program gave, without running it.
#include <gtest/gtest.h>

#include <string>

#include "platform/processes/command_exit_reason.h"

namespace vel::platform {
namespace {

// Both texts are compared in full, so any change to the wording in commandExitReason has to be
// made here too.
constexpr const char* kNotFound = "the command was not found";
constexpr const char* kUnknown = "a command in it was not found, or a program in it answered 127 itself";

// Every row passes code 127, so just the text of the line decides. One plainly named program that
// cannot be found gives kNotFound. An empty reason means the 127 came from something that did run,
// as with "exit 127". Expansions, lists, pipes, subshells or broken quoting give kUnknown, because
// the text alone doesn't settle which command failed.
TEST(CommandExitReason, ACodeOf127IsReadFromTheCommandLinesOneProgram) {
    const struct {
        const char* command;
        const char* reason;
    } cases[] = {
        {"velmaron-no-such", kNotFound},
        {"  velmaron-no-such --flag 'a b' \"$HOME\"", kNotFound},
        {"'velmaron no such'", kNotFound},
        {"velmaron\\ no\\ such", kNotFound},
        {"LANG=C X='a b' velmaron-no-such", kNotFound},
        {"velmaron-no-such > /dev/null 2>&1 < /dev/null", kNotFound},
        {"2>/dev/null velmaron-no-such", kNotFound},
        {"exec velmaron-no-such", kNotFound},
        {"command velmaron-no-such", kNotFound},
        {"velmaron-no-such # a comment; with more", kNotFound},
        {"/velmaron/no/such/file", kNotFound},
        {"exit 127", ""},
        {"command -v velmaron-no-such", ""},
        {"X=1", ""},
        {"sh -c 'exit 127'", ""},  // found and sound: the code is its own
        {"PATH=/velmaron velmaron-no-such", kUnknown},
        {"$VELMARON_PROGRAM", kUnknown},
        {"velmaron-*", kUnknown},
        {"~/velmaron-no-such", kUnknown},
        {"true; velmaron-no-such", kUnknown},
        {"velmaron-no-such | cat", kUnknown},
        {"true && velmaron-no-such", kUnknown},
        {"(velmaron-no-such)", kUnknown},
        {"if velmaron-no-such; then :; fi", kUnknown},
        {"eval velmaron-no-such", kUnknown},
        {"cat <<END", kUnknown},
        {"'unclosed", kUnknown},
        {"velmaron-no-such >", kUnknown},
    };
    for (const auto& c : cases) EXPECT_EQ(commandExitReason(c.command, 127), c.reason) << c.command;
}

// A code above 128 is read as 128 plus the signal number: 137 - 128 = 9, Killed. 128 would be
// signal 0 and 255 would be signal 127, so neither gets a reason. The command passed in is a
// missing one, yet code 1 still gives an empty reason: the search for a missing command belongs to
// 127.
TEST(CommandExitReason, CodesFromASignalNameItInEnglish) {
    const struct {
        int code;
        const char* reason;
    } cases[] = {
        {129, "ended by signal 1, Hangup"},
        {137, "ended by signal 9, Killed"},
        {143, "ended by signal 15, Terminated"},
        {162, "ended by signal 34, real-time signal"},
        {128, ""},
        {1, ""},
        {255, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(commandExitReason("velmaron-no-such", c.code), c.reason) << c.code;
}

}  // namespace
}  // namespace vel::platform
