#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/geometry.h"
#include "foundation/image.h"
#include "ocr/read_result.h"
#include "ocr/tesseract_page_mode.h"

namespace tesseract {
class TessBaseAPI;
}

namespace vel::ocr {

// Tesseract's state: one per process, started on first use and never freed.
struct TesseractOcr {
    // The word lists (load_system_dawg, load_freq_dawg) are read only when Tesseract starts, so reads without
    // them need an API object of their own, started with them off on the first such read.
    std::unique_ptr<tesseract::TessBaseAPI> api;
    std::unique_ptr<tesseract::TessBaseAPI> apiWithoutWordLists;
    std::once_flag withoutWordListsStarted;
    // An API object reads one picture at a time.
    std::mutex apiMutex;
    std::mutex withoutWordListsMutex;
    bool ready = false;
    std::string error;              // why the start failed; empty when it succeeded
    std::string source;             // where the language data came from
    std::vector<std::uint8_t> data; // the language data, kept for the life of the state

    TesseractOcr();
    ~TesseractOcr();
};

inline constexpr std::uint64_t kMostLanguageFileBytes = 268'435'456;
inline constexpr const char* kEmbeddedSource = "embedded in this executable";

TesseractOcr& tesseractOcr();
bool tesseractReady();
std::string tesseractError();

// One read; `offset` is added to every line box. A negative `pageMode` means the default page mode.
ReadResult recognizeTesseract(const Image& picture, Point offset, int pageMode, bool noDictionary,
                              const std::string& whitelist);

// The language file beside the program (tessdata/eng.traineddata), or an empty path.
std::string tessdataPath();
void startTesseract();

// How many times a picture of width x height is enlarged before it is read: 3, 2, or 1 where the enlarged
// picture would pass 40,000,000 pixels.
int enlargementFactor(std::int64_t width, std::int64_t height);
// Tesseract's line box in the enlarged picture, brought back to the picture's own pixels and moved by `offset`.
Rect lineBoxFromTesseract(int left, int top, int right, int bottom, int factor, Point offset);
// A line's text without white space at either end.
std::string_view trimLineText(std::string_view text);
// The picture enlarged `factor` times with bilinear filtering; alpha is 255.
Image upscaleBilinear(const Image& picture, int factor);
// A pixel word as Leptonica keeps it (red in the top byte, alpha at the bottom) from one of ours (blue at the
// bottom).
constexpr std::uint32_t leptonicaWord(std::uint32_t bgra) { return (bgra << 8) | 0xFFu; }

}  // namespace vel::ocr
