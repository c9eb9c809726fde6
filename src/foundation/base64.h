#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// Lenient decoder of the pictures stored in a macro: every byte outside the standard alphabet (A-Z, a-z,
// 0-9, "+", "/") is skipped, "=" included, so padding never resets the bit stream and leftover bits at
// the end are dropped. Never fails; text without alphabet characters decodes to nothing.
std::vector<std::uint8_t> decodeBase64(std::string_view text);

// Strict decoder of the sealed container's payload: standard alphabet, groups of four with "=" padding
// only at the very end and zero bits under the padding. Carriage returns, line feeds, blanks and tabs
// between characters are allowed, since writers wrap long lines. Anything else (a stray byte, missing
// or misplaced padding, a lone trailing character) gives an empty vector, as does an empty text.
std::vector<std::uint8_t> decodeBase64Strict(std::string_view text);

// Standard alphabet with padding, on one line.
std::string encodeBase64(std::span<const std::uint8_t> bytes);

}  // namespace vel
