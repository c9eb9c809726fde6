/*
 * Builds the small texts from which listing lines are put together: numbers, quoted strings,
 * joined lists and filled-in placeholders. The placeholder functions work in layers,
 * formatPlaceholders collecting its arguments as texts and formatPlaceholderList replacing one
 * number after another.
 */
#include "macro/listing_text.h"

#include <charconv>

#include "foundation/json_writer.h"

namespace vel {

std::string formatNumber(double value) {
    if (value == 0) return "0";
    // A fixed form longer than the buffer (huge magnitudes) falls back to the shortest exact form.
    char buffer[64];
    auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    if (fixed.ec != std::errc{}) {
        char shortest[64];
        auto r = std::to_chars(shortest, shortest + sizeof shortest, value);
        return std::string(shortest, r.ptr);
    }
    std::string text(buffer, fixed.ptr);
    // Cuts 2.5000 to 2.5 and 3.0000 to 3. The test for a point protects texts such as "inf", which
    // have no decimals.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    // A tiny negative such as -0.00001 is rounded to -0.0000 and cut to -0.
    if (text == "-0") return "0";
    return text;
}

std::string integerText(int64_t value) {
    // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
    // of room.
    char buffer[24];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

std::string quoteText(std::string_view text) {
    std::string out;
    json::writeString(out, text);
    return out;
}

std::string_view boolWord(bool value) {
    return value ? "True" : "False";
}

std::string joinStrings(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::string escapeLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

std::string replacePlaceholder(std::string text, int n, std::string_view value) {
    const std::string token = "%" + integerText(n);
    size_t pos = 0;
    while ((pos = text.find(token, pos)) != std::string::npos) {
        text.replace(pos, token.size(), value);
        // Stepping over the inserted value keeps a value that contains the token itself from being
        // replaced without end.
        pos += value.size();
    }
    return text;
}

std::string formatPlaceholderList(std::string_view format, std::span<const PlaceholderArg> args) {
    std::string out(format);
    for (size_t i = 0; i < args.size(); ++i)
        out = replacePlaceholder(std::move(out), static_cast<int>(i + 1), args[i].text());
    return out;
}

void addKeywordArg(std::vector<std::string>& args, std::string_view key, std::string_view value) {
    // The value goes in last, so a "%1" or "%2" inside it stays as written.
    args.push_back(formatPlaceholders("%1=%2", key, value));
}

}  // namespace vel
