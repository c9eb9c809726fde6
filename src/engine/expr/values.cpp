/*
 * Computes the final text of a written value. evaluateValue looks for a method chain in the raw
 * text, then unquotes, expands and trims what stands before it. applyMethods runs the chain from
 * left to right, feeding each method the result of the one before. Nothing is kept between calls;
 * positions are passed by reference, so each reading step goes on where the last one stopped.
 */
#include "engine/expr/values.h"

#include <vector>

#include "foundation/text.h"

namespace vel::expr {

namespace {

// The expression language's white space: vertical tab and form feed are not part of it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isNameByte(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '_'; }

// Skips the space character only, unlike isSpace. A tab between a method name and its bracket
// therefore keeps the name from being found as a method.
void skipSpaces(std::string_view text, std::size_t& position) {
    while (position < text.size() && text[position] == ' ') {
        ++position;
    }
}

// Keeps the ASCII digits and drops the rest, decimal points included. A minus counts only directly
// before the first digit: "-1,250.75 kg" gives "-125075", "- 5" gives "5". Text without digits
// gives an empty string.
std::string toNumberMethod(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isAsciiDigit(text[i])) {
            continue;
        }
        if (result.empty() && i > 0 && text[i - 1] == '-') {
            result += '-';
        }
        result += text[i];
    }
    return result;
}

// Left to right, non-overlapping, never applied to its own output.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty pattern would match at each position without moving i, and the loop would never
    // end.
    if (from.empty()) {
        return std::string(text);
    }
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Near the end substr returns fewer bytes, which can't equal the pattern, so no length
        // check is needed. Replacing "aa" by "b" in "aaa" gives "ba".
        if (text.substr(i, from.size()) == from) {
            result += to;
            i += from.size();
        } else {
            result += text[i];
            ++i;
        }
    }
    return result;
}

// Applies one named method; false when the name or the number of arguments is not known.
bool applyMethod(std::string_view name, const std::vector<std::string>& arguments, std::string& text) {
    // The number of arguments is part of the match, so .trim("x") is refused just like an unknown
    // name.
    if (arguments.empty()) {
        if (name == "to_number") {
            text = toNumberMethod(text);
            return true;
        }
        if (name == "to_lower") {
            text = toLowerAscii(text);
            return true;
        }
        if (name == "to_upper") {
            text = toUpperAscii(text);
            return true;
        }
        if (name == "trim") {
            text = trim(text);
            return true;
        }
        return false;
    }
    if (name == "replace" && arguments.size() == 2) {
        text = replaceAll(text, arguments[0], arguments[1]);
        return true;
    }
    return false;
}

std::string resolve(const Resolver& resolver, std::string_view text) {
    // A missing resolver is a caller's mistake; expanding nothing beats a thrown bad_function_call.
    return resolver ? resolver(text) : std::string(text);
}

}  // namespace

std::string trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isSpace(text[end - 1])) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

// When it declines, it returns the original text, not the trimmed copy.
std::string unquote(std::string_view text) {
    std::string t = trim(text);
    // The length check keeps a single quote character from serving as both the opening and the
    // closing quote.
    if (t.size() < 2 || (t.front() != '"' && t.front() != '\'') || t.back() != t.front()) {
        return std::string(text);
    }
    char quote = t.front();
    for (std::size_t i = 1; i + 1 < t.size(); ++i) {
        if (quote == '"' && t[i] == '\\') {
            ++i;  // the escaped byte may even be the closing quote's twin
            continue;
        }
        // Catches text that merely starts and ends with the same quote: 'a' or 'b' meets a quote
        // at index 2 and comes back whole.
        if (t[i] == quote) {
            return std::string(text);
        }
    }
    return t.substr(1, t.size() - 2);
}

// Returns the index of the dot itself, where applyMethods expects to start. A dot whose name has
// no bracket is passed over: "a.b.trim()" gives 3, and "file.txt" gives nothing.
std::optional<std::size_t> findMethodChain(std::string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '.' || !isNameByte(text[i + 1])) {
            continue;
        }
        std::size_t j = i + 1;
        while (j < text.size() && isNameByte(text[j])) {
            ++j;
        }
        skipSpaces(text, j);
        if (j < text.size() && text[j] == '(') {
            return i;
        }
    }
    return std::nullopt;
}

// On failure position stays at the first non-space byte, and argument may hold part of the text.
bool readQuotedArgument(std::string_view chain, std::size_t& position, std::string& argument) {
    skipSpaces(chain, position);
    if (position >= chain.size() || (chain[position] != '"' && chain[position] != '\'')) {
        return false;
    }
    char quote = chain[position];
    argument.clear();
    for (std::size_t i = position + 1; i < chain.size(); ++i) {
        char c = chain[i];
        if (c == quote) {
            position = i + 1;
            return true;
        }
        // The closing quote is tested first, so an escaped one must be stepped over here. The
        // backslash itself is dropped and no control codes are formed: \n adds a plain n.
        if (quote == '"' && c == '\\' && i + 1 < chain.size()) {
            ++i;
            c = chain[i];
        }
        argument += c;
    }
    return false;
}

// Works on a copy, so an error in a later method also undoes the earlier ones: " Ab" with
// .trim().foo() returns " Ab". An empty chain returns the text as it is.
std::string applyMethods(std::string_view text, std::string_view chain, std::string* error) {
    auto failWith = [&](std::string message) {
        if (error) {
            *error = std::move(message);
        }
        return std::string(text);
    };
    std::string work(text);
    std::size_t pos = 0;
    std::vector<std::string> arguments;
    for (;;) {
        skipSpaces(chain, pos);
        if (pos >= chain.size()) {
            return work;
        }
        if (chain[pos] != '.') {
            return failWith("expected . before a method here: " + std::string(chain.substr(pos)));
        }
        ++pos;
        std::size_t nameStart = pos;
        while (pos < chain.size() && isNameByte(chain[pos])) {
            ++pos;
        }
        std::string name(chain.substr(nameStart, pos - nameStart));
        skipSpaces(chain, pos);
        if (pos >= chain.size() || chain[pos] != '(') {
            return failWith(name + " needs brackets: ." + name + "()");
        }
        ++pos;
        skipSpaces(chain, pos);
        // The vector is reused from method to method. Without this, the two arguments of a replace
        // would still be there for a following .trim(), which would then be refused.
        arguments.clear();
        if (pos < chain.size() && chain[pos] != ')') {
            for (;;) {
                std::string argument;
                if (!readQuotedArgument(chain, pos, argument)) {
                    return failWith(name + " takes quoted text, e.g. .replace(\"a\", \"b\")");
                }
                arguments.push_back(std::move(argument));
                skipSpaces(chain, pos);
                if (pos < chain.size() && chain[pos] == ',') {
                    // A comma demands another argument, so .replace("a",) fails when the next read
                    // meets the bracket.
                    ++pos;
                    continue;
                }
                break;
            }
        }
        if (pos >= chain.size() || chain[pos] != ')') {
            return failWith("missing ) after ." + name + "(");
        }
        ++pos;
        if (!applyMethod(name, arguments, work)) {
            return failWith("unknown method ." + name +
                            "() \xE2\x80\x94 there are .to_number() .to_lower() .to_upper() .trim() and "
                            ".replace(\"a\", \"b\")");
        }
    }
}

// The chain is searched before references are expanded, so a dot and bracket inside an expanded
// value never act as a method. For " Ab ".to_upper() the base is Ab and the result AB. The trim
// comes before the methods, so spaces that a replace adds at the ends remain.
std::string evaluateValue(std::string_view text, const Resolver& resolver, std::string* error) {
    std::optional<std::size_t> chainStart = findMethodChain(text);
    if (!chainStart) {
        return trim(resolve(resolver, unquote(text)));
    }
    std::string base = trim(resolve(resolver, unquote(text.substr(0, *chainStart))));
    return applyMethods(base, text.substr(*chainStart), error);
}

}  // namespace vel::expr
