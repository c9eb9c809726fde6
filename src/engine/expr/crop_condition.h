#pragma once

// Crop conditions: which crops an image step looks for, written as quoted crop names joined by the
// lower-case words and / or with parentheses, e.g. 'Save' and ('OK' or 'Close'); and binds tighter.
// Parsing and evaluation are pure; the tree is a plain value that may be copied between threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

struct CropCondition {
    enum class Kind : std::int32_t { Name = 0, And = 1, Or = 2 };

    struct Token {
        enum class Kind : std::int32_t { Name = 0, And = 1, Or = 2, Open = 3, Close = 4, End = 5, Error = 6 };
        Kind kind = Kind::End;
        std::string text;  // the crop name (escapes resolved) or the word; empty otherwise
    };

    struct ParseState {
        std::string_view text;
        std::size_t pos = 0;
        Token token;        // the current token
        std::string error;  // the first message; never replaced
        int depth = 0;      // open brackets, bounded so hostile input cannot exhaust the stack
    };

    struct ParseResult;

    // Brackets nested deeper than this are refused.
    static constexpr int maxDepth = 100;

    Kind kind = Kind::Name;
    std::string name;                     // leaves only
    std::vector<CropCondition> children;  // and / or nodes only: at least two, in written order

    static ParseResult parse(std::string_view text);

    // Reads the token starting at pos (after white space) and moves pos past it. On an error token the
    // message goes to error.
    static Token readToken(std::string_view text, std::size_t& pos, std::string& error);
    // Reads the next token into state.token; false when it is an error token.
    static bool nextToken(ParseState& state);
    static bool parseOr(ParseState& state, CropCondition& node);
    static bool parseAnd(ParseState& state, CropCondition& node);
    static bool parsePrimary(ParseState& state, CropCondition& node);

    // The truth of the condition; and / or stop at the first child that decides, so test is asked only
    // for the crops that matter.
    bool evaluate(const std::function<bool(const std::string&)>& test) const;

    // Appends every leaf's name, depth first, left to right, duplicates kept.
    void collectNames(std::vector<std::string>& names) const;
};

struct CropCondition::ParseResult {
    bool ok = false;
    CropCondition condition;
    std::string error;  // empty when ok
};

}  // namespace vel
