/*
 * Runs AES-256-GCM through one reusable OpenSSL context, which setKey loads with the cipher, the
 * nonce length and the key schedule. encrypt and decrypt then restart that context with a new
 * nonce and a direction, so both refuse to run until setKey has succeeded. Each feeds the
 * associated data first, then the text, then finishes. The tag is handed over before finishing
 * when decrypting, and read after finishing when encrypting.
 */
#include "platform/system/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

namespace vel::platform {

struct AesGcmCipher::Context {
    EVP_CIPHER_CTX* ctx = nullptr;
};

namespace {

// EVP takes lengths as int; refuse anything that would not fit rather than truncate.
bool fitsInt(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

// A failed context allocation leaves ctx null; setKey reports it, and the other operations then
// stop at keyed_.
AesGcmCipher::AesGcmCipher() : context_(new Context) { context_->ctx = EVP_CIPHER_CTX_new(); }

AesGcmCipher::~AesGcmCipher() {
    // EVP_CIPHER_CTX_free clears the key schedule before releasing it.
    EVP_CIPHER_CTX_free(context_->ctx);
    delete context_;
}

bool AesGcmCipher::setKey(std::span<const std::uint8_t, kKeyBytes> key) {
    // Dropped first, so a change of key that fails halfway leaves the object refusing work rather
    // than running on a partly set context.
    keyed_ = false;
    EVP_CIPHER_CTX* ctx = context_->ctx;
    if (ctx == nullptr) return false;
    // The direction is chosen again for every operation; the key schedule of AES-GCM serves both.
    if (EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, 0) != 1) return false;
    // The nonce length can be set only once the cipher is chosen; the key follows in its own call,
    // whose null cipher keeps both.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1) return false;
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nullptr, 0) != 1) return false;
    keyed_ = true;
    return true;
}

bool AesGcmCipher::decrypt(std::span<const std::uint8_t, kNonceBytes> nonce,
                           std::span<const std::uint8_t> associatedData, std::span<const std::uint8_t> ciphertext,
                           std::span<const std::uint8_t, kTagBytes> tag, std::vector<std::uint8_t>& plaintext) {
    plaintext.clear();
    EVP_CIPHER_CTX* ctx = context_->ctx;
    if (!keyed_ || !fitsInt(associatedData.size()) || !fitsInt(ciphertext.size())) return false;
    // Null cipher and key keep what setKey loaded; the nonce and the final 0 (decrypt) start a new
    // message.
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), 0) != 1) return false;

    int written = 0;
    // A null output pointer marks the input as associated data, which is authenticated but
    // produces no output.
    if (!associatedData.empty() && EVP_DecryptUpdate(ctx, nullptr, &written, associatedData.data(),
                                                     static_cast<int>(associatedData.size())) != 1) {
        return false;
    }
    // Decrypting into a local buffer keeps the caller's vector empty until the tag has matched.
    std::vector<std::uint8_t> buffer(ciphertext.size(), 0);
    int total = 0;
    if (!ciphertext.empty()) {
        if (EVP_DecryptUpdate(ctx, buffer.data(), &written, ciphertext.data(), static_cast<int>(ciphertext.size())) !=
            1) {
            wipeMemory(buffer.data(), buffer.size());
            return false;
        }
        total = written;
    }
    // The tag call takes a non-const pointer but only reads it.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                            const_cast<std::uint8_t*>(tag.data())) != 1) {
        wipeMemory(buffer.data(), buffer.size());
        return false;
    }
    // Final is where GCM compares the tag; before it the buffer holds unauthenticated bytes.
    int finalWritten = 0;
    // GCM pads nothing, so Final adds no bytes: 20 bytes of ciphertext give 20 from Update, 0
    // here, and a total of 20.
    const bool authentic = EVP_DecryptFinal_ex(ctx, buffer.data() + total, &finalWritten) == 1;
    total += finalWritten;
    if (!authentic || static_cast<std::size_t>(total) != ciphertext.size()) {
        wipeMemory(buffer.data(), buffer.size());
        return false;
    }
    plaintext = std::move(buffer);
    return true;
}

bool AesGcmCipher::encrypt(std::span<const std::uint8_t, kNonceBytes> nonce,
                           std::span<const std::uint8_t> associatedData, std::span<const std::uint8_t> plaintext,
                           std::vector<std::uint8_t>& ciphertext, std::span<std::uint8_t, kTagBytes> tag) {
    ciphertext.clear();
    EVP_CIPHER_CTX* ctx = context_->ctx;
    if (!keyed_ || !fitsInt(associatedData.size()) || !fitsInt(plaintext.size())) return false;
    // The caller must never repeat a nonce under one key, since GCM then loses both secrecy and
    // authenticity.
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), 1) != 1) return false;

    int written = 0;
    if (!associatedData.empty() && EVP_EncryptUpdate(ctx, nullptr, &written, associatedData.data(),
                                                     static_cast<int>(associatedData.size())) != 1) {
        return false;
    }
    ciphertext.assign(plaintext.size(), 0);
    int total = 0;
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(ctx, ciphertext.data(), &written, plaintext.data(), static_cast<int>(plaintext.size())) !=
            1) {
            return false;
        }
        total = written;
    }
    int finalWritten = 0;
    if (EVP_EncryptFinal_ex(ctx, ciphertext.data() + total, &finalWritten) != 1) return false;
    total += finalWritten;
    if (static_cast<std::size_t>(total) != plaintext.size()) return false;
    // The tag covers the whole message, so it can be read only after Final.
    return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1;
}

void wipeMemory(void* data, std::size_t size) {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

bool randomBytes(std::span<std::uint8_t> out) {
    if (!fitsInt(out.size())) return false;
    // An empty request succeeds without asking the generator.
    return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

}  // namespace vel::platform
