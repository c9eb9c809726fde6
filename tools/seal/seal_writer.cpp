/*
 * Turns a document's text into the container stored in a player: sealDocument draws a nonce,
 * sealBlob encrypts under it, and containerText wraps the result as text. Failures come back as
 * false, and sealDocument assigns the container only once every step has succeeded.
 */
#include "seal_writer.h"

#include <array>

#include "foundation/base64.h"
#include "macro/seal_key.h"
#include "macro/sealed_container.h"
#include "platform/system/aes_gcm.h"

namespace vel::seal {

bool sealBlob(std::string_view documentText, std::span<const std::uint8_t, 12> nonce, std::vector<std::uint8_t>& blob) {
    platform::AesGcmCipher cipher;
    if (!keySealCipher(cipher)) return false;
    const std::span<const std::uint8_t> plaintext(reinterpret_cast<const std::uint8_t*>(documentText.data()),
                                                  documentText.size());
    std::vector<std::uint8_t> ciphertext;
    std::array<std::uint8_t, platform::AesGcmCipher::kTagBytes> tag{};
    // The label goes into the encryption but not into the blob, so whoever opens the blob must
    // supply the same one.
    if (!cipher.encrypt(nonce, sealLabel(), plaintext, ciphertext, tag)) return false;
    // GCM ciphertext is as long as its plaintext, so a 100-byte document gives 12 + 100 +
    // kTagBytes bytes, and a reader can find the parts without stored lengths.
    blob.assign(nonce.begin(), nonce.end());
    blob.insert(blob.end(), ciphertext.begin(), ciphertext.end());
    blob.insert(blob.end(), tag.begin(), tag.end());
    return true;
}

std::string containerText(std::span<const std::uint8_t> blob) {
    std::string text(kMacroContainerMagic);
    text += "\r\n";
    text += encodeBase64(blob);
    text += "\r\n";
    return text;
}

bool sealDocument(std::string_view documentText, std::string& container, std::string& error) {
    // A nonce must never repeat under one key; 96 random bits make a repeat across exports negligible.
    std::array<std::uint8_t, platform::AesGcmCipher::kNonceBytes> nonce{};
    if (!platform::randomBytes(nonce)) {
        error = "no random nonce: the system's random source is not available";
        return false;
    }
    std::vector<std::uint8_t> blob;
    if (!sealBlob(documentText, nonce, blob)) {
        error = "the AES-256-GCM cipher refused to seal the document";
        return false;
    }
    container = containerText(blob);
    return true;
}

}  // namespace vel::seal
