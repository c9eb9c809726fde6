/*
 * Gives the posting tests a shared set-up: HTTPS is started, log lines are collected with their
 * level in front, and both the log sink and the test route are removed afterwards. A test calls
 * routeTo with its running server before it posts, then reads the outcome through recorded and
 * logLines.
 */
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "notify/https_posting.h"
#include "notify/request_encoding.h"
#include "platform/https/https_post.h"
#include "support/https_test_server.h"
#include "support/recorded_request.h"
#include "support/test_files.h"

namespace vel::notify::test {

using Recorded = vel::test::RecordedRequest;

// Logs collected while a test runs, and the test route pointed at a server of the test's own.
class HttpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        initHttps();
        addLogSink([this](LogLevel level, const std::string& line) {
            std::lock_guard lock(logMutex_);
            lines_.push_back(std::string(logLevelName(level)) + " " + line);
        });
    }
    void TearDown() override {
        // The sink captures this, so it must be gone before the fixture is destroyed.
        clearLogSinks();
        platform::setHttpsTestRoute("", "");
    }

    void routeTo(const vel::test::HttpsTestServer& server) {
        // A failed ASSERT leaves this function but not the calling test, and the route then stays
        // unset.
        ASSERT_TRUE(server.ok()) << server.error();
        platform::setHttpsTestRoute(server.caFile(), server.connectTo());
    }

    static Recorded recorded(const vel::test::HttpsTestServer& server, int number) {
        Recorded r = vel::test::recordedRequest(server, number);
        EXPECT_EQ(r.parseError, "");
        return r;
    }

    std::vector<std::string> logLines() {
        // Hands out a copy made under the lock, so the caller can read it while further lines
        // arrive.
        std::lock_guard lock(logMutex_);
        return lines_;
    }

private:
    std::mutex logMutex_;
    std::vector<std::string> lines_;
};

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
inline std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace vel::notify::test
