// Both Base64 decoders on arbitrary text. The strict one must accept only canonical text: whatever it
// decodes must encode back to the input without its layout blanks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vel::decodeBase64(text);
    const auto strict = vel::decodeBase64Strict(text);
    if (!strict.empty()) {
        std::string compact;
        for (char c : text) {
            if (c != '\r' && c != '\n' && c != ' ' && c != '\t') compact.push_back(c);
        }
        if (vel::encodeBase64(strict) != compact) std::abort();
    }
    return 0;
}
