// Arbitrary bytes as the sealed container of a program: the opener must never crash or leak, and a
// failure must leave exactly one of its two messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "macro/sealed_container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string document = "untouched";
    std::string error;
    if (!vel::openMacroContainer(text, document, &error)) {
        const bool form = error == "This program's macro is not in the expected form.";
        const bool integrity =
            error == "This program's macro failed its integrity check (it is damaged or has been altered).";
        if (!(form && document == "untouched") && !(integrity && document.empty())) std::abort();
    }
    return 0;
}
