// Arbitrary text as the macro's crop library: loading must neither crash nor leak, and whatever loads
// must keep the library's promises (names normalised, never empty, unique).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/text.h"
#include "macro/crop_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vel::vision::CropLibrary library;
    std::string error;
    (void)library.load(text, &error);
    for (size_t i = 0; i < library.crops.size(); ++i) {
        const std::string& name = library.crops[i].name;
        if (name.empty() || name != vel::collapseSpaces(name) || library.indexOf(name) != static_cast<int>(i)) {
            std::abort();
        }
    }
    (void)vel::vision::cropNamesEqual(text.substr(0, size / 2), text.substr(size / 2));
    return 0;
}
