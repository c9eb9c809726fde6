/*
 * Turns the text of a crop condition into a tree and answers it through a caller's test. Parsing
 * is recursive descent with one token of lookahead: parse loads the first token, then parseOr
 * calls parseAnd, which calls parsePrimary, which returns to parseOr for a bracketed group. The
 * three share one ParseState, and each expects its first token already loaded and leaves the first
 * token it can't use in state.token. A failure travels up as false while the message waits in the
 * state. Evaluation and name collection later walk the finished tree without touching that state.
 */
#include "engine/expr/crop_condition.h"

#include <utility>

#include "foundation/text.h"

namespace vel {

namespace {

using TokenKind = CropCondition::Token::Kind;

constexpr std::string_view kNameExpected = "a crop condition ends where a crop name was expected";
constexpr std::string_view kUnexpectedClose = "unexpected ')' in a crop condition";

// A whole run of these bytes is read before it is compared with "and" or "or", so android is one
// unknown word and not "and" with a rest.
bool isWordByte(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '_'; }

// Records message unless an earlier one is already there; always returns false for the caller's return.
bool fail(CropCondition::ParseState& state, std::string_view message) {
    if (state.error.empty()) {
        state.error = message;
    }
    return false;
}

CropCondition::Token errorToken() { return {TokenKind::Error, {}}; }

}  // namespace

// Cuts off one token and, except at the end of the text, moves pos forward even on an error.
// Keywords match in lower case only: AND gives the error that crop names are quoted. An empty pair
// of quotes is a Name token with empty text.
CropCondition::Token CropCondition::readToken(std::string_view text, std::size_t& pos, std::string& error) {
    // White space of the C locale, whatever the process locale; bytes of 0x80 and above never are.
    while (pos < text.size() && isAsciiSpace(text[pos])) {
        ++pos;
    }
    if (pos >= text.size()) {
        return {TokenKind::End, {}};
    }
    char c = text[pos];
    if (c == '(' || c == ')') {
        ++pos;
        return {c == '(' ? TokenKind::Open : TokenKind::Close, std::string(1, c)};
    }
    if (c == '"' || c == '\'') {
        std::string name;
        std::size_t i = pos + 1;
        while (i < text.size() && text[i] != c) {
            // Only \" and \\ are escapes, and only inside double quotes, so Windows-style paths survive.
            if (c == '"' && text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
                // Steps over the backslash so the byte after it is added as plain text. The loop
                // condition never sees an escaped quote, which therefore can't close the name:
                // "a\"b" gives a"b.
                ++i;
            }
            name += text[i];
            ++i;
        }
        // The text ran out before the closing quote. Moving pos to the end makes a further read
        // return End.
        if (i >= text.size()) {
            pos = text.size();
            error = "a crop name is missing its closing quote";
            return errorToken();
        }
        pos = i + 1;
        return {TokenKind::Name, std::move(name)};
    }
    std::size_t end = pos;
    while (end < text.size() && isWordByte(text[end])) {
        ++end;
    }
    if (end == pos) {
        // Takes the offending byte, so reading again can't stop at the same place.
        ++pos;
        error = "unexpected '" + std::string(1, c) + "' in a crop condition";
        return errorToken();
    }
    std::string word(text.substr(pos, end - pos));
    pos = end;
    if (word == "and") {
        return {TokenKind::And, std::move(word)};
    }
    if (word == "or") {
        return {TokenKind::Or, std::move(word)};
    }
    error = "'" + word + "' is not a crop name -- crop names are quoted, as in \"" + word + "\"";
    return errorToken();
}

// The message goes through fail, so an error recorded earlier in the state stays the one reported.
bool CropCondition::nextToken(ParseState& state) {
    std::string message;
    state.token = readToken(state.text, state.pos, message);
    if (state.token.kind == TokenKind::Error) {
        return fail(state, message);
    }
    return true;
}

// Parses operands joined by "or". Each operand is a whole "and" group, which gives "and" its
// tighter binding: 'a' or 'b' and 'c' becomes Or(a, And(b, c)).
bool CropCondition::parseOr(ParseState& state, CropCondition& node) {
    CropCondition first;
    if (!parseAnd(state, first)) {
        return false;
    }
    if (state.token.kind != TokenKind::Or) {
        // A lone operand is passed up as it is, with no Or node around it. This keeps the rule
        // that joined nodes have at least two children.
        node = std::move(first);
        return true;
    }
    CropCondition joined;
    joined.kind = Kind::Or;
    joined.children.push_back(std::move(first));
    while (state.token.kind == TokenKind::Or) {
        if (!nextToken(state)) {
            return false;
        }
        CropCondition operand;
        if (!parseAnd(state, operand)) {
            return false;
        }
        joined.children.push_back(std::move(operand));
    }
    node = std::move(joined);
    return true;
}

// Same shape as parseOr, one level down. A run of "and" fills one flat node, but brackets keep
// their own: ('a' and 'b') and 'c' gives And(And(a, b), c).
bool CropCondition::parseAnd(ParseState& state, CropCondition& node) {
    CropCondition first;
    if (!parsePrimary(state, first)) {
        return false;
    }
    if (state.token.kind != TokenKind::And) {
        node = std::move(first);
        return true;
    }
    CropCondition joined;
    joined.kind = Kind::And;
    joined.children.push_back(std::move(first));
    while (state.token.kind == TokenKind::And) {
        if (!nextToken(state)) {
            return false;
        }
        CropCondition operand;
        if (!parsePrimary(state, operand)) {
            return false;
        }
        joined.children.push_back(std::move(operand));
    }
    node = std::move(joined);
    return true;
}

// Reads a quoted name or a bracketed group and, on success, also loads the token after it, which
// the callers look at for a joining word.
bool CropCondition::parsePrimary(ParseState& state, CropCondition& node) {
    switch (state.token.kind) {
    case TokenKind::Name:
        node = CropCondition{};
        node.name = state.token.text;
        return nextToken(state);
    case TokenKind::Open: {
        // Checked before going deeper, so 100 open brackets pass and the 101st is refused. Each
        // level costs three nested calls, and this bounds them.
        if (state.depth >= maxDepth) {
            return fail(state, "a crop condition is nested too deeply");
        }
        if (!nextToken(state)) {
            return false;
        }
        // An empty pair of brackets lacks a name rather than having a stray ')'.
        if (state.token.kind == TokenKind::Close) {
            return fail(state, kNameExpected);
        }
        ++state.depth;
        // The group's tree goes straight into node; brackets shape the tree but leave no node of
        // their own. The depth drops again even on failure, so it counts only brackets that are
        // still open.
        bool ok = parseOr(state, node);
        --state.depth;
        if (!ok) {
            return false;
        }
        if (state.token.kind != TokenKind::Close) {
            return fail(state, "a '(' in a crop condition has no matching ')'");
        }
        return nextToken(state);
    }
    case TokenKind::End:
        return fail(state, kNameExpected);
    case TokenKind::Close:
        return fail(state, kUnexpectedClose);
    case TokenKind::And:
    case TokenKind::Or:
        return fail(state, "expected a quoted crop name or ( ... ), not '" + state.token.text + "'");
    case TokenKind::Error:
        break;
    }
    return false;
}

// On failure the result holds a message and a default condition, never a partial tree.
CropCondition::ParseResult CropCondition::parse(std::string_view text) {
    ParseResult result;
    ParseState state;
    state.text = text;
    if (!nextToken(state)) {
        result.error = state.error;
        return result;
    }
    if (!parseOr(state, result.condition)) {
        result.error = state.error.empty() ? "invalid crop condition" : state.error;
        result.condition = CropCondition{};
        return result;
    }
    // parseOr stops at the first token that doesn't continue the condition, so success needs End
    // here. For 'a' 'b' the leftover token is a Name, which means a joining word is lacking; for
    // 'a') it is the stray bracket.
    if (state.token.kind == TokenKind::Close) {
        result.error = kUnexpectedClose;
    } else if (state.token.kind != TokenKind::End) {
        result.error = "a crop condition needs 'and' or 'or' between its names";
    } else {
        result.ok = true;
        return result;
    }
    // parseOr had already filled the condition from the valid beginning of the text, so it is
    // emptied again.
    result.condition = CropCondition{};
    return result;
}

// An And without children would be true and an Or without children false, though parse builds
// neither. A default condition is a Name leaf, so test is asked for the empty name.
bool CropCondition::evaluate(const std::function<bool(const std::string&)>& test) const {
    switch (kind) {
    case Kind::Name:
        return test(name);
    case Kind::And:
        for (const CropCondition& child : children) {
            if (!child.evaluate(test)) {
                return false;
            }
        }
        return true;
    case Kind::Or:
        for (const CropCondition& child : children) {
            if (child.evaluate(test)) {
                return true;
            }
        }
        return false;
    }
    return false;
}

void CropCondition::collectNames(std::vector<std::string>& names) const {
    if (kind == Kind::Name) {
        names.push_back(name);
        return;
    }
    for (const CropCondition& child : children) {
        child.collectNames(names);
    }
}

}  // namespace vel
