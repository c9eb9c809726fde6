#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vel::seal {

// The sealed blob of a document: nonce, AES-256-GCM ciphertext, tag, with the program's build-time key
// and label. The nonce is given so tests can build exact blobs; false when the cipher failed.
bool sealBlob(std::string_view documentText, std::span<const std::uint8_t, 12> nonce, std::vector<std::uint8_t>& blob);

// The container text of a blob: the magic line, then the blob's Base64 form, each ending in CR LF.
std::string containerText(std::span<const std::uint8_t> blob);

// Seals a document under a fresh random nonce into its container text. False, with the reason in
// error, when no random nonce or no cipher was available.
bool sealDocument(std::string_view documentText, std::string& container, std::string& error);

}  // namespace vel::seal
