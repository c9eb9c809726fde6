#include "support/rendered_text.h"

#include <cstdio>
#include <span>

#include "foundation/image_codec.h"
#include "support/program_run.h"

namespace vel::test {

Image renderText(const TextPicture& picture) {
    std::vector<std::string> args = {"/usr/bin/convert",
                                     "-size",
                                     std::to_string(picture.width) + "x" + std::to_string(picture.height),
                                     "xc:" + picture.background,
                                     "-font",
                                     picture.font,
                                     "-pointsize",
                                     std::to_string(picture.pointSize),
                                     "-fill",
                                     picture.colour};
    for (const DrawnText& drawn : picture.texts) {
        // The text goes in single quotes of ImageMagick's draw language; the tests' texts hold none.
        args.push_back("-draw");
        args.push_back("text " + std::to_string(drawn.x) + "," + std::to_string(drawn.baseline) + " '" + drawn.text +
                       "'");
    }
    args.push_back("PNG32:-");
    const ProgramOutcome outcome = runProgramForOutput(args);
    if (outcome.exitCode != 0) {
        std::fprintf(stderr, "convert failed with %d\n", outcome.exitCode);
        return {};
    }
    return decodeImage(std::span(reinterpret_cast<const uint8_t*>(outcome.out.data()), outcome.out.size()));
}

}  // namespace vel::test
