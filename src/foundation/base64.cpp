/*
 * Converts bytes to base64 text and back, with one alphabet string serving both directions: the
 * encoder indexes it, and the decoders use a reverse table built from it at compile time. The
 * lenient decoder skips characters outside the alphabet and returns whatever whole bytes it
 * collected. The strict one rejects the entire text at the first irregularity and returns an empty
 * vector, which is also its answer for empty text, so callers that care must tell the two apart
 * themselves.
 */
#include "foundation/base64.h"

#include <array>

namespace vel {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kNotInAlphabet = -1;

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    table.fill(kNotInAlphabet);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto kDecodeTable = makeDecodeTable();

// The cast matters where char is signed: a byte above 127 would otherwise give a negative index.
int sextetOf(char c) { return kDecodeTable[static_cast<unsigned char>(c)]; }

bool isLayoutBlank(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

}  // namespace

// Padding is skipped like any other foreign character, and fewer than eight leftover bits are
// dropped. For "TWE=" the values 19, 22 and 4 yield 77 after the second character and 97 after the
// third; two zero bits remain unused.
std::vector<std::uint8_t> decodeBase64(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int pending = 0;
    for (char c : text) {
        const int value = sextetOf(c);
        if (value < 0) continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> pending));
            // Keeps only bits not yet written out, so the accumulator cannot overflow on long
            // input.
            bits &= (1u << pending) - 1;
        }
    }
    return out;
}

std::vector<std::uint8_t> decodeBase64Strict(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int inGroup = 0;  // alphabet characters in the current group of four
    int padding = 0;  // "=" signs seen; once there is one, only more "=" and blanks may follow
    for (char c : text) {
        if (isLayoutBlank(c)) continue;
        if (c == '=') {
            // Padding completes a group of two or three characters, and nothing else.
            if (inGroup + padding < 2 || inGroup + padding >= 4) return {};
            ++padding;
            continue;
        }
        const int value = sextetOf(c);
        // Data after padding is refused, so two padded texts joined together do not decode.
        if (value < 0 || padding > 0) return {};
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++inGroup == 4) {
            // The casts keep the low eight bits, which cuts the 24-bit group into its three bytes.
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            inGroup = 0;
        }
    }
    if (inGroup == 0) return padding == 0 ? out : std::vector<std::uint8_t>{};
    // Padding is mandatory: "TQ" fails with 2 + 0, "TQ==" passes. A lone last character fails too,
    // so only groups of two or three get past this line.
    if (inGroup + padding != 4) return {};
    // Two characters carry one byte and four spare bits, three carry two bytes and two spare bits; spare
    // bits must be zero, so each byte string has exactly one encoding.
    if (inGroup == 2) {
        // "TQ==" gives 1232, whose low four bits are zero, and decodes to 77; "TR==" gives 1233
        // and is rejected.
        if ((group & 0xF) != 0) return {};
        out.push_back(static_cast<std::uint8_t>(group >> 4));
    } else {
        if ((group & 0x3) != 0) return {};
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return out;
}

std::string encodeBase64(std::span<const std::uint8_t> bytes) {
    std::string out;
    // The exact output length, padding included: 4 bytes give 6 / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(kAlphabet[(group >> 6) & 63]);
        out.push_back(kAlphabet[group & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Absent bytes count as zero, which leaves the spare bits zero as the strict decoder
        // demands. The single byte 77 becomes "TQ==".
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

}  // namespace vel
