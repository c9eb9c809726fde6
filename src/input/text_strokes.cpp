/*
 * Turns each code point of a text into one stroke for the injector, with line ends folded
 * together: "a\r\nb\n" gives a, Return, b, Return.
 */
#include "input/text_strokes.h"

#include "foundation/text.h"

namespace vel::input {

bool textStrokes(std::string_view utf8, std::vector<platform::TextStroke>& strokes) {
    using Kind = platform::TextStroke::Kind;
    strokes.clear();
    // Without a zero byte find returns npos, and substr then keeps the whole text.
    utf8 = utf8.substr(0, utf8.find('\0'));
    std::u32string codePoints = utf8ToUtf32(utf8);
    strokes.reserve(codePoints.size());
    for (size_t i = 0; i < codePoints.size(); ++i) {
        char32_t c = codePoints[i];
        if (c == U'\r') {
            if (i + 1 < codePoints.size() && codePoints[i + 1] == U'\n') ++i;
            strokes.push_back({Kind::Return, 0});
        } else if (c == U'\n') {
            strokes.push_back({Kind::Return, 0});
        } else if (c == U'\t') {
            strokes.push_back({Kind::Tab, 0});
        } else {
            strokes.push_back({Kind::Character, c});
        }
    }
    return !strokes.empty();
}

}  // namespace vel::input
