#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/image.h"
#include "foundation/json_value.h"

namespace vel {

// A named screen cut and the desktop rectangle it was cut from; the Player searches near that place
// first.
struct Crop {
    std::string name;  // UTF-8; normalised (white space collapsed) once in a library
    Image image;       // BGRA; empty when the stored picture did not decode
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    // Set when the picture is of a kind this program cannot read at all, its decoders being unavailable: the
    // whole message, naming the picture's kind and the reason, for whatever wanted to search for it.
    std::string unreadable;
};

namespace vision {

// The macro's crops in the order they were added; names unique under cropNamesEqual and never empty.
// Filled once while the document is read, then only read, from several threads at once, without a
// lock: it must not change while a run or the monitors are active.
class CropLibrary {
public:
    std::vector<Crop> crops;

    // Replaces the whole content from the library's JSON text ({"crops": [...]}). Fails only when the
    // text is not JSON or not an object ("invalid crop library: ..." in `error` when given); every
    // faulty crop is dropped silently.
    bool load(std::string_view text, std::string* error);
    // The same for a library already parsed; false when it is not an object.
    bool load(const json::Value& root);

    // Normalises the name; refuses an empty name or one already present (the first crop stays).
    bool add(Crop crop);

    // The crop with this name after its white space is collapsed, compared as cropNamesEqual does.
    int indexOf(std::string_view name) const;
    const Crop* find(std::string_view name) const;  // valid until the library changes
};

// Names compare as UTF-16 code units, each upper-cased on its own (simple case mapping; surrogates stay
// as they are). A name that is not valid UTF-8 compares byte by byte, ignoring the case of ASCII letters
// only.
bool cropNamesEqual(std::string_view a, std::string_view b);

// UTF-16 of well-formed UTF-8; empty for empty text or any ill-formed sequence (overlong forms, encoded
// surrogates, code points above U+10FFFF, cut-off sequences).
std::u16string utf8ToWideStrict(std::string_view text);

// The picture stored as Base64 text (leniently decoded) in any format the image decoder reads; empty
// when the text is empty or does not decode.
Image imageFromBase64(std::string_view text);

}  // namespace vision
}  // namespace vel
