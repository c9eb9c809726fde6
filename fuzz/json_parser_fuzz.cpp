// Feeds arbitrary bytes to the JSON parser. Whatever parses must write out and parse back to the
// same text; whatever the bytes, a string written by the writer must parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/json_parser.h"
#include "foundation/json_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vel::json::Value value;
    vel::json::ParseError error;
    if (vel::json::parse(text, value, &error)) {
        const std::string compact = vel::json::dump(value, false, 4);
        vel::json::Value again;
        if (!vel::json::parse(compact, again, nullptr) || vel::json::dump(again, false, 4) != compact) {
            std::abort();
        }
        const std::string pretty = vel::json::dump(value, true, 2);
        if (!vel::json::parse(pretty, again, nullptr) || vel::json::dump(again, false, 4) != compact) {
            std::abort();
        }
    } else if (error.offset > size || error.message.empty()) {
        std::abort();
    }

    std::string literal;
    vel::json::writeString(literal, text);
    vel::json::Value asString;
    if (!vel::json::parse(literal, asString, nullptr) || !asString.isString()) {
        std::abort();
    }
    return 0;
}
