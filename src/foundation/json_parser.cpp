/*
 * Turns JSON text into a Value tree by recursive descent. parse sets up the state and a Reader,
 * whose parseValue picks a rule from the first byte; arrays and objects call parseValue again for
 * their contents. The rules share one read position, which a successful rule leaves just past what
 * it consumed. Children are gathered in scratch lists chosen by nesting depth and moved into their
 * container when it closes. A failing rule returns false through its callers, and the partly built
 * tree is dropped.
 */
#include "foundation/json_parser.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

namespace vel::json {
namespace {

// Objects with more members than this get a key index while they are parsed, so a document with a
// huge object cannot make duplicate-key detection quadratic.
constexpr size_t kIndexedObjectSize = 64;

// Bytes that end the plain run of a string: the quote, the backslash, control bytes and non-ASCII.
constexpr std::array<bool, 256> kStringStop = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        // Bytes from 0x80 up stop the run so that parseString can check them as UTF-8; the rest of
        // the run can be copied without looking at it again.
        table[static_cast<size_t>(c)] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    }
    return table;
}();

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Applies the grammar rules to a Parser it refers to but does not own; that Parser, and the text
// it views, must outlive the Reader.
class Reader {
public:
    explicit Reader(Parser& state) : s(state), data(state.text.data()), size(state.text.size()) {}

    bool fail(const char* message) { return failAt(s.pos, message); }

    // Returns false so that a rule can record and leave in one statement. An empty message means
    // "no error yet", so messages must not be empty.
    bool failAt(size_t offset, const char* message) {
        if (s.errorMessage.empty()) {
            s.errorOffset = offset;
            s.errorMessage = message;
        }
        return false;
    }

    bool atEnd() const { return s.pos >= size; }
    // Does no bounds check: callers rule out the end of the text first. The cast keeps non-ASCII
    // bytes positive where char is signed.
    unsigned char peek() const { return static_cast<unsigned char>(data[s.pos]); }

    void skipSpace() {
        while (s.pos < size && isSpace(static_cast<unsigned char>(data[s.pos]))) {
            ++s.pos;
        }
    }

    // Expects the position on the value's first byte, with white space already skipped, and a
    // freshly made `out`: strings are appended to it, and old contents are not cleared.
    bool parseValue(Value& out) {
        if (atEnd()) {
            return fail("unexpected end of input");
        }
        switch (peek()) {
            case '"':
                out.kind = Kind::String;
                return parseString(out.stringValue);
            case '[':
                return parseArray(out);
            case '{':
                return parseObject(out);
            case 't':
                return parseLiteral("true", out, Kind::Bool, true);
            case 'f':
                return parseLiteral("false", out, Kind::Bool, false);
            case 'n':
                return parseLiteral("null", out, Kind::Null, false);
            default:
                if (peek() == '-' || isDigit(peek())) {
                    return parseNumber(out);
                }
                return fail("unexpected character");
        }
    }

private:
    Parser& s;
    const char* data;
    size_t size;
    // One scratch list per nesting level, reused for every array and object of that level, so each
    // container is allocated once at its final size instead of growing step by step. A deque keeps
    // the lists of outer levels in place while deeper levels are added.
    std::deque<std::vector<Value>> elementScratch;
    std::deque<std::vector<Value::Member>> memberScratch;

    // Returns the list for a depth, emptied but with its capacity kept for the next container
    // there. Callers pass the depth after enterNested has raised it, so the outermost container
    // uses index 1.
    template <typename T>
    static std::vector<T>& scratchAt(std::deque<std::vector<T>>& lists, int depth) {
        while (lists.size() <= static_cast<size_t>(depth)) {
            lists.emplace_back();
        }
        auto& list = lists[static_cast<size_t>(depth)];
        list.clear();
        return list;
    }

    // Reserves the exact count before moving, so the finished container gets a single allocation;
    // the scratch list keeps its own buffer.
    template <typename T>
    static void moveOut(std::vector<T>& scratch, std::vector<T>& target) {
        target.reserve(scratch.size());
        for (auto& item : scratch) {
            target.push_back(std::move(item));
        }
        scratch.clear();
    }

    bool parseLiteral(std::string_view literal, Value& out, Kind kind, bool flag) {
        // substr stops at the end of the text, so a cut-off "tru" compares unequal instead of
        // reading beyond it. What follows the literal is left to the caller: in "truex" the x
        // fails there.
        if (std::string_view(data + s.pos, size - s.pos).substr(0, literal.size()) != literal) {
            return fail("invalid literal");
        }
        s.pos += literal.size();
        out.kind = kind;
        out.boolValue = flag;
        return true;
    }

    // Length of the well-formed UTF-8 sequence starting at `pos`, or 0.
    size_t utf8SequenceLength(size_t pos) const {
        const auto byte = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
        const unsigned char c = byte(pos);
        size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII
        // characters.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            // The second byte has a narrower range after four lead bytes: E0 and F0 would
            // otherwise allow overlong forms, ED would allow surrogates (U+D800 to U+DFFF), and F4
            // would allow code points above U+10FFFF.
            if (c == 0xE0) {
                low = 0xA0;
            } else if (c == 0xED) {
                high = 0x9F;
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) {
                low = 0x90;
            } else if (c == 0xF4) {
                high = 0x8F;
            }
        } else {
            return 0;
        }
        // Must come before the continuation bytes are read, as the sequence may be cut off by the
        // end of the text.
        if (size - pos < length) {
            return 0;
        }
        if (byte(pos + 1) < low || byte(pos + 1) > high) {
            return 0;
        }
        for (size_t i = 2; i < length; ++i) {
            if (byte(pos + i) < 0x80 || byte(pos + i) > 0xBF) {
                return 0;
            }
        }
        return length;
    }

    // Reads four hexadecimal digits from the current position, most significant first: "00e9"
    // gives 14 * 16 + 9 = 233. On a bad digit the position stays there, so the error offset points
    // at it.
    bool readHex4(uint32_t& unit) {
        if (size - s.pos < 4) {
            return fail("incomplete Unicode escape");
        }
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = peek();
            uint32_t digit = 0;
            if (isDigit(c)) {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                return fail("invalid hexadecimal digit in Unicode escape");
            }
            unit = unit * 16 + digit;
            ++s.pos;
        }
        return true;
    }

    // Writes one code point in the shortest UTF-8 form, six bits per continuation byte. U+20AC
    // takes three bytes: E0 | 2, 80 | 02 and 80 | 2C, that is E2 82 AC. The caller has already
    // excluded lone surrogates.
    static void appendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Starts just after the `u`. Code points above U+FFFF are written in JSON as two escapes, so a
    // high surrogate makes this read a second one at once.
    bool parseUnicodeEscape(std::string& out) {
        uint32_t unit = 0;
        if (!readHex4(unit)) {
            return false;
        }
        uint32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (size - s.pos < 2 || data[s.pos] != '\\' || data[s.pos + 1] != 'u') {
                return fail("high surrogate is not followed by a low surrogate");
            }
            s.pos += 2;
            uint32_t low = 0;
            if (!readHex4(low)) {
                return false;
            }
            if (low < 0xDC00 || low > 0xDFFF) {
                return fail("invalid low surrogate");
            }
            // Both halves carry ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return fail("unexpected low surrogate");
        }
        appendUtf8(out, cp);
        return true;
    }

    // `pos` at the opening quote.
    bool parseString(std::string& out) {
        ++s.pos;
        for (;;) {
            // Copies the longest stretch of plain bytes in one append, then deals with the single
            // byte that stopped it; the loop resumes after an escape or a non-ASCII character.
            const size_t runStart = s.pos;
            while (s.pos < size && !kStringStop[static_cast<unsigned char>(data[s.pos])]) {
                ++s.pos;
            }
            out.append(data + runStart, s.pos - runStart);
            if (s.pos >= size) {
                return failAt(size, "unterminated string");
            }
            const unsigned char c = peek();
            if (c == '"') {
                ++s.pos;
                return true;
            }
            if (c < 0x20) {
                return fail("unescaped control character in string");
            }
            if (c >= 0x80) {
                const size_t length = utf8SequenceLength(s.pos);
                if (length == 0) {
                    return fail("invalid UTF8 string");
                }
                out.append(data + s.pos, length);
                s.pos += length;
                continue;
            }
            // The backslash.
            if (s.pos + 1 >= size) {
                return failAt(size, "unterminated escape sequence");
            }
            // Steps over the backslash and the letter together, so parseUnicodeEscape begins on
            // the first digit, and an unknown letter is reported at position - 1.
            s.pos += 2;
            switch (data[s.pos - 1]) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u':
                    if (!parseUnicodeEscape(out)) {
                        return false;
                    }
                    break;
                default:
                    return failAt(s.pos - 1, "invalid escape sequence");
            }
        }
    }

    // Checks the JSON grammar by hand first, then converts the accepted range. The scan is needed
    // because from_chars follows other rules and would, for instance, take leading zeros.
    bool parseNumber(Value& out) {
        const size_t start = s.pos;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++s.pos;
            if (atEnd()) {
                return failAt(size, "incomplete number");
            }
        }
        const size_t intStart = s.pos;
        // A zero must stand alone before the fraction or exponent: "0.5" passes, "01" fails at the
        // 1.
        if (peek() == '0') {
            ++s.pos;
            if (!atEnd() && isDigit(peek())) {
                return fail("leading zero in number");
            }
        } else if (isDigit(peek())) {
            while (!atEnd() && isDigit(peek())) {
                ++s.pos;
            }
        } else {
            return fail("invalid number");
        }
        // Counted before the fraction and exponent are scanned and without the sign, so it
        // measures the integer part alone.
        const size_t intDigits = s.pos - intStart;
        bool plainInteger = true;
        if (!atEnd() && peek() == '.') {
            plainInteger = false;
            ++s.pos;
            if (atEnd() || !isDigit(peek())) {
                return fail("fraction has no digits");
            }
            while (!atEnd() && isDigit(peek())) {
                ++s.pos;
            }
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            plainInteger = false;
            ++s.pos;
            if (!atEnd() && (peek() == '+' || peek() == '-')) {
                ++s.pos;
            }
            if (atEnd() || !isDigit(peek())) {
                return fail("exponent has no digits");
            }
            while (!atEnd() && isDigit(peek())) {
                ++s.pos;
            }
        }
        out.kind = Kind::Number;
        // Up to 15 digits an integer is exact in a double; most numbers of a macro are such.
        if (plainInteger && intDigits <= 15) {
            uint64_t magnitude = 0;
            // Since neither fraction nor exponent was seen, the range up to the position holds
            // digits alone. Fifteen of them stay below 2^53, about 9.007e15.
            for (size_t i = intStart; i < s.pos; ++i) {
                magnitude = magnitude * 10 + static_cast<uint64_t>(data[i] - '0');
            }
            const double value = static_cast<double>(magnitude);
            // The sign is applied to the double, not the integer, so "-0" becomes negative zero.
            out.numberValue = negative ? -value : value;
            return true;
        }
        double value = 0.0;
        // Starts at the sign, which from_chars understands, and does not depend on the locale. It
        // must consume the whole scanned range; a result such as that of "1e999" is refused rather
        // than stored as infinity.
        const auto result = std::from_chars(data + start, data + s.pos, value, std::chars_format::general);
        if (result.ec != std::errc() || result.ptr != data + s.pos || !std::isfinite(value)) {
            return failAt(start, "number is outside the supported range");
        }
        out.numberValue = value;
        return true;
    }

    // Called before a container's bracket is consumed, so the error offset is that of the bracket.
    // Depth 512 is still accepted and the next level is refused. Error paths do not lower the
    // depth again, which is harmless because parse discards the state after a failure.
    bool enterNested() {
        if (s.depth >= kMaxNestingDepth) {
            return fail("nesting is too deep");
        }
        ++s.depth;
        return true;
    }

    bool parseArray(Value& out) {
        if (!enterNested()) {
            return false;
        }
        ++s.pos;
        // Sets the kind before the contents are known, so that "[]" comes out as an empty array
        // rather than null.
        out.asArray();
        skipSpace();
        if (!atEnd() && peek() == ']') {
            ++s.pos;
            --s.depth;
            return true;
        }
        // This reference stays valid across the recursion: nested arrays use higher depths, and
        // adding lists to the deque does not move this one.
        auto& elements = scratchAt(elementScratch, s.depth);
        for (;;) {
            // The element is parsed in place. Nested values do not touch this list, so back()
            // keeps naming the same element while parseValue runs.
            elements.emplace_back();
            if (!parseValue(elements.back())) {
                return false;
            }
            skipSpace();
            if (atEnd()) {
                return fail("expected ',' or ']' in array");
            }
            const unsigned char c = peek();
            if (c == ']') {
                ++s.pos;
                --s.depth;
                moveOut(elements, out.elements);
                return true;
            }
            if (c != ',') {
                return fail("expected ',' or ']' in array");
            }
            ++s.pos;
            // The loop goes straight on to a value, so in "[1,]" the closing bracket is refused as
            // an unexpected character.
            skipSpace();
        }
    }

    // Follows the same scheme as parseArray, with a key and a colon before the value and a check
    // for repeated keys.
    bool parseObject(Value& out) {
        if (!enterNested()) {
            return false;
        }
        ++s.pos;
        out.asObject();
        skipSpace();
        if (atEnd()) {
            return fail("expected a string key in object");
        }
        if (peek() == '}') {
            ++s.pos;
            --s.depth;
            return true;
        }
        auto& members = scratchAt(memberScratch, s.depth);
        std::unordered_map<std::string, size_t> index;
        std::string key;
        for (;;) {
            if (peek() != '"') {
                return fail("expected a string key in object");
            }
            // The buffer is reused between members, and parseString appends to it.
            key.clear();
            if (!parseString(key)) {
                return false;
            }
            skipSpace();
            if (atEnd() || peek() != ':') {
                return fail("expected ':' after object key");
            }
            ++s.pos;
            skipSpace();
            // A repeated key keeps its first place and takes the later value.
            Value* existing = nullptr;
            // Short objects are searched linearly, which needs no hashing. With 64 distinct
            // members gathered, the next key finds the size at 64 and takes the index path from
            // then on.
            if (members.size() < kIndexedObjectSize) {
                for (auto& member : members) {
                    if (member.first == key) {
                        existing = &member.second;
                        break;
                    }
                }
            } else {
                // Filled once, on first use; the list holds at least 64 members here, so the index
                // cannot be empty afterwards.
                if (index.empty()) {
                    for (size_t i = 0; i < members.size(); ++i) {
                        index.emplace(members[i].first, i);
                    }
                }
                const auto found = index.find(key);
                if (found != index.end()) {
                    existing = &members[found->second].second;
                } else {
                    // The new member is appended further down, so the current size is the position
                    // it will have. Positions are stored instead of pointers because the list may
                    // reallocate as it grows.
                    index.emplace(key, members.size());
                }
            }
            if (existing != nullptr) {
                // Parsed into a fresh value, since the old one still has its contents: a second
                // string would otherwise be appended to the first. {"a":1,"b":2,"a":3} ends as a =
                // 3, b = 2.
                Value later;
                if (!parseValue(later)) {
                    return false;
                }
                *existing = std::move(later);
            } else {
                members.emplace_back(key, Value());
                if (!parseValue(members.back().second)) {
                    return false;
                }
            }
            skipSpace();
            if (atEnd()) {
                return fail("expected ',' or '}' in object");
            }
            const unsigned char c = peek();
            if (c == '}') {
                ++s.pos;
                --s.depth;
                moveOut(members, out.members);
                return true;
            }
            if (c != ',') {
                return fail("expected ',' or '}' in object");
            }
            ++s.pos;
            skipSpace();
            // The top of the loop peeks without a check, so the end of the text has to be caught
            // here. A trailing comma, as in {"a":1,}, fails up there because the brace is not a
            // quote.
            if (atEnd()) {
                return fail("expected a string key in object");
            }
        }
    }
};

}  // namespace

// Clears the error first, so after a success it holds offset 0 and no message.
bool parse(std::string_view text, Value& out, ParseError* error) {
    if (error != nullptr) {
        error->offset = 0;
        error->message.clear();
    }
    Parser state;
    state.text = text;
    Reader reader(state);
    reader.skipSpace();
    // Built in a local and moved out at the end, which is what keeps the caller's value unchanged
    // on failure.
    Value value;
    bool ok = reader.parseValue(value);
    if (ok) {
        // One value must make up the whole text: "1 2" parses the 1 and then fails at the 2.
        reader.skipSpace();
        if (!reader.atEnd()) {
            ok = reader.fail("unexpected characters after the JSON value");
        }
    }
    if (!ok) {
        if (error != nullptr) {
            error->offset = state.errorOffset;
            error->message = state.errorMessage;
        }
        return false;
    }
    out = std::move(value);
    return true;
}

}  // namespace vel::json
