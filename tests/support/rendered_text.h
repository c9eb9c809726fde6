#pragma once

// Pictures of text drawn with a real font by ImageMagick's convert, for the tests and benchmarks that read
// text back.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/geometry.h"
#include "foundation/image.h"

namespace vel::test {

// One piece of text drawn at a baseline position.
struct DrawnText {
    int x = 0;         // left end of the text's baseline
    int baseline = 0;  // y of the baseline
    std::string text;
};

struct TextPicture {
    int width = 300;
    int height = 60;
    std::string font = "DejaVuSans.ttf";  // a file of fonts-dejavu-core
    int pointSize = 20;
    std::uint32_t ink = 0x000000;  // 0xRRGGBB
    std::uint32_t paper = 0xffffff;
    std::vector<DrawnText> texts;
};

// The picture, or an empty image when convert failed (the reason goes to standard error).
Image renderText(const TextPicture& picture);

// Where each text of the picture was drawn: the bounds of its ink, found by drawing it alone.
std::vector<Rect> drawnBounds(const TextPicture& picture);

// The bounding rectangle of the pixels inside area that differ clearly from the paper colour (0xRRGGBB).
Rect inkBounds(const Image& picture, std::uint32_t paper, Rect area);

}  // namespace vel::test
