#include "macro/seal_key.h"

#include <array>

#include "platform/system/aes_gcm.h"
#include "seal_material.h"

namespace vel {
namespace {

// Wipes the buffer when the scope ends, on every return path.
class WipeOnExit {
public:
    explicit WipeOnExit(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
    ~WipeOnExit() { platform::wipeMemory(bytes_.data(), bytes_.size()); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::span<std::uint8_t> bytes_;
};

}  // namespace

std::span<const std::uint8_t, 8> sealLabel() { return std::span<const std::uint8_t, 8>(seal_material::kLabel); }

bool keySealCipher(platform::AesGcmCipher& cipher) {
    std::array<std::uint8_t, 32> key{};
    WipeOnExit wipe(key);
    // Reading the shares through volatile pointers keeps the compiler from folding them into the whole
    // key at build time, which would put it back into the program file as one constant.
    const volatile std::uint8_t* mask = seal_material::kMask;
    const volatile std::uint8_t* share = seal_material::kShare;
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(mask[i] ^ share[i]);
    }
    return cipher.setKey(key);
}

}  // namespace vel
