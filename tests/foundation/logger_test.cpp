/*
 * Checks how log() hands lines to the registered sinks: their order, the dropped Debug level, the
 * level names and calls made from inside a sink. The sink list is process-wide, so the fixture
 * clears it before and after each test; the sinks capture local variables by reference and must
 * not be called later.
 */
#include "foundation/logger.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vel {
namespace {

class LoggerTest : public testing::Test {
protected:
    void SetUp() override { clearLogSinks(); }
    void TearDown() override { clearLogSinks(); }
};

TEST_F(LoggerTest, DropsDebugAndFeedsEverySinkInOrder) {
    std::vector<std::string> seen;
    // An empty sink must not disturb those added after it.
    addLogSink(LogSink{});
    addLogSink([&](LogLevel level, const std::string& m) {
        seen.push_back("A " + std::string(logLevelName(level)) + " " + m);
    });
    addLogSink([&](LogLevel, const std::string& m) { seen.push_back("B " + m); });

    log(LogLevel::Debug, "hidden");
    log(LogLevel::Info, "one");
    log(LogLevel::Warn, "two");
    log(LogLevel::Error, "three");
    log(static_cast<LogLevel>(7), "odd");

    const std::vector<std::string> expected = {"A INFO one",    "B one",   "A WARN two", "B two",
                                               "A ERROR three", "B three", "A ? odd",    "B odd"};
    EXPECT_EQ(seen, expected);
}

TEST_F(LoggerTest, LevelNames) {
    const std::pair<int, const char*> cases[] = {{0, "DEBUG"}, {1, "INFO"}, {2, "WARN"},
                                                 {3, "ERROR"}, {7, "?"},    {-1, "?"}};
    for (const auto& [value, name] : cases) EXPECT_STREQ(logLevelName(static_cast<LogLevel>(value)), name) << value;
}

TEST_F(LoggerTest, SinksMayLogAndAddSinksWithoutDeadlock) {
    int depth = 0;
    int calls = 0;
    addLogSink([&](LogLevel, const std::string&) {
        ++calls;
        // True only for the first call, so the nested line does not log again without end.
        if (depth++ == 0) {
            log(LogLevel::Info, "from inside a sink");
            addLogSink([&](LogLevel, const std::string&) { ++calls; });
        }
    });
    log(LogLevel::Info, "outer");
    // Outer line: first sink; nested line: first sink only (the second was added after the copy).
    EXPECT_EQ(calls, 2);
    log(LogLevel::Info, "later");
    // "later" reaches both sinks, 2 + 2 = 4; depth is already 2, so nothing nests.
    EXPECT_EQ(calls, 4);
}

}  // namespace
}  // namespace vel
