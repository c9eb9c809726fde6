// A library the program carries in a section is loaded before a module that needs it, and stands in for
// a library the system does not have.
#include <gtest/gtest.h>

#include "support/program_run.h"

namespace vel::test {
namespace {

TEST(CarriedLibrary, SatisfiesTheModuleThatNeedsIt) {
    EXPECT_EQ(runProgramForOutput({VEL_CARRIED_PROBE, "carried-first"}).out, "answer=43\n");
    // Without it the module cannot be loaded: the library is nowhere on the system.
    const ProgramOutcome bare = runProgramForOutput({VEL_CARRIED_PROBE, "module-only"});
    EXPECT_EQ(bare.exitCode, 1);
    EXPECT_NE(bare.out.find("libvelcarried.so.1"), std::string::npos) << bare.out;
}

TEST(CarriedLibrary, NoneCarried) {
    EXPECT_EQ(runProgramForOutput({VEL_CARRIED_PROBE, "absent"}).out, "loaded=0 error=\n");
}

}  // namespace
}  // namespace vel::test
