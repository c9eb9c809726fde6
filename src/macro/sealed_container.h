#pragma once

#include <string>
#include <string_view>

namespace vel {

// The magic line that starts every sealed macro container.
inline constexpr std::string_view kMacroContainerMagic = "VELXPORT1";

// Opens the sealed macro container of this program: the magic line, then the Base64 form of nonce (12
// bytes), AES-256-GCM ciphertext and tag (16 bytes). On success document holds the decrypted JSON text
// (possibly empty). On failure error, when given, holds why: a text not in the container's form leaves
// document untouched; any failure past the form check (not Base64, too short, damaged or altered)
// empties it, and the message never tells which check failed.
// Keeps no state; any thread may call it.
bool openMacroContainer(std::string_view text, std::string& document, std::string* error);

// The second half of the above: strict Base64 decoding, the layout check and authenticated decryption
// of the payload, with no message of its own. On false, document is unspecified.
bool unsealMacroPayload(std::string_view payload, std::string& document);

}  // namespace vel
