#include "macro/sealed_container.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <fstream>
#include <iterator>

#include "foundation/base64.h"
#include "seal_writer.h"

namespace vel {
namespace {

constexpr const char* kFormMessage = "This program's macro is not in the expected form.";
constexpr const char* kIntegrityMessage =
    "This program's macro failed its integrity check (it is damaged or has been altered).";
constexpr std::array<std::uint8_t, 12> kNonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const std::string kDocument = R"({"version":14,"title":"Tüte"})";

std::vector<std::uint8_t> sealedBlob(const std::string& text) {
    std::vector<std::uint8_t> blob;
    EXPECT_TRUE(seal::sealBlob(text, kNonce, blob));
    return blob;
}

std::string base64Of(const std::vector<std::uint8_t>& blob) { return encodeBase64(blob); }

TEST(MacroContainer, OpensEveryAcceptedLayout) {
    const std::string payload = base64Of(sealedBlob(kDocument));
    std::string wrapped;  // the payload with a line break every 16 characters
    for (std::size_t i = 0; i < payload.size(); i += 16) wrapped += payload.substr(i, 16) + "\n";
    const std::string cases[] = {
        "VELXPORT1\n" + payload,
        "VELXPORT1\r\n" + payload + "\r\n",
        "VELXPORT1\r" + payload,
        "VELXPORT1\n\r\n\n\r" + payload + " \r\n  \n",  // blank lines after the magic, blanks after the text
        "VELXPORT1\n" + wrapped,
        "VELXPORT1\n" + payload + "\t",  // a trailing tab is not trimmed, but the decoder takes it as layout
    };
    for (const std::string& text : cases) {
        std::string document;
        std::string error;
        EXPECT_TRUE(openMacroContainer(text, document, &error)) << text;
        EXPECT_EQ(document, kDocument);
        EXPECT_EQ(error, "");
    }
}

TEST(MacroContainer, RefusesTextsNotInFormAndKeepsTheOutput) {
    const std::string payload = base64Of(sealedBlob(kDocument));
    const std::string cases[] = {
        "",
        "VELXPORT1",
        "VELXPORT1\n",  // exactly 10 bytes
        "VELXPORT1 " + payload,
        "velxport1\n" + payload,
        "VELXPORT2\n" + payload,
        "VELXPORT1" + payload,
        " VELXPORT1\n" + payload,
        std::string("VELXPORT1\0", 10) + payload,
    };
    for (const std::string& text : cases) {
        std::string document = "before";
        std::string error;
        EXPECT_FALSE(openMacroContainer(text, document, &error)) << text;
        EXPECT_EQ(error, kFormMessage) << text;
        EXPECT_EQ(document, "before") << text;
    }
}

TEST(MacroContainer, RefusesPayloadsThatFailIntegrityAndEmptiesTheOutput) {
    const std::vector<std::uint8_t> blob = sealedBlob(kDocument);
    const std::string payload = base64Of(blob);
    std::vector<std::uint8_t> shortBlob(blob.begin(), blob.begin() + 27);
    std::vector<std::uint8_t> wrongNonceLength = sealedBlob("");
    wrongNonceLength.erase(wrongNonceLength.begin());  // 27 bytes: too short to hold nonce and tag
    const std::string cases[] = {
        "VELXPORT1\n\n",                      // 11 bytes: passes the form, nothing to unseal
        "VELXPORT1\n \n",                     // only blanks
        "VELXPORT1\n" + payload.substr(1),    // no longer Base64 groups
        "VELXPORT1\n" + payload + "!",        // stray byte
        "VELXPORT1\n" + payload + payload,    // padding in the middle
        "VELXPORT1\n" + base64Of(shortBlob),  // fewer than 28 bytes
        "VELXPORT1\n" + base64Of(wrongNonceLength),
        "VELXPORT1\n" + base64Of(std::vector<std::uint8_t>(64, 0)),  // well-formed, never sealed
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string document = "before";
        std::string error;
        EXPECT_FALSE(openMacroContainer(cases[i], document, &error)) << "case " << i;
        EXPECT_EQ(error, kIntegrityMessage) << "case " << i;
        EXPECT_EQ(document, "") << "case " << i;
    }
}

TEST(MacroContainer, ABlobOfOnlyNonceAndTagYieldsAnEmptyDocument) {
    const std::vector<std::uint8_t> blob = sealedBlob("");
    ASSERT_EQ(blob.size(), 28u);
    std::string document = "before";
    EXPECT_TRUE(openMacroContainer("VELXPORT1\n" + base64Of(blob), document, nullptr));
    EXPECT_EQ(document, "");
}

TEST(MacroContainer, EverySingleBitFlipFailsIntegrity) {
    const std::vector<std::uint8_t> blob = sealedBlob(kDocument);
    for (std::size_t bit = 0; bit < blob.size() * 8; ++bit) {
        std::vector<std::uint8_t> damaged = blob;
        damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        std::string document = "before";
        std::string error;
        ASSERT_FALSE(openMacroContainer("VELXPORT1\n" + base64Of(damaged), document, &error)) << "bit " << bit;
        ASSERT_EQ(error, kIntegrityMessage) << "bit " << bit;
        ASSERT_EQ(document, "") << "bit " << bit;
    }
}

TEST(MacroContainer, NullErrorPointerIsAllowedOnEveryPath) {
    std::string document;
    EXPECT_FALSE(openMacroContainer("short", document, nullptr));
    EXPECT_FALSE(openMacroContainer("VELXPORT1\n\n", document, nullptr));
}

TEST(MacroContainer, WriterOutputOpensWithFreshNonces) {
    std::string first;
    std::string second;
    std::string error;
    ASSERT_TRUE(seal::sealDocument(kDocument, first, error)) << error;
    ASSERT_TRUE(seal::sealDocument(kDocument, second, error)) << error;
    EXPECT_NE(first, second);
    std::string document;
    EXPECT_TRUE(openMacroContainer(first, document, nullptr));
    EXPECT_EQ(document, kDocument);
}

// The key must be put together at run time: if the compiler folded the two shares into one constant,
// the whole key would sit in this program file.
TEST(MacroContainer, TheWholeKeyIsNotStoredInTheProgramFile) {
    const std::string hex = VEL_TEST_SEAL_KEY_HEX;
    std::string key;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        unsigned char byte = 0;
        std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
        key.push_back(static_cast<char>(byte));
    }
    ASSERT_EQ(key.size(), 32u);
    std::ifstream file("/proc/self/exe", std::ios::binary);
    const std::string program((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(program.size(), 1000u);
    EXPECT_EQ(program.find(key), std::string::npos);
}

}  // namespace
}  // namespace vel
