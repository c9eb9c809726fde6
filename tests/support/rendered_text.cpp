/*
 * Turns a TextPicture into a convert command line, runs it and decodes the PNG from its standard
 * output. To locate texts, it renders the picture again for each one alone, then scans the pixels
 * for those far from the paper colour. Measuring from real renders means the bounds follow the
 * glyphs the font draws.
 */
#include "support/rendered_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "foundation/image_codec.h"
#include "support/program_run.h"

namespace vel::test {

namespace {

std::string colour(std::uint32_t rgb) {
    // Eight bytes hold the #, six digits and the terminator; the mask keeps it to six, so
    // 0xff00ff80 gives #00ff80.
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", rgb & 0xffffffu);
    return text;
}

}  // namespace

Image renderText(const TextPicture& picture) {
    std::vector<std::string> args{"/usr/bin/convert",
                                  "-size",
                                  std::to_string(picture.width) + "x" + std::to_string(picture.height),
                                  "xc:" + colour(picture.paper),
                                  "-font",
                                  "/usr/share/fonts/truetype/dejavu/" + picture.font,
                                  "-pointsize",
                                  std::to_string(picture.pointSize),
                                  "-fill",
                                  colour(picture.ink)};
    // -annotate takes the text as its own argument, so no text needs quoting in ImageMagick's draw language.
    for (const DrawnText& text : picture.texts) {
        args.push_back("-annotate");
        args.push_back("+" + std::to_string(text.x) + "+" + std::to_string(text.baseline));
        args.push_back(text.text);
    }
    // The dash sends the PNG to standard output, which outcome.out captures.
    args.push_back("png24:-");
    const ProgramOutcome outcome = runProgramForOutput(args);
    if (outcome.exitCode != 0) {
        std::fprintf(stderr, "convert failed with %d\n", outcome.exitCode);
        return Image{};
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(outcome.out.data());
    return decodeImage(std::span<const std::uint8_t>(bytes, outcome.out.size()));
}

std::vector<Rect> drawnBounds(const TextPicture& picture) {
    std::vector<Rect> bounds;
    for (const DrawnText& text : picture.texts) {
        // The copy keeps size, font and colours, so the text lands where it does in the full
        // picture. A text without ink still adds an empty Rect, keeping bounds[i] matched to
        // texts[i].
        TextPicture alone = picture;
        alone.texts = {text};
        bounds.push_back(inkBounds(renderText(alone), picture.paper, Rect{0, 0, picture.width, picture.height}));
    }
    return bounds;
}

Rect inkBounds(const Image& picture, std::uint32_t paper, Rect area) {
    // Starts inverted, so the first ink pixel sets all four edges and right < left afterwards
    // means none was found.
    int left = area.x + area.w, right = area.x - 1, top = area.y + area.h, bottom = area.y - 1;
    for (int y = std::max(0, area.y); y < std::min(picture.height, area.y + area.h); ++y) {
        for (int x = std::max(0, area.x); x < std::min(picture.width, area.x + area.w); ++x) {
            const std::uint32_t pixel = picture.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                                                       static_cast<std::size_t>(x)];
            // The largest channel difference decides: on white paper 0xa0ffff differs by 95 and is
            // skipped, 0x9fffff by 96 and counts.
            int difference = 0;
            for (int shift = 0; shift < 24; shift += 8)
                difference = std::max(difference, std::abs(static_cast<int>((pixel >> shift) & 0xff) -
                                                           static_cast<int>((paper >> shift) & 0xff)));
            if (difference < 96) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < left) return Rect{};
    // Both edges are inclusive: left 3 and right 7 give width 5.
    return Rect{left, top, right - left + 1, bottom - top + 1};
}

}  // namespace vel::test
