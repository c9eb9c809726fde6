#pragma once

#include <cstddef>
#include <string_view>

namespace vel {

// The index of the "}" that closes the ${...} reference starting with "${" at `start`, or npos. Nested
// references count, so the variable expansion and the conditions agree on where a reference ends.
inline std::size_t closingBrace(std::string_view text, std::size_t start) {
    int depth = 0;
    std::size_t i = start;
    while (i < text.size()) {
        if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
            ++depth;
            i += 2;
            continue;
        }
        if (text[i] == '}') {
            if (depth == 1) {
                return i;
            }
            --depth;
        }
        ++i;
    }
    return std::string_view::npos;
}

}  // namespace vel
