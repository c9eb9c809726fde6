#pragma once

#include <string>
#include <vector>

#include "foundation/geometry.h"

namespace vel::ocr {

// One recognised line: its text (UTF-8, never empty), its box in the coordinates of the picture the caller
// passed in, and a confidence from 0 to 1.
struct OcrLine {
    std::string text;
    Rect box;
    float confidence = 0.0f;
};

// The result of every read. A failed read has no lines and an empty text; elapsedMs is 0 when no engine ran.
struct ReadResult {
    std::vector<OcrLine> lines;
    std::string text;
    double elapsedMs = 0.0;
};

}  // namespace vel::ocr
