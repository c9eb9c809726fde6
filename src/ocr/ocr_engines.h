#pragma once

#include <string>

#include "foundation/geometry.h"
#include "foundation/image.h"
#include "ocr/read_result.h"

namespace vel::ocr {

// The engines themselves (Tesseract and the built-in networks). They pull in libraries that cost a start
// more than all the rest of the player, and most macros never read text, so the player carries them in a
// module that it loads on the first need; tests, tools and benchmarks link them in directly. One table of
// plain functions crosses the module boundary.
struct OcrEngines {
    bool (*tesseractReady)();
    std::string (*tesseractError)();
    // `pageMode` is never negative here: the caller has put the default page mode in its place.
    ReadResult (*recognizeTesseract)(const Image& picture, Point offset, int pageMode, bool noDictionary,
                                     const std::string& whitelist);
    bool (*builtinReady)();
    std::string (*builtinError)();
    ReadResult (*recognizeBuiltin)(const Image& picture, Point offset);
};

// The engines as built into this binary.
const OcrEngines& linkedOcrEngines();

// The engines this program reads with, or null when they cannot be had, with the reason in `whyNot` when
// given. Defined by whichever provider the program links: the directly linked one, or the player's module
// loader. Safe to call from any thread; the first call may take a while.
const OcrEngines* ocrEngines(std::string* whyNot = nullptr);

}  // namespace vel::ocr
