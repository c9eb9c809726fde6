/*
 * Opens the sealed macro text in two stages. openMacroContainer checks the magic and the line
 * break after it and trims the payload; unsealMacroPayload decodes the base64 and decrypts it with
 * AES-GCM. The decoded bytes are nonce, ciphertext and tag, in that order. Any failure in the
 * second stage, even a refused key, is reported with the integrity message.
 */
#include "macro/sealed_container.h"

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/base64.h"
#include "macro/seal_key.h"
#include "platform/system/aes_gcm.h"

namespace vel {
namespace {

constexpr const char* kFormMessage = "This program's macro is not in the expected form.";
constexpr const char* kIntegrityMessage =
    "This program's macro failed its integrity check (it is damaged or has been altered).";

constexpr std::size_t kNonceBytes = platform::AesGcmCipher::kNonceBytes;
constexpr std::size_t kTagBytes = platform::AesGcmCipher::kTagBytes;

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

void setError(std::string* error, const char* message) {
    if (error != nullptr) *error = message;
}

}  // namespace

bool unsealMacroPayload(std::string_view payload, std::string& document) {
    const std::vector<std::uint8_t> blob = decodeBase64Strict(payload);
    // Also keeps the ciphertext length below from wrapping around; a blob of exactly nonce plus
    // tag passes with an empty ciphertext.
    if (blob.size() < kNonceBytes + kTagBytes) return false;

    platform::AesGcmCipher cipher;
    if (!keySealCipher(cipher)) return false;

    const std::span<const std::uint8_t> all(blob);
    const auto nonce = all.first<kNonceBytes>();
    const auto tag = all.last<kTagBytes>();
    const auto ciphertext = all.subspan(kNonceBytes, blob.size() - kNonceBytes - kTagBytes);
    std::vector<std::uint8_t> plaintext;
    if (!cipher.decrypt(nonce, sealLabel(), ciphertext, tag, plaintext)) return false;

    document.assign(plaintext.begin(), plaintext.end());
    // Clears the working copy; the text in document remains the caller's to look after.
    platform::wipeMemory(plaintext.data(), plaintext.size());
    return true;
}

bool openMacroContainer(std::string_view text, std::string& document, std::string* error) {
    const std::size_t magicLength = kMacroContainerMagic.size();
    // The size test must come first, as it keeps text[magicLength] in range.
    if (text.size() <= magicLength + 1 || text.substr(0, magicLength) != kMacroContainerMagic ||
        !isLineBreak(text[magicLength])) {
        setError(error, kFormMessage);
        return false;
    }
    // Starts at the break just checked and skips the whole run, so CRLF and blank lines are
    // accepted.
    std::size_t begin = magicLength;
    while (begin < text.size() && isLineBreak(text[begin])) ++begin;
    std::size_t end = text.size();
    while (end > begin && (isLineBreak(text[end - 1]) || text[end - 1] == ' ')) --end;

    if (!unsealMacroPayload(text.substr(begin, end - begin), document)) {
        // Text from an earlier use must not survive a failed unsealing.
        document.clear();
        setError(error, kIntegrityMessage);
        return false;
    }
    return true;
}

}  // namespace vel
