#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/json_value.h"

namespace vel::json {

// Arrays and objects nested deeper than this are refused with "nesting is too deep": the parser,
// the writer and the destructor all recurse once per level, and a hostile document must not be able
// to exhaust a thread's stack. Real macro documents nest fewer than twenty levels.
inline constexpr int kMaxNestingDepth = 512;

struct ParseError {
    size_t offset = 0;  // byte offset from the start of the text
    std::string message;
};

// The state of one parse. The first recorded error wins; every rule returns false at once after it.
struct Parser {
    std::string_view text;
    size_t pos = 0;
    size_t errorOffset = 0;
    std::string errorMessage;
    int depth = 0;
};

// Strict JSON (RFC 8259 grammar, well-formed UTF-8 in strings, no byte-order mark). On success moves
// the value into `out`; on failure leaves `out` untouched and, when `error` is given, fills it with
// the first error's offset and message. Thread-safe: keeps no state between calls.
bool parse(std::string_view text, Value& out, ParseError* error);

}  // namespace vel::json
