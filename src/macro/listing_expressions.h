#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vel {

// Conversions between stored expression texts, which refer to variables as ${name}, and the listing's
// form with bare names. A short listing form is only used when scriptFormOf gives the stored text back
// byte for byte. "Character" means byte here; letters, digits and white space are ASCII.

// Not empty, a letter or "_" first, then letters, digits and "_".
bool isIdentifier(std::string_view text);

// An identifier; after the first segment also "${identifier}" or a run of digits.
bool isPathSegment(std::string_view segment, bool first);

// Dot-separated segments that each pass isPathSegment: user.name, items.0, a.${i}.
bool isVariablePath(std::string_view text);

// The position of the "}" closing the "${" at `dollarPos`, counting nested "${"; npos when unclosed.
size_t findClosingBrace(std::string_view text, size_t dollarPos);

// Stored text to listing text: ${path} becomes path; other references are copied.
std::string renderExpression(std::string_view stored);

// True when the text holds one of ! ( ) < = > or the word in, not, and or or standing alone.
bool looksLikeExpression(std::string_view text);

// Listing text to the stored text it stands for.
std::string scriptFormOf(std::string_view listing);

bool roundTrips(std::string_view listing, std::string_view stored);

// The text as a literal in the quotes that suit it.
std::string quoteLiteral(std::string_view text);

}  // namespace vel
