#pragma once

// Scripted OCR engines for the layer and the read-text step. A test program that compiles
// fake_ocr_engines.cpp reads through these in place of Tesseract and the built-in engine.

#include <string>
#include <vector>

#include "foundation/geometry.h"
#include "ocr/read_result.h"

namespace vel::test {

struct FakeOcrEngines {
    struct Call {
        std::string engine;  // "tesseract" or "builtin"
        Rect picture;        // {0, 0, width, height} of the picture read
        Point offset;
        int pageMode = -1;
        bool noDictionary = false;
        std::string whitelist;
    };

    bool loaded = true;  // false: as if the module could not be loaded
    std::string whyNotLoaded = "dlopen: no such module";
    bool tesseractReady = true;
    std::string tesseractError;
    bool builtinReady = true;
    std::string builtinError;
    ocr::ReadResult answer;  // what every read returns
    std::vector<Call> calls;
};

// The one set of fakes of the process, put back to the defaults above.
FakeOcrEngines& resetFakeOcrEngines();
FakeOcrEngines& fakeOcrEngines();

// A result of lines at {0, 0, 0, 0}, joined with line feeds.
ocr::ReadResult linesResult(const std::vector<std::string>& lines);

}  // namespace vel::test
