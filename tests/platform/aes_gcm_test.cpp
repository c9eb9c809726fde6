/*
 * Checks an AES-256-GCM cipher against a known answer and then against inputs it must refuse. A
 * cipher needs its key set first. Encrypting fills a ciphertext buffer and a separate 16-byte tag,
 * and decrypting needs both back together with the same nonce and associated data.
 */
#include "platform/system/aes_gcm.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <string>

namespace vel::platform {
namespace {

std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    // Takes two digits at a time, so "cea7" gives CE and A7. An odd last digit is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        std::uint8_t byte = 0;
        std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
        out.push_back(byte);
    }
    return out;
}

// Test case 14 of the published GCM test vectors: zero key, zero nonce, one zero block, no associated data.
TEST(AesGcmCipher, MatchesThePublishedVector) {
    const std::array<std::uint8_t, 32> key{};
    const std::array<std::uint8_t, 12> nonce{};
    const std::vector<std::uint8_t> plaintext(16, 0);
    AesGcmCipher cipher;
    ASSERT_TRUE(cipher.setKey(key));
    std::vector<std::uint8_t> ciphertext;
    std::array<std::uint8_t, 16> tag{};
    ASSERT_TRUE(cipher.encrypt(nonce, {}, plaintext, ciphertext, tag));
    EXPECT_EQ(ciphertext, fromHex("cea7403d4d606b6e074ec5d3baf39d18"));
    EXPECT_EQ(std::vector<std::uint8_t>(tag.begin(), tag.end()), fromHex("d0d1c8a799996bf0265b98b5d48ab919"));

    std::vector<std::uint8_t> decrypted;
    ASSERT_TRUE(cipher.decrypt(nonce, {}, ciphertext, tag, decrypted));
    EXPECT_EQ(decrypted, plaintext);
}

TEST(AesGcmCipher, RefusesWrongAssociatedDataAndAnUnkeyedCipher) {
    std::array<std::uint8_t, 32> key{};
    key[0] = 1;
    const std::array<std::uint8_t, 12> nonce{};
    const std::vector<std::uint8_t> label = {'L', 'A', 'B', 'E', 'L', '0', '0', '1'};
    const std::vector<std::uint8_t> other = {'L', 'A', 'B', 'E', 'L', '0', '0', '2'};
    const std::vector<std::uint8_t> plaintext = {'h', 'i'};
    AesGcmCipher cipher;
    ASSERT_TRUE(cipher.setKey(key));
    std::vector<std::uint8_t> ciphertext;
    std::array<std::uint8_t, 16> tag{};
    ASSERT_TRUE(cipher.encrypt(nonce, label, plaintext, ciphertext, tag));

    // Filled beforehand, so the emptiness check below proves that a refused decrypt clears the
    // output and leaves no old bytes.
    std::vector<std::uint8_t> decrypted = {9, 9};
    EXPECT_FALSE(cipher.decrypt(nonce, other, ciphertext, tag, decrypted));
    EXPECT_TRUE(decrypted.empty());
    EXPECT_TRUE(cipher.decrypt(nonce, label, ciphertext, tag, decrypted));  // usable again after a failure
    EXPECT_EQ(decrypted, plaintext);

    // Ciphertext, tag and label are the ones just accepted, so only the missing key can cause this
    // refusal.
    AesGcmCipher unkeyed;
    EXPECT_FALSE(unkeyed.decrypt(nonce, label, ciphertext, tag, decrypted));
}

}  // namespace
}  // namespace vel::platform
