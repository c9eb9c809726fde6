#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "foundation/json_parser.h"
#include "foundation/json_value.h"
#include "support/https_test_server.h"
#include "support/test_files.h"

namespace vel::test {

// One request the HTTPS test server recorded, as the standard library's parsers read it.
struct RecordedRequest {
    json::Value record;
    std::string body;
    std::string parseError;  // empty when the record could be read

    std::string path() const { return record.get("path").getString(""); }
    // The header's value; nothing when the request did not carry it.
    std::optional<std::string> header(const std::string& name) const {
        for (const json::Value& pair : record.get("headers").items())
            if (toLowerAscii(pair.at(0).asString()) == toLowerAscii(name)) return pair.at(1).asString();
        return std::nullopt;
    }
    const json::Value& part(std::size_t index) const { return record.get("parts").at(static_cast<int32_t>(index)); }
    // The bytes of a multipart part, in the order of the body.
    std::string partBytes(std::size_t index) const { return readFile(part(index).get("file").asString()); }

private:
    static std::string toLowerAscii(std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    }
};

// Request `number` (from 1) of the server.
inline RecordedRequest recordedRequest(const HttpsTestServer& server, int number) {
    RecordedRequest r;
    json::ParseError error;
    const std::string text = readFile(server.requestJson(number));
    if (!json::parse(text, r.record, &error)) r.parseError = error.message + " in " + text;
    r.body = readFile(server.requestBody(number));
    return r;
}

}  // namespace vel::test
