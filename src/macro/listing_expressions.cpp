/*
 * Converts expressions between the stored form, where variables stand as ${name}, and the listing
 * form with bare names. renderExpression strips the wrapping from valid variable paths, and
 * scriptFormOf scans a listing text from left to right to put it back, treating literals,
 * references, names and calls each in their own way. Rendering can lose information, so roundTrips
 * tells whether a rendered text still stands for exactly the stored one. The functions keep no
 * state, and both directions share isPathSegment, so a change to what counts as a path affects
 * both.
 */
#include "macro/listing_expressions.h"

#include <array>

#include "macro/listing_text.h"

namespace vel {

namespace {

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isWordChar(char c) {
    return isLetter(c) || isDigit(c) || c == '_';
}

bool opensReference(std::string_view text, size_t pos) {
    return pos + 1 < text.size() && text[pos] == '$' && text[pos + 1] == '{';
}

size_t skipBlanks(std::string_view text, size_t pos) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    return pos;
}

// Reads a quoted literal starting at the quote `pos`; returns its content and moves `pos` past it.
std::string readLiteral(std::string_view text, size_t& pos) {
    const char quote = text[pos];
    std::string content;
    size_t i = pos + 1;
    while (i < text.size() && text[i] != quote) {
        // Only double-quoted literals have escapes: the backslash is dropped and the next byte
        // kept, so an escaped quote does not end the literal. Between apostrophes a backslash is
        // an ordinary byte.
        if (quote == '"' && text[i] == '\\' && i + 1 < text.size()) {
            content += text[i + 1];
            i += 2;
            continue;
        }
        content += text[i++];
    }
    // An unclosed literal runs to the end of the text, and `pos` then stops at the size, not
    // beyond it.
    pos = i < text.size() ? i + 1 : i;
    return content;
}

// From the "(" at `open`, the end (one past the ")") of the balanced part; quoted literals are
// skipped whole, so their parentheses do not count.
size_t skipCallArguments(std::string_view text, size_t open) {
    int depth = 0;
    size_t i = open;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            ++i;
            while (i < text.size() && text[i] != c) {
                if (c == '"' && text[i] == '\\' && i + 1 < text.size()) ++i;
                ++i;
            }
            if (i < text.size()) ++i;
            continue;
        }
        // Stepping on before the test makes the result one past the parenthesis. In f(")", g(1))
        // with `open` at 1, the quoted one is skipped, the depth reaches 2 at g( and the result is
        // 12, the full length. An unclosed call also ends at the text size.
        ++i;
        if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return i;
        }
    }
    return i;
}

// The end of a dotted name starting at `start` (a letter or "_").
size_t scanName(std::string_view text, size_t start) {
    size_t end = start + 1;
    while (end < text.size() && isWordChar(text[end])) ++end;
    while (end < text.size() && text[end] == '.' && text.size() - end >= 2) {
        if (opensReference(text, end + 1)) {
            size_t close = text.find('}', end + 1);
            // The segment is passed with its "${" and "}", as isPathSegment expects; a bad or
            // unclosed one ends the name before the dot.
            if (close == std::string_view::npos || !isPathSegment(text.substr(end + 1, close - end), false)) break;
            end = close + 1;
        } else if (isWordChar(text[end + 1])) {
            size_t runEnd = end + 1;
            while (runEnd < text.size() && isWordChar(text[runEnd])) ++runEnd;
            const size_t next = skipBlanks(text, runEnd);
            // A word followed by "(" is a method and not part of the variable: in
            // user.name.upper() the name is user.name, and scriptFormOf gives
            // ${user.name}.upper().
            const bool methodCall = next < text.size() && text[next] == '(';
            if (methodCall || !isPathSegment(text.substr(end + 1, runEnd - end - 1), false)) break;
            end = runEnd;
        } else {
            break;
        }
    }
    return end;
}

// These words must stay bare, or "a and b" would become "${a} ${and} ${b}".
bool isKeywordName(std::string_view name) {
    static constexpr std::array<std::string_view, 6> kWords = {"in", "not", "and", "or", "True", "False"};
    for (auto word : kWords) {
        if (name == word) return true;
    }
    return false;
}

}  // namespace

bool isIdentifier(std::string_view text) {
    if (text.empty() || !(isLetter(text[0]) || text[0] == '_')) return false;
    for (char c : text) {
        if (!isWordChar(c)) return false;
    }
    return true;
}

bool isPathSegment(std::string_view segment, bool first) {
    if (segment.empty()) return false;
    if (isIdentifier(segment)) return true;
    if (first) return false;
    // Four bytes is the shortest reference with a name in it, such as ${i}; the length less 3
    // leaves out "${" and "}".
    if (segment.size() >= 4 && segment.substr(0, 2) == "${" && segment.back() == '}') {
        return isIdentifier(segment.substr(2, segment.size() - 3));
    }
    for (char c : segment) {
        if (!isDigit(c)) return false;
    }
    return true;
}

// Splits at every dot, so empty text, a..b and a trailing dot fail on an empty segment, and a
// reference used as a segment can hold only a plain identifier.
bool isVariablePath(std::string_view text) {
    bool first = true;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        const size_t end = dot == std::string_view::npos ? text.size() : dot;
        if (!isPathSegment(text.substr(start, end - start), first)) return false;
        if (dot == std::string_view::npos) return true;
        first = false;
        start = dot + 1;
    }
}

size_t findClosingBrace(std::string_view text, size_t dollarPos) {
    // The opening "${" is already counted. For "${a.${i}}" from 0, the depth rises to 2 at
    // position 4, falls to 1 at 7 and reaches 0 at 8, the result.
    int depth = 1;
    size_t i = dollarPos + 2;
    while (i < text.size()) {
        if (opensReference(text, i)) {
            ++depth;
            i += 2;
            continue;
        }
        if (text[i] == '}' && --depth == 0) return i;
        ++i;
    }
    return std::string_view::npos;
}

std::string renderExpression(std::string_view stored) {
    std::string out;
    size_t i = 0;
    while (i < stored.size()) {
        if (opensReference(stored, i)) {
            const size_t close = findClosingBrace(stored, i);
            if (close != std::string_view::npos) {
                const std::string_view inner = stored.substr(i + 2, close - i - 2);
                if (isVariablePath(inner)) {
                    out += inner;
                    i = close + 1;
                    continue;
                }
            }
        }
        // When a reference is not a plain path, only its "$" is copied here and the scan goes on
        // inside it, so a nested ${y} is still rendered.
        out += stored[i++];
    }
    return out;
}

bool looksLikeExpression(std::string_view text) {
    if (text.find_first_of("!()<=>") != std::string_view::npos) return true;
    for (std::string_view word : {"in", "not", "and", "or"}) {
        for (size_t pos = text.find(word); pos != std::string_view::npos; pos = text.find(word, pos + 1)) {
            // The word must stand alone: the "in" of "index" does not count because a word
            // character follows it.
            const bool before = pos == 0 || !isWordChar(text[pos - 1]);
            const size_t end = pos + word.size();
            const bool after = end == text.size() || !isWordChar(text[end]);
            if (before && after) return true;
        }
    }
    return false;
}

std::string scriptFormOf(std::string_view listing) {
    std::string out;
    size_t i = 0;
    while (i < listing.size()) {
        const char c = listing[i];
        if (c == '"' || c == '\'') {
            const std::string content = readLiteral(listing, i);
            // An empty literal keeps its quotes, since without them nothing would be left of the
            // operand.
            if (content.empty()) {
                out += "\"\"";
            } else if (looksLikeExpression(content)) {
                // Content with operators stays quoted so that it is still seen as text, and takes
                // double quotes even if it was written with apostrophes. Other literals lose their
                // quotes: status == "done" becomes ${status} == done.
                out += quoteText(content);
            } else {
                out += content;
            }
        } else if (opensReference(listing, i)) {
            const size_t close = findClosingBrace(listing, i);
            if (close == std::string_view::npos) {
                out += listing.substr(i);
                break;
            }
            out += listing.substr(i, close - i + 1);
            i = close + 1;
        } else if (isLetter(c) || c == '_') {
            const size_t end = scanName(listing, i);
            const std::string_view name = listing.substr(i, end - i);
            const size_t next = skipBlanks(listing, end);
            if (isKeywordName(name)) {
                out += name;
                i = end;
            } else if (next < listing.size() && listing[next] == '(') {
                // A call is copied whole, so names among its arguments are not wrapped: len(items)
                // > 0 stays as it is.
                const size_t callEnd = skipCallArguments(listing, next);
                out += listing.substr(i, callEnd - i);
                i = callEnd;
            } else {
                out += "${";
                out += name;
                out += '}';
                i = end;
            }
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// "${n} > 3" renders as "n > 3" and converts back exactly. "${n} > max" renders as "n > max",
// which converts to "${n} > ${max}", so the result is false and the short form would change the
// meaning.
bool roundTrips(std::string_view listing, std::string_view stored) {
    return scriptFormOf(listing) == stored;
}

std::string quoteLiteral(std::string_view text) {
    const bool apostrophe = text.find('\'') != std::string_view::npos;
    const bool backslashOrQuote = text.find_first_of("\\\"") != std::string_view::npos;
    // Apostrophes allow no escapes, so they suit text with backslashes or double quotes only while
    // it holds no apostrophe itself; text with both needs JSON escapes.
    if (apostrophe && backslashOrQuote) return quoteText(text);
    if (backslashOrQuote) return "'" + std::string(text) + "'";
    return "\"" + std::string(text) + "\"";
}

}  // namespace vel
