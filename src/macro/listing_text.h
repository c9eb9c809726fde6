#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// Small text pieces shared by the script listing. Every function is pure and thread-safe.

// A number as the listing shows it: at most 4 decimals, trailing zeros cut, "0" for tiny values.
std::string formatNumber(double value);

// Plain decimal with a minus sign when negative.
std::string integerText(int64_t value);

// The text as a JSON string literal (double quotes, JSON escapes, bad UTF-8 replaced).
std::string quoteText(std::string_view text);

// "True" or "False".
std::string_view boolWord(bool value);

std::string joinStrings(const std::vector<std::string>& parts, std::string_view separator);

// Texts that go into the listing as written may hold line breaks; each listing line must stay one line
// because the player maps steps to line numbers, so line feed and carriage return become \n and \r.
std::string escapeLineBreaks(std::string_view text);

// Replaces every "%n" in `text`, scanning from the left; an inserted value is not scanned again.
std::string replacePlaceholder(std::string text, int n, std::string_view value);

// One argument of formatPlaceholders: a text, or an integer written in decimal.
class PlaceholderArg {
public:
    PlaceholderArg(std::string_view text) : text_(text) {}
    PlaceholderArg(const char* text) : text_(text) {}
    PlaceholderArg(const std::string& text) : text_(text) {}
    template <std::integral T>
    PlaceholderArg(T value) : text_(integerText(static_cast<int64_t>(value))) {}

    const std::string& text() const { return text_; }

private:
    std::string text_;
};

std::string formatPlaceholderList(std::string_view format, std::span<const PlaceholderArg> args);

// Replaces "%1" by the first argument, then "%2" by the second, and so on.
template <typename... Args>
requires(sizeof...(Args) >= 1 && sizeof...(Args) <= 6) std::string
    formatPlaceholders(std::string_view format, const Args&... args) {
    const PlaceholderArg list[] = {PlaceholderArg(args)...};
    return formatPlaceholderList(format, list);
}

// Appends "key=value"; the value is already in its listing form.
void addKeywordArg(std::vector<std::string>& args, std::string_view key, std::string_view value);

}  // namespace vel
