#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/geometry.h"
#include "foundation/image.h"
#include "ocr/read_result.h"

namespace vel::ocr {

// The one door through which the program reads text from a picture. Engine numbers are plain ints:
// 0 the built-in networks, 1 Tesseract, 2 the external provider; every other number means the built-in
// engine, and -1 in the options means the default engine.
inline constexpr int kBuiltinEngine = 0;
inline constexpr int kTesseractEngine = 1;
inline constexpr int kExternalEngine = 2;

struct OcrOptions {
    int engine = -1;            // -1: the default engine
    int pageMode = -1;          // Tesseract page-segmentation mode; negative: the default page mode
    bool noDictionary = false;  // Tesseract reads without its word lists
    std::string whitelist;      // the only characters Tesseract may return; empty allows all
};

struct PageModeInfo {
    int psm;
    const char* name;
    const char* help;
};

// The eight page modes a text step may choose from, in the order they are offered.
const std::vector<PageModeInfo>& pageModes();

// The external provider: the picture in, the text and an error text out, true for success. Nothing in
// this program installs one.
using ExternalOcrProvider = std::function<bool(const Image& picture, std::string& text, std::string& error)>;
ExternalOcrProvider& externalOcrProvider();

// Whether the default engine, or the given one, can run; the first question about an engine starts it.
bool isAvailable();
bool engineAvailable(int engine);
// Why the default engine could not start; empty when it started.
std::string engineError();

// One read of the whole picture, or of a region of it with the boxes in the picture's coordinates. Never
// throws: an engine that cannot run gives the empty result.
ReadResult recognize(const Image& picture, const OcrOptions& options);
ReadResult recognizeRegion(const Image& picture, const Rect& region, const OcrOptions& options);
ReadResult recognizeExternal(const Image& picture);

// Stored without a check; reads that start afterwards use it.
void setDefaultEngine(int engine);
int defaultEngine();
// Takes only the page modes of the table; every other value is ignored.
void setPageMode(int psm);

}  // namespace vel::ocr
