#pragma once

#include <cstdint>
#include <span>

namespace vel {

namespace platform {
class AesGcmCipher;
}

// The 8-byte associated-data label of the sealed container, a build setting (VEL_SEAL_LABEL).
std::span<const std::uint8_t, 8> sealLabel();

// Keys the cipher with the container's build-time key (VEL_SEAL_KEY_HEX). The key is put together from
// its stored shares in a local buffer that is wiped before this returns, whatever the outcome, so it
// never exists whole in the program file nor outlives the call in memory. False when the cipher
// refused the key.
bool keySealCipher(platform::AesGcmCipher& cipher);

}  // namespace vel
