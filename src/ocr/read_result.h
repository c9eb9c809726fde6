#pragma once

#include <string>
#include <vector>

#include "foundation/geometry.h"

namespace vel::ocr {

// One recognised line: UTF-8 text (never empty), its box in the coordinates of the picture that was passed
// in, and the engine's confidence from 0 to 1.
struct OcrLine {
    std::string text;
    Rect box;
    float confidence = 0.0f;
};

// What every read gives back. A failed read has no lines and an empty text; nothing is thrown.
struct ReadResult {
    std::vector<OcrLine> lines;  // in the engine's order
    std::string text;            // the whole text; the built-in engine and Tesseract join the lines with "\n"
    double elapsedMs = 0.0;      // time the engine spent; 0 when it did not run
};

}  // namespace vel::ocr
