/*
 * Turns a Value tree into JSON text by appending to one caller-owned string. Writer walks the tree
 * recursively and handles brackets, commas and layout, passing keys and strings to writeString and
 * numbers to writeNumber. Those two are also public and hold no state, so other code can append
 * single literals with the same escaping and number format. Nothing here reports an error: bad
 * UTF-8 and non-finite numbers are replaced by valid JSON instead.
 */
#include "foundation/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace vel::json {
namespace {

// Bytes copied as they are: printable ASCII other than the quote and the backslash.
constexpr std::array<bool, 256> kPlainByte = [] {
    // The table starts all false, so control bytes and everything from 0x80 up leave the fast path
    // in writeString. 0x7F is marked plain, as JSON does not require it to be escaped.
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) {
        table[static_cast<size_t>(c)] = c != '"' && c != '\\';
    }
    return table;
}();

// Returns the byte count (2 to 4) of a well-formed UTF-8 sequence starting at pos, or 0. It needs
// pos < text.size(). The lead byte also narrows the second byte's range: E0 and F0 raise the lower
// bound to refuse overlong forms, ED stops at 9F to refuse surrogates, and F4 stops at 8F to stay
// within U+10FFFF.
size_t utf8SequenceLength(std::string_view text, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(pos);
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test must come first, as it keeps the reads after it inside the text: a lone E2
    // 82 at the end has 2 bytes where 3 are needed and gives 0.
    if (text.size() - pos < length || byte(pos + 1) < low || byte(pos + 1) > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (byte(pos + i) < 0x80 || byte(pos + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// Keeps a reference to the output string, which must outlive it. A negative indent is clamped here
// because indentTo converts it to size_t, where it would become a huge count.
class Writer {
public:
    Writer(std::string& out, bool pretty, int32_t indent) : out(out), pretty(pretty), indent(std::max(indent, 0)) {}

    // Calls itself once per nesting level. The caller has already written any indentation before
    // the value, so depth only matters for the lines an array or object adds.
    void write(const Value& value, size_t depth) {
        switch (value.kind) {
            case Kind::Null:
                out += "null";
                break;
            case Kind::Bool:
                out += value.boolValue ? "true" : "false";
                break;
            case Kind::Number:
                writeNumber(out, value.numberValue);
                break;
            case Kind::String:
                writeString(out, value.stringValue);
                break;
            case Kind::Array:
                // open breaks the line even when there are no elements, so an empty array in
                // pretty form is "[", a line feed and "]".
                open('[');
                for (size_t i = 0; i < value.elements.size(); ++i) {
                    indentTo(depth + 1);
                    write(value.elements[i], depth + 1);
                    separate(i + 1 == value.elements.size());
                }
                close(']', depth);
                break;
            case Kind::Object: {
                // Sorts pointers because the value is const and a Member cannot be copied; the
                // tree keeps its own member order.
                std::vector<const Value::Member*> sorted;
                sorted.reserve(value.members.size());
                for (const auto& member : value.members) {
                    sorted.push_back(&member);
                }
                // std::string compares through char_traits<char>, which orders bytes as unsigned.
                std::sort(sorted.begin(), sorted.end(),
                          [](const Value::Member* a, const Value::Member* b) { return a->first < b->first; });
                open('{');
                for (size_t i = 0; i < sorted.size(); ++i) {
                    indentTo(depth + 1);
                    writeString(out, sorted[i]->first);
                    out += pretty ? ": " : ":";
                    write(sorted[i]->second, depth + 1);
                    separate(i + 1 == sorted.size());
                }
                close('}', depth);
                break;
            }
        }
    }

private:
    std::string& out;
    bool pretty;
    int32_t indent;

    void open(char bracket) {
        out.push_back(bracket);
        if (pretty) {
            out.push_back('\n');
        }
    }

    // With indent 2 and depth 3 this adds 6 spaces. Indent 0 in pretty form still gives line
    // breaks, just without spaces.
    void indentTo(size_t depth) {
        if (pretty && indent >= 1) {
            out.append(static_cast<size_t>(indent) * depth, ' ');
        }
    }

    void separate(bool last) {
        if (!last) {
            out.push_back(',');
        }
        if (pretty) {
            out.push_back('\n');
        }
    }

    // Takes the container's own depth, one less than its elements, so the bracket lines up with
    // the line that opened it.
    void close(char bracket, size_t depth) {
        if (depth > 0) {
            indentTo(depth);
        }
        out.push_back(bracket);
    }
};

}  // namespace

std::string dump(const Value& value, bool pretty, int32_t indent) {
    std::string out;
    Writer(out, pretty, indent).write(value, 0);
    if (pretty) {
        out.push_back('\n');
    }
    return out;
}

// Alternates between copying a run of plain bytes in one append and handling the single byte or
// sequence that stopped the run. Each pass consumes at least one byte, so the loop ends.
void writeString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t runStart = pos;
        while (pos < text.size() && kPlainByte[static_cast<unsigned char>(text[pos])]) {
            ++pos;
        }
        out.append(text.data() + runStart, pos - runStart);
        if (pos >= text.size()) {
            break;
        }
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x80) {
            const size_t length = utf8SequenceLength(text, pos);
            if (length == 0) {
                // Only the offending byte is skipped, and the next one is examined afresh. E2 82
                // 41 therefore gives two U+FFFD followed by "A", and no valid character after a
                // broken sequence is lost.
                out += "\xEF\xBF\xBD";
                ++pos;
            } else {
                out.append(text.data() + pos, length);
                pos += length;
            }
            continue;
        }
        ++pos;
        switch (c) {
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
                break;
        }
    }
    out.push_back('"');
}

// Splits the number into its shortest digits and a decimal exponent, then lays them out as a whole
// number, a decimal fraction or scientific form. Zero passes through as the single digit 0, and
// negative zero keeps its sign as "-0".
void writeNumber(std::string& out, double number) {
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    // The shortest round-trip digits come from to_chars in scientific form: d[.ddd]e±XX.
    char buffer[64];
    const auto sci = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<size_t>(sci.ptr - buffer));
    const bool negative = text.front() == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    const size_t ePos = text.find('e');
    std::string digits;
    digits.push_back(text[0]);
    // A position above 1 means a decimal point sits at index 1. For 1.25e+02 the 'e' is at 4, so
    // "25" is added and digits becomes "125".
    if (ePos > 1) {
        digits.append(text.substr(2, ePos - 2));
    }
    int sciExponent = 0;
    const std::string_view expText = text.substr(ePos + 1);
    // from_chars accepts a minus sign but not a plus, so the plus has to be stepped over.
    std::from_chars(expText.data() + (expText.front() == '+' ? 1 : 0), expText.data() + expText.size(), sciExponent);
    const int n = static_cast<int>(digits.size());
    const int e = sciExponent - (n - 1);  // value = digits x 10^e

    // A single digit stays plain from 0.001 to 10000, so 100000 becomes 1e+05. With more digits,
    // 0.00012 (n = 2, e = -5) and 1200000 (e = 5) are the plain limits for "12"; one power of ten
    // further gives 1.2e-05 and 1.2e+07.
    const bool plain = n == 1 ? (e >= -3 && e <= 4) : (e >= -(n + 3) && e <= 5);
    if (negative) {
        out.push_back('-');
    }
    if (!plain) {
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(sciExponent < 0 ? '-' : '+');
        const int magnitude = sciExponent < 0 ? -sciExponent : sciExponent;
        // The exponent has at least two digits, as in 1e+05, while 1e+300 needs no padding.
        if (magnitude < 10) {
            out.push_back('0');
        }
        char expDigits[8];
        const auto written = std::to_chars(expDigits, expDigits + sizeof expDigits, magnitude);
        out.append(expDigits, written.ptr);
        return;
    }
    // Reusing buffer overwrites what text and expText point at, which is fine only because digits
    // and sciExponent have already been extracted. The sign is already written, hence fabs below.
    if (e >= 0) {
        // Fixed with no fraction writes the double's exact integer value, which equals the digits
        // followed by e zeros whenever those are exact, and is the exact value above 2^53 when not.
        const auto fixed =
            std::to_chars(buffer, buffer + sizeof buffer, std::fabs(number), std::chars_format::fixed, 0);
        out.append(buffer, fixed.ptr);
        return;
    }
    const int fractionDigits = -e;
    // With no digit left of the point, zeros fill the gap: 0.05 has digits "5" and e = -2, giving
    // "0.", one zero and "5". Otherwise the point falls inside the digits: 12.5 has "125" and e =
    // -1, so it splits into "12" and "5".
    if (fractionDigits >= n) {
        out += "0.";
        out.append(static_cast<size_t>(fractionDigits - n), '0');
        out += digits;
    } else {
        out.append(digits, 0, static_cast<size_t>(n - fractionDigits));
        out.push_back('.');
        out.append(digits, static_cast<size_t>(n - fractionDigits));
    }
}

}  // namespace vel::json
