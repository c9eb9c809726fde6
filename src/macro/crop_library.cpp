/*
 * Loads named picture crops from JSON and finds them by name. Both load functions replace the
 * current list, and each entry goes through cropFromJson and then add, which refuses empty and
 * duplicate names. Names are stored with their spaces collapsed, and indexOf collapses the wanted
 * name the same way before cropNamesEqual compares them without regard to case. find and add both
 * rest on indexOf, so they agree on which names are the same.
 */
#include "macro/crop_library.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <climits>

#include "foundation/base64.h"
#include "foundation/image_codec.h"
#include "foundation/json_parser.h"
#include "foundation/text.h"

namespace vel::vision {
namespace {

constexpr char kLoadErrorPrefix[] = "invalid crop library: ";

bool isSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The comparison works on single code units, as the ordinal comparison of the original platform does:
// one unit maps to one unit, and the halves of a surrogate pair are left alone.
char16_t upperUnit(char16_t unit) {
    if (unit < 0x80) {
        return static_cast<char16_t>(toUpperAscii(static_cast<char>(unit)));
    }
    if (isSurrogate(unit)) {
        return unit;
    }
    // A result that does not fit one unit, or would be a surrogate, is dropped in favour of the
    // unit itself, so the cast cannot cut a code point short.
    const UChar32 upper = u_toupper(unit);
    return upper >= 0 && upper <= 0xFFFF && !isSurrogate(static_cast<char16_t>(upper)) ? static_cast<char16_t>(upper)
                                                                                       : unit;
}

bool equalIgnoringCase(const std::u16string& a, const std::u16string& b) {
    // Lengths can be compared first because upperUnit maps one unit to one unit. U+00E9 therefore
    // equals U+00C9, while U+00DF never equals "SS".
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && upperUnit(a[i]) != upperUnit(b[i])) {
            return false;
        }
    }
    return true;
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (toLowerAscii(a[i]) != toLowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

Crop cropFromJson(const json::Value& element) {
    Crop crop;
    const json::Value& name = element.get("name");
    crop.name = name.isString() ? name.asString() : std::string();
    crop.x = element.get("x").getInt(0);
    crop.y = element.get("y").getInt(0);
    crop.w = element.get("w").getInt(0);
    crop.h = element.get("h").getInt(0);
    const json::Value& png = element.get("png");
    if (png.isString() && !png.asString().empty()) {
        const std::vector<uint8_t> bytes = decodeBase64(png.asString());
        crop.image = decodeImage(bytes);
        // A picture that cannot be decoded does not cost the crop its place: it is returned with
        // an empty image, and with a reason in unreadable when a missing decoder is the cause.
        if (crop.image.empty()) {
            if (const std::optional<MissingDecoder> missing = missingDecoder(bytes))
                crop.unreadable = "the " + missing->kind + " picture \"" + collapseSpaces(crop.name) +
                                  "\" cannot be read: " + missing->reason;
        }
    }
    return crop;
}

}  // namespace

std::u16string utf8ToWideStrict(std::string_view text) {
    // ICU takes lengths as int32_t, so a longer text is refused before the cast.
    if (text.empty() || text.size() > static_cast<size_t>(INT32_MAX)) {
        return {};
    }
    const auto length = static_cast<int32_t>(text.size());
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    // This first call only measures. With no room to write, ICU reports a buffer overflow along
    // with the needed length, so that one error is expected; malformed UTF-8 gives a different one
    // and ends here.
    u_strFromUTF8(nullptr, 0, &needed, text.data(), length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return {};
    }
    std::u16string out(static_cast<size_t>(needed), u'\0');
    // ICU functions do nothing when handed a failed status, so the overflow must be cleared before
    // the second call.
    status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), needed, nullptr, text.data(), length, &status);
    if (U_FAILURE(status)) {
        return {};
    }
    return out;
}

bool cropNamesEqual(std::string_view a, std::string_view b) {
    const std::u16string wideA = utf8ToWideStrict(a);
    const std::u16string wideB = utf8ToWideStrict(b);
    // An empty conversion means either an empty name or malformed UTF-8; only the second makes the
    // name unusable. If either name is unusable, both are compared as bytes, ignoring the case of
    // ASCII letters only.
    const bool aUsable = a.empty() || !wideA.empty();
    const bool bUsable = b.empty() || !wideB.empty();
    if (aUsable && bUsable) {
        return equalIgnoringCase(wideA, wideB);
    }
    return equalIgnoringAsciiCase(a, b);
}

Image imageFromBase64(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    return decodeImage(decodeBase64(text));
}

bool CropLibrary::load(std::string_view text, std::string* error) {
    json::Value root;
    json::ParseError parseError;
    if (!json::parse(text, root, &parseError) || !root.isObject()) {
        // A failed load also empties the library, so crops from an earlier load do not linger.
        crops.clear();
        if (error != nullptr) {
            *error = kLoadErrorPrefix;
            *error += parseError.message.empty() ? "document is not an object" : parseError.message;
        }
        return false;
    }
    return load(root);
}

bool CropLibrary::load(const json::Value& root) {
    crops.clear();
    if (!root.isObject()) {
        return false;
    }
    const json::Value& list = root.get("crops");
    if (!list.isArray()) {
        // An object without a "crops" array counts as a valid, empty library.
        return true;
    }
    for (const json::Value& element : list.items()) {
        if (element.isObject()) {
            // The result of add is ignored on purpose of the loop going on: with "OK" and then
            // "ok" in the list the first is kept, the second is skipped and the load still
            // succeeds.
            add(cropFromJson(element));
        }
    }
    return true;
}

bool CropLibrary::add(Crop crop) {
    // Collapsed before the checks, so a name of nothing but spaces is not stored and indexOf can
    // compare stored names as they are.
    crop.name = collapseSpaces(crop.name);
    if (crop.name.empty() || indexOf(crop.name) != -1) {
        return false;
    }
    crops.push_back(std::move(crop));
    return true;
}

int CropLibrary::indexOf(std::string_view name) const {
    const std::string wanted = collapseSpaces(name);
    for (size_t i = 0; i < crops.size(); ++i) {
        if (cropNamesEqual(crops[i].name, wanted)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const Crop* CropLibrary::find(std::string_view name) const {
    const int index = indexOf(name);
    // The pointer leads into crops, so it must not be kept across a load or an add.
    return index < 0 ? nullptr : &crops[static_cast<size_t>(index)];
}

}  // namespace vel::vision
