#include <gtest/gtest.h>

#include "support/program_run.h"

namespace {

// Two modules loaded one after the other each give their own functions, and a module the file does not carry
// says so. (The loader once reused a closed descriptor's path, and dlopen answered with the first module.)
TEST(ProgramModule, EachModuleOfTheProgramLoadsItsOwnCode) {
    const vel::test::ProgramOutcome outcome = vel::test::runProgramForOutput({MODULE_PROBE, "FIRST", "SECOND", "THIRD"});
    ASSERT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, "first\nsecond\n- the program carries no THIRD module\n");
}

}  // namespace
