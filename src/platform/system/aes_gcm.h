#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vel::platform {

// AES-256 in Galois/Counter Mode with a 96-bit nonce and a 128-bit tag, over OpenSSL's EVP interface.
// The key goes in first and on its own, so the caller can wipe its copy of the key bytes as soon as
// setKey returns; the cipher keeps only OpenSSL's key schedule, which it wipes when destroyed.
// One object serves one thread at a time.
class AesGcmCipher {
public:
    static constexpr std::size_t kKeyBytes = 32;
    static constexpr std::size_t kNonceBytes = 12;
    static constexpr std::size_t kTagBytes = 16;

    AesGcmCipher();
    ~AesGcmCipher();
    AesGcmCipher(const AesGcmCipher&) = delete;
    AesGcmCipher& operator=(const AesGcmCipher&) = delete;

    // False when OpenSSL refused to set up the cipher or the key; nothing else works then.
    bool setKey(std::span<const std::uint8_t, kKeyBytes> key);

    // Authenticated decryption. True only when the tag checks out for the associated data, the nonce and
    // the ciphertext; plaintext then has the ciphertext's length. On false, plaintext is empty.
    bool decrypt(std::span<const std::uint8_t, kNonceBytes> nonce, std::span<const std::uint8_t> associatedData,
                 std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t, kTagBytes> tag,
                 std::vector<std::uint8_t>& plaintext);

    // Encryption; ciphertext has the plaintext's length. On false, both outputs are unspecified.
    bool encrypt(std::span<const std::uint8_t, kNonceBytes> nonce, std::span<const std::uint8_t> associatedData,
                 std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& ciphertext,
                 std::span<std::uint8_t, kTagBytes> tag);

private:
    struct Context;
    Context* context_ = nullptr;
    bool keyed_ = false;
};

// Overwrites memory with zeros in a way the compiler may not drop as a dead store.
void wipeMemory(void* data, std::size_t size);

// Bytes from the system's cryptographic random source; false when it is not available.
bool randomBytes(std::span<std::uint8_t> out);

}  // namespace vel::platform
