// Engine 1: Tesseract, started once from the English language data beside the program or embedded in it.
#include "ocr/tesseract_ocr.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/publictypes.h>
#include <tesseract/resultiterator.h>

#include "foundation/logger.h"
#include "ocr/heap_release.h"
#include "platform/files/owned_file.h"
#include "platform/files/program_resources.h"

namespace vel::ocr {

namespace {

// The limit applies to the picture after enlargement, not before.
constexpr std::int64_t kMostEnlargedPixels = 40'000'000;
constexpr const char* kDataMissing = "Tesseract language data is missing from this executable";
constexpr const char* kStartFailed = "Tesseract failed to start";

// Starts one API object from the language data, with the given variables set at start (the only time some
// of them are read). Tesseract's debug output goes to the null device.
std::unique_ptr<tesseract::TessBaseAPI> startApi(const std::vector<std::uint8_t>& data,
                                                 std::vector<std::string> names, std::vector<std::string> values) {
    // Set at start too, so the start's own messages go there as well.
    names.emplace_back("debug_file");
    values.emplace_back("/dev/null");
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // Names and values are paired by index. A result other than 0 means failure, and the
    // half-started object is then destroyed by its unique_ptr.
    if (api->Init(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()), "eng",
                  tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false, nullptr) != 0)
        return nullptr;
    api->SetVariable("debug_file", "/dev/null");
    return api;
}

// The API object for a read, with the lock that keeps its reads apart.
struct ChosenApi {
    // Both pointers borrow from the TesseractOcr object, which is never freed.
    tesseract::TessBaseAPI* api;
    std::mutex* mutex;
};

// Picks the API object with or without word lists. The second one starts on the first read that
// needs it, from the language data still held in ocr.data. Each object has its own lock, so a read
// with word lists and one without can run side by side. The main API must have started before this
// is called.
ChosenApi apiFor(TesseractOcr& ocr, bool withoutWordLists) {
    if (withoutWordLists) {
        std::call_once(ocr.withoutWordListsStarted, [&ocr] {
            ocr.apiWithoutWordLists =
                startApi(ocr.data, {"load_system_dawg", "load_freq_dawg"}, {"0", "0"});
            if (!ocr.apiWithoutWordLists)
                log(LogLevel::Warn, "Tesseract without word lists failed to start; reading with them");
        });
        // When the second start failed, these reads fall through to the main API; call_once means
        // the warning is logged once and the start is not repeated.
        if (ocr.apiWithoutWordLists) return {ocr.apiWithoutWordLists.get(), &ocr.withoutWordListsMutex};
    }
    return {ocr.api.get(), &ocr.apiMutex};
}

// A page mode Tesseract knows; anything else would be read as a number outside its enumeration.
int checkedPageMode(int pageMode) {
    if (pageMode < 0 || pageMode >= tesseract::PSM_COUNT) return tesseractPageMode();
    return pageMode;
}

// pixDestroy wants the address of the pointer so that it can null it; here that is the local
// parameter.
struct PixDeleter {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};

// The picture in Leptonica's own word order: Leptonica keeps red in the top byte, and Tesseract reads
// the colour channels from there.
std::unique_ptr<Pix, PixDeleter> leptonicaPicture(const Image& picture) {
    // The pixels may start uninitialised because the loop below writes every one. The result is
    // null when Leptonica cannot create the picture.
    std::unique_ptr<Pix, PixDeleter> pix(pixCreateNoInit(picture.width, picture.height, 32));
    if (!pix) return pix;
    l_uint32* words = pixGetData(pix.get());
    // Leptonica gives its row length in 32-bit words, so the target steps by that and the source
    // by its own width.
    const int wordsPerLine = pixGetWpl(pix.get());
    for (int32_t y = 0; y < picture.height; ++y) {
        const std::uint32_t* from = picture.pixels.data() + static_cast<std::size_t>(y) * picture.width;
        l_uint32* to = words + static_cast<std::size_t>(y) * wordsPerLine;
        for (int32_t x = 0; x < picture.width; ++x) to[x] = leptonicaWord(from[x]);
    }
    return pix;
}

}  // namespace

TesseractOcr::TesseractOcr() = default;
TesseractOcr::~TesseractOcr() = default;

std::string tessdataPath() {
    const std::string folder = platform::programFolder();
    if (folder.empty()) return {};
    // The root folder is replaced by nothing, since "/" plus "/tessdata" would begin with two
    // slashes. A folder of "/opt/app" gives "/opt/app/tessdata/eng.traineddata".
    return (folder == "/" ? std::string() : folder) + "/tessdata/eng.traineddata";
}

namespace {

TesseractOcr& state() {
    // Never freed: a read may still be running on a thread that outlives the exit handlers.
    static TesseractOcr* ocr = new TesseractOcr();
    return *ocr;
}

}  // namespace

// Looks for the language data beside the program first and falls back to the embedded copy. Every
// failure returns early with ocr.error set and ready still false. It writes the shared state
// without a lock, so it has to run through the call_once in tesseractOcr.
void startTesseract() {
    TesseractOcr& ocr = state();
    const std::string path = tessdataPath();
    if (!path.empty() && platform::readOwnedFile(platform::programFolder(), {"tessdata", "eng.traineddata"},
                                                 kMostLanguageFileBytes, ocr.data)) {
        ocr.source = path;
    } else {
        // The detailed reason goes only to the log; callers of tesseractError see the fixed
        // message.
        std::string error;
        if (platform::readProgramResource("OCRMODEL", 5, ocr.data, error)) {
            ocr.source = kEmbeddedSource;
        } else {
            ocr.error = kDataMissing;
            if (!error.empty()) log(LogLevel::Warn, "Tesseract language data: " + error);
            log(LogLevel::Error, ocr.error);
            return;
        }
    }
    // ocr.data must be kept after this start, because apiFor starts the second API from the same
    // bytes.
    ocr.api = startApi(ocr.data, {}, {});
    if (!ocr.api) {
        ocr.error = kStartFailed;
        log(LogLevel::Error, ocr.error);
        return;
    }
    // Set last, once the API object exists, so a true value means ocr.api can be used.
    ocr.ready = true;
}

// Threads that arrive during the start wait for it to finish and then see its complete result. A
// start that ended with an error is not tried again.
TesseractOcr& tesseractOcr() {
    static std::once_flag started;
    std::call_once(started, startTesseract);
    return state();
}

// The first question pays for the whole start, including reading the language data.
bool tesseractReady() { return tesseractOcr().ready; }

std::string tesseractError() { return tesseractOcr().error; }

int enlargementFactor(std::int64_t width, std::int64_t height) {
    const std::int64_t pixels = width * height;
    if (9 * pixels <= kMostEnlargedPixels) return 3;
    if (4 * pixels <= kMostEnlargedPixels) return 2;
    return 1;
}

// Each edge is scaled down before the size is taken, so boxes that share an edge still share it.
// With factor 3, left 32 and right 100 become 10 and 33, a width of 23, where 68 / 3 would give
// 22. The offset is already in unenlarged pixels and is added last.
Rect lineBoxFromTesseract(int left, int top, int right, int bottom, int factor, Point offset) {
    left /= factor;
    top /= factor;
    right /= factor;
    bottom /= factor;
    return Rect{left + offset.x, top + offset.y, right - left, bottom - top};
}

// Returns a view into the caller's text, so it must not outlive that text. Text of nothing but
// white space gives an empty view, which makes the reader skip the line.
std::string_view trimLineText(std::string_view text) {
    constexpr std::string_view kWhite = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(kWhite);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

// Gives an empty image for an empty picture or a factor below 1.
Image upscaleBilinear(const Image& picture, int factor) {
    Image result;
    if (picture.width < 1 || picture.height < 1 || factor < 1 || picture.empty()) return result;
    result.width = picture.width * factor;
    result.height = picture.height * factor;
    result.pixels.resize(static_cast<std::size_t>(result.width) * result.height);
    const float scale = 1.0f / static_cast<float>(factor);
    // For one target column or row: the two source positions to mix, and the share of the second.
    struct Tap {
        int32_t first;
        int32_t second;
        float weight;
    };
    auto taps = [scale](int32_t count, int32_t size) {
        std::vector<Tap> out(static_cast<std::size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            // Pixel centres are matched, not corners, so the result does not drift to one side.
            // With factor 3, target 0 falls at -0.33, target 1 at 0 and target 2 at 0.33, which is
            // two thirds of pixel 0 and one third of pixel 1.
            const float source = (static_cast<float>(i) + 0.5f) * scale - 0.5f;
            const float floor = std::floor(source);
            const auto base = static_cast<int32_t>(floor);
            // Beyond the border both positions clamp to the same edge pixel, so the weight no
            // longer matters there: target 0 above mixes pixel 0 with itself.
            out[static_cast<std::size_t>(i)] = {std::clamp(base, 0, size - 1), std::clamp(base + 1, 0, size - 1),
                                                std::max(source - floor, 0.0f)};
        }
        return out;
    };
    // The positions depend on one axis only, so they are worked out once per column and once per
    // row rather than for every pixel.
    const std::vector<Tap> columns = taps(result.width, picture.width);
    const std::vector<Tap> rows = taps(result.height, picture.height);
    auto channel = [](std::uint32_t pixel, int shift) { return static_cast<float>((pixel >> shift) & 0xFFu); };
    for (int32_t y = 0; y < result.height; ++y) {
        const Tap& row = rows[static_cast<std::size_t>(y)];
        const std::uint32_t* top = picture.pixels.data() + static_cast<std::size_t>(row.first) * picture.width;
        const std::uint32_t* bottom = picture.pixels.data() + static_cast<std::size_t>(row.second) * picture.width;
        std::uint32_t* out = result.pixels.data() + static_cast<std::size_t>(y) * result.width;
        for (int32_t x = 0; x < result.width; ++x) {
            const Tap& column = columns[static_cast<std::size_t>(x)];
            const float fx = column.weight;
            const float fy = row.weight;
            // The top byte is always set to opaque; the loop mixes only the three lower bytes, and
            // the source's top byte is not used.
            std::uint32_t pixel = 0xFF000000u;
            for (int shift = 0; shift <= 16; shift += 8) {
                // The added half makes the cast to int round instead of cut: 127.6 becomes 128.1
                // and then 128.
                const float value =
                    (1.0f - fy) * ((1.0f - fx) * channel(top[column.first], shift) + fx * channel(top[column.second], shift)) +
                    fy * ((1.0f - fx) * channel(bottom[column.first], shift) + fx * channel(bottom[column.second], shift)) +
                    0.5f;
                pixel |= static_cast<std::uint32_t>(std::clamp(static_cast<int>(value), 0, 255)) << shift;
            }
            out[x] = pixel;
        }
    }
    return result;
}

ReadResult recognizeTesseract(const Image& picture, Point offset, int pageMode, bool noDictionary,
                              const std::string& whitelist) {
    ReadResult result;
    TesseractOcr& ocr = tesseractOcr();
    if (!ocr.ready || picture.width < 1 || picture.height < 1 || picture.empty()) return result;

    // Declared before the lock and the enlarged picture, so it is destroyed after both are gone.
    const HeapReleaseAfterRead releaseHeapLater;
    // A whitelist also selects the API without word lists, even when noDictionary is false.
    const ChosenApi chosen = apiFor(ocr, noDictionary || !whitelist.empty());
    std::lock_guard lock(*chosen.mutex);
    tesseract::TessBaseAPI& api = *chosen.api;
    // The API object keeps its settings between reads, so both are set each time; an empty
    // whitelist clears the one an earlier read left behind.
    api.SetPageSegMode(static_cast<tesseract::PageSegMode>(checkedPageMode(pageMode)));
    api.SetVariable("tessedit_char_whitelist", whitelist.c_str());

    // The clock starts after the lock is taken, so waiting for another read is not counted, while
    // enlarging the picture is.
    const auto start = std::chrono::steady_clock::now();
    const int factor = enlargementFactor(picture.width, picture.height);
    const auto pix = leptonicaPicture(factor == 1 ? picture : upscaleBilinear(picture, factor));
    if (!pix) return result;

    api.SetImage(pix.get());
    // When recognition fails the lines stay empty, but the API is still cleared and the time still
    // reported.
    if (api.Recognize(nullptr) == 0) {
        // The iterator points into the API's results, so this scope must end before Clear is
        // called.
        std::unique_ptr<tesseract::ResultIterator> lines(api.GetIterator());
        if (lines) {
            do {
                // Tesseract hands over an array made with new[], which the caller must free. A
                // continue in this loop still runs the Next in its condition, so skipping a line
                // moves on to the following one.
                std::unique_ptr<char[]> raw(lines->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (!raw) continue;
                const std::string_view text = trimLineText(raw.get());
                if (text.empty()) continue;
                int left = 0, top = 0, right = 0, bottom = 0;
                lines->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
                // The text is copied because raw is freed at the end of this pass. Tesseract gives
                // confidence in percent, so 87 becomes 0.87.
                result.lines.push_back(OcrLine{std::string(text),
                                               lineBoxFromTesseract(left, top, right, bottom, factor, offset),
                                               lines->Confidence(tesseract::RIL_TEXTLINE) / 100.0f});
            } while (lines->Next(tesseract::RIL_TEXTLINE));
        }
    }
    api.Clear();  // lets go of the picture and the results

    // The newline goes between lines only, so the text does not end with one.
    for (std::size_t i = 0; i < result.lines.size(); ++i) {
        if (i > 0) result.text += '\n';
        result.text += result.lines[i].text;
    }
    result.elapsedMs =
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) /
        1'000'000.0;
    return result;
}

}  // namespace vel::ocr
