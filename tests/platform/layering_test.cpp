#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The platform layer sits at the bottom: every other layer may include it, and it includes nothing of
// theirs, so the X11 and POSIX code can be understood and replaced on its own.
TEST(PlatformLayering, IncludesNothingFromTheLayersAboveIt) {
    std::vector<std::string> offenders;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(VEL_PLATFORM_SOURCES)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            const auto quote = line.find("#include \"");
            if (quote == std::string::npos) continue;
            const std::string included = line.substr(quote + 10);
            if (included.rfind("platform/", 0) != 0)
                offenders.push_back(entry.path().filename().string() + ": " + line);
        }
    }
    EXPECT_TRUE(offenders.empty()) << ::testing::PrintToString(offenders);
}

}  // namespace
