#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/json_value.h"

namespace vel::json {

// Deterministic JSON text: object members sorted by key (bytes compared unsigned, shorter first),
// strings always valid UTF-8 (each bad byte becomes U+FFFD). Pretty form puts each element on its
// own line indented by `indent` spaces a level (below 0 counts as 0) and ends with a line feed.
std::string dump(const Value& value, bool pretty, int32_t indent);

// Appends `text` as a JSON string literal.
void writeString(std::string& out, std::string_view text);

// Appends the shortest text that reads back as exactly `number`; infinities and NaN become null.
void writeNumber(std::string& out, double number);

}  // namespace vel::json
