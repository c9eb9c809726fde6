#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json_parser.h"
#include "foundation/json_value.h"
#include "foundation/logger.h"
#include "notify/https_posting.h"
#include "notify/request_encoding.h"
#include "platform/https_post.h"
#include "support/https_test_server.h"
#include "support/test_files.h"

namespace vel::notify::test {

// One recorded request, as the test server's parsers read it.
struct Recorded {
    json::Value record;
    std::string body;

    // The header's value; nothing when the request did not carry it.
    std::optional<std::string> header(const std::string& name) const {
        for (const json::Value& pair : record.get("headers").items())
            if (toLowerAscii(pair.at(0).asString()) == toLowerAscii(name)) return pair.at(1).asString();
        return std::nullopt;
    }
    const json::Value& part(std::size_t index) const { return record.get("parts").at(static_cast<int32_t>(index)); }
    // The bytes of a multipart part, in the order of the body.
    std::string partBytes(std::size_t index) const {
        return vel::test::readFile(part(index).get("file").asString());
    }

private:
    static std::string toLowerAscii(std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    }
};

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
        clearLogSinks();
        platform::setHttpsTestRoute("", "");
    }

    void routeTo(const vel::test::HttpsTestServer& server) {
        ASSERT_TRUE(server.ok()) << server.error();
        platform::setHttpsTestRoute(server.caFile(), server.connectTo());
    }

    static Recorded recorded(const vel::test::HttpsTestServer& server, int number) {
        Recorded r;
        json::ParseError error;
        const std::string text = vel::test::readFile(server.requestJson(number));
        EXPECT_TRUE(json::parse(text, r.record, &error)) << error.message << " in " << text;
        r.body = vel::test::readFile(server.requestBody(number));
        return r;
    }

    std::vector<std::string> logLines() {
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
