#include "foundation/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace vel {
namespace {

std::string asText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64Strict, AcceptsCanonicalTextWithLayoutBlanks) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TWFuTWE=", "ManMa"},
        {"TW\r\nFu\nTQ\t= =\r\n", "ManM"},  // line wrapping and blanks between characters, even inside padding
        {"  TWFu  ", "Man"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(asText(decodeBase64Strict(c.text)), c.expected) << "text: " << c.text;
    }
}

TEST(Base64Strict, RefusesIrregularText) {
    const char* cases[] = {
        "",          // nothing to decode
        "\r\n ",     // only layout
        "TWF",       // missing padding
        "TW",        // missing padding
        "T",         // a lone character carries no byte
        "T===",      // too much padding
        "TQ=",       // incomplete padding
        "TQ===",     // too much padding
        "====",      // padding alone
        "TQ==TWFu",  // data after padding
        "TQ==TQ==",  // two padded groups joined
        "TW-u",      // URL-safe alphabet
        "TW_u",      // URL-safe alphabet
        "TWFu!",     // stray byte
        "TR==",      // non-zero bits under the padding
        "TWF=",      // non-zero bits under the padding
        "TWFu\v",    // vertical tab is not layout
    };
    for (const char* text : cases) {
        EXPECT_TRUE(decodeBase64Strict(text).empty()) << "text: " << text;
    }
}

TEST(Base64Strict, RoundTripsEveryByteAndLength) {
    std::vector<std::uint8_t> bytes;
    for (int length = 0; length < 300; ++length) {
        const std::string text = encodeBase64(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(decodeBase64Strict(text), bytes) << "length " << length;
        bytes.push_back(static_cast<std::uint8_t>(length * 37 + 11));
    }
}

TEST(Base64Lenient, SkipsEverythingOutsideTheAlphabet) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"====", ""},
        {"TQ==", "M"},
        {"TWFu", "Man"},
        {"TW\r\nF u", "Man"},
        {"T-W_F.u", "Man"},         // URL-safe and other stray bytes skipped
        {"TQ==TQ==", "M\x04\xd0"},  // "=" does not reset the bit stream: TQTQ decodes as one run
        {"TWE", "Ma"},              // leftover bits dropped
        {"T", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(asText(decodeBase64(c.text)), c.expected) << "text: " << c.text;
    }
}

TEST(Base64Lenient, IgnoresLineBreaksEvery76Characters) {
    std::vector<std::uint8_t> bytes(200);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    const std::string flat = encodeBase64(bytes);
    std::string wrapped;
    for (std::size_t i = 0; i < flat.size(); i += 76) wrapped += flat.substr(i, 76) + "\r\n";
    EXPECT_EQ(decodeBase64(wrapped), bytes);
    EXPECT_EQ(decodeBase64Strict(wrapped), bytes);
}

}  // namespace
}  // namespace vel
