#pragma once

// Pictures of text drawn with a real font by ImageMagick's convert, for the tests and benchmarks that read
// text back.

#include <string>
#include <vector>

#include "foundation/image.h"

namespace vel::test {

struct DrawnText {
    int x = 0;         // left end of the text's baseline
    int baseline = 0;  // y of the baseline
    std::string text;
};

struct TextPicture {
    int width = 0;
    int height = 0;
    std::string background = "white";  // ImageMagick colour names or #RRGGBB
    std::string colour = "black";
    std::string font = "DejaVu-Sans";
    int pointSize = 24;
    std::vector<DrawnText> texts;
};

// The picture, or an empty image when convert failed (the reason goes to standard error).
Image renderText(const TextPicture& picture);

}  // namespace vel::test
