// Feeds arbitrary bytes to the macro document reader and to the script reader (with a crop list).
// Neither may crash, leak or read out of bounds, and a refusal must always come with a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "macro/crop_library.h"
#include "macro/macro_document.h"
#include "macro/script_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vel::MacroDocument document;
    std::string error;
    if (!vel::readMacroDocument(document, text, &error) && error.empty()) {
        std::abort();
    }
    if (document.speed <= 0) {
        std::abort();
    }

    vel::Recording recording;
    std::vector<vel::Crop> crops;
    error.clear();
    if (!vel::readScript(recording, text, &crops, &error) && error.empty()) {
        std::abort();
    }
    return 0;
}
