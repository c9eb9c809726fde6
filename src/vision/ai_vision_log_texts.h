#pragma once

// The AI-vision gateway's fixed log prefixes, kept scrambled in the program file.

#include "foundation/scrambled_text.h"

namespace vel::vision {

inline constexpr ScrambledText kPictureScaledPrefix{"AI vision: picture scaled from "};
// Opens both the line of a picture sent as JPEG and that of a picture scaled down to fit.
inline constexpr ScrambledText kPictureOfPrefix{"AI vision: picture of "};
inline constexpr ScrambledText kTryFailedPrefix{"AI vision: try "};
// Every scrambled text above: the test that no plain copy is left in the program file reads this list.
inline constexpr ScrambledView kScrambledAiVisionTexts[] = {
    kPictureScaledPrefix.view(),
    kPictureOfPrefix.view(),
    kTryFailedPrefix.view(),
};

}  // namespace vel::vision
