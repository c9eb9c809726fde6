#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/geometry.h"
#include "foundation/image.h"

namespace vel::ocr::test {

// One piece of text drawn at a baseline position.
struct DrawnText {
    int x = 0;
    int baseline = 0;
    std::string text;
};

struct TextScene {
    int width = 300;
    int height = 60;
    std::string font = "DejaVuSans.ttf";  // a file of fonts-dejavu-core
    int pointSize = 20;
    std::uint32_t ink = 0x000000;  // 0xRRGGBB
    std::uint32_t paper = 0xffffff;
    std::vector<DrawnText> texts;
};

// The scene drawn by ImageMagick with a real font; an empty picture when convert fails.
Image renderText(const TextScene& scene);

// Where each text of the scene was drawn: the bounds of its ink, found by drawing it alone.
std::vector<Rect> drawnBounds(const TextScene& scene);

// The bounding rectangle of the pixels inside area that differ clearly from the paper colour (0xRRGGBB).
Rect inkBounds(const Image& picture, std::uint32_t paper, Rect area);

// Lower case without blanks: what the recogniser's reading is compared by, since it may drop or add spaces.
std::string comparable(const std::string& text);

}  // namespace vel::ocr::test
