// The OCR layer: engine choice, availability, region reads, the external provider and the page-mode table.
#include "ocr/ocr.h"

#include <atomic>
#include <chrono>
#include <string_view>

#include "foundation/logger.h"
#include "ocr/engine_start_gate.h"
#include "ocr/ocr_engines.h"
#include "ocr/tesseract_page_mode.h"

namespace vel::ocr {

namespace {

// Atomic, so the default may be changed while other threads read; a read loads it once and stays
// with that engine.
std::atomic<int> defaultEngineNumber{kBuiltinEngine};

// What the engines answer when their module could not be loaded: their own words for a failed start.
constexpr const char* kTesseractStartFailed = "Tesseract failed to start";
constexpr const char* kBuiltinStartFailedPrefix = "OCR failed to start: ";

// Does not wait at the gate; callers that need the outcome of a start wait first. Numbers other
// than the external and Tesseract ones are answered for the built-in engine, as in read.
bool ready(int engine) {
    // Checked before the engines are asked for, so a provider works even when they cannot be
    // loaded.
    if (engine == kExternalEngine) return static_cast<bool>(externalOcrProvider());
    const OcrEngines* engines = ocrEngines();
    if (engines == nullptr) return false;
    return engine == kTesseractEngine ? engines->tesseractReady() : engines->builtinReady();
}

// A negative engine or page mode stands for the current default. Callers pass the gate first, or
// the defaults could still be those from before the start.
ReadResult read(const Image& picture, Point offset, const OcrOptions& options) {
    const int engine = options.engine < 0 ? defaultEngineNumber.load() : options.engine;
    // The provider gets neither offset nor options; its lines carry empty rectangles, so there is
    // no position to shift.
    if (engine == kExternalEngine) return recognizeExternal(picture);
    const OcrEngines* engines = ocrEngines();
    if (engines == nullptr) return {};
    if (engine == kTesseractEngine) {
        const int pageMode = options.pageMode < 0 ? tesseractPageMode() : options.pageMode;
        return engines->recognizeTesseract(picture, offset, pageMode, options.noDictionary, options.whitelist);
    }
    return engines->recognizeBuiltin(picture, offset);
}

}  // namespace

const std::vector<PageModeInfo>& pageModes() {
    // setPageMode accepts just the numbers listed here, so a new row also makes its mode
    // selectable.
    static const std::vector<PageModeInfo> modes{
        {11, "Scattered text (default)",
         "Finds text anywhere in the area, in no particular order. Best when the region covers a dialog or a panel "
         "with labels dotted around it."},
        {6, "One block of text",
         "Treats everything as a single block of evenly spaced lines. Good for a paragraph, a list, or a terminal "
         "pane."},
        {7, "One line of text",
         "Reads the whole area as a single line. Use it when you have cropped tightly to one caption, heading or "
         "status message."},
        {8, "One word",
         "Reads the area as a single word. Best for a lone value \u2014 a count, a price, a short code \u2014 where "
         "line-finding only adds mistakes."},
        {10, "One character", "Reads the area as a single character. For a one-letter or one-digit indicator."},
        {4, "One column",
         "Assumes a single column of text whose sizes vary. Suits a sidebar or a menu, where headings and items are "
         "different sizes."},
        {3, "Work out the layout",
         "Lets Tesseract analyze the page and find columns and blocks itself. The most thorough and the slowest; "
         "try it when the others split or merge the text wrongly."},
        {13, "One line, unprocessed",
         "Reads the area as a single line and skips Tesseract's own clean-up. A last resort for unusual fonts that "
         "the normal line handling mangles."},
    };
    return modes;
}

// Hands out the stored provider itself, so assigning through the reference replaces it. No lock
// guards it: an assignment must not overlap a read.
ExternalOcrProvider& externalOcrProvider() {
    static ExternalOcrProvider provider;
    return provider;
}

bool isAvailable() {
    awaitEngineStart();
    return ready(defaultEngineNumber.load());
}

bool engineAvailable(int engine) { return ready(engine); }

std::string engineError() {
    awaitEngineStart();
    std::string whyNot;
    const OcrEngines* engines = ocrEngines(&whyNot);
    const bool tesseract = defaultEngineNumber.load() == kTesseractEngine;
    // Without the engines there is nobody to ask for an error, so the words are made here. For
    // Tesseract the sentence is fixed and whyNot is dropped; otherwise whyNot follows the prefix,
    // or a general phrase if it is empty.
    if (engines == nullptr) {
        if (tesseract) return kTesseractStartFailed;
        return kBuiltinStartFailedPrefix + (whyNot.empty() ? std::string("the OCR engines could not be loaded") : whyNot);
    }
    return tesseract ? engines->tesseractError() : engines->builtinError();
}

ReadResult recognize(const Image& picture, const OcrOptions& options) {
    awaitEngineStart();
    return read(picture, Point{0, 0}, options);
}

ReadResult recognizeRegion(const Image& picture, const Rect& region, const OcrOptions& options) {
    // A region without area means the whole picture, not an empty result; recognize does its own
    // waiting at the gate.
    if (region.w < 1 || region.h < 1) return recognize(picture, options);
    awaitEngineStart();
    const Image part = picture.crop(region);
    if (part.empty()) return {};
    return read(part, Point{region.x, region.y}, options);
}

ReadResult recognizeExternal(const Image& picture) {
    ReadResult result;
    const ExternalOcrProvider& provider = externalOcrProvider();
    if (!provider) return result;
    const auto start = std::chrono::steady_clock::now();
    std::string text;
    std::string error;
    bool ok = false;
    try {
        // A standard exception counts as a failed read: ok stays false and the exception's message
        // replaces the error text.
        ok = provider(picture, text, error);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!ok) {
        log(LogLevel::Warn, "the external OCR provider failed: " + error);
        // Text the provider wrote before failing is dropped, so callers see an empty reading and
        // the reason goes to the log.
        return result;
    }
    // Splits the text into trimmed lines and skips blank ones: "ab \r\n\ncd" gives "ab" and "cd".
    // The last piece has no line feed after it, and find's npos then takes all that is left and
    // ends the loop.
    std::string_view rest = text;
    while (true) {
        const std::size_t end = rest.find('\n');
        std::string_view piece = rest.substr(0, end);
        while (!piece.empty() && (piece.back() == '\r' || piece.back() == ' ')) piece.remove_suffix(1);
        if (!piece.empty()) result.lines.push_back(OcrLine{std::string(piece), Rect{}, 1.0f});
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // Moved only after the loop, because rest views this string. The full text keeps the blank
    // lines and trailing spaces that the separate lines lose.
    result.text = std::move(text);
    // Counted in nanoseconds to keep fractions of a millisecond: 2,500,000 becomes 2.5. Splitting
    // the lines is included.
    result.elapsedMs =
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) /
        1'000'000.0;
    return result;
}

void setDefaultEngine(int engine) { defaultEngineNumber.store(engine); }

int defaultEngine() { return defaultEngineNumber.load(); }

// A number that is not in the table is ignored without a word and the earlier mode stays: 6 is
// taken, 5 changes nothing. A page mode given in OcrOptions does not pass through this check.
void setPageMode(int psm) {
    for (const PageModeInfo& mode : pageModes()) {
        if (mode.psm == psm) {
            setTesseractPageMode(psm);
            return;
        }
    }
}

}  // namespace vel::ocr
