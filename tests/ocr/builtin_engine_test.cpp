/*
 * Starts the OCR engine from resources held in memory and reads pictures made of coloured patches.
 * A Resources map gives the detector, classifier, recogniser and character list under ids 1 to 4;
 * tests drop or replace an entry, hand the map to startBuiltinOcr through a reader and pass the
 * resulting state to recognizeWithEngine. Failures are judged by the state, by the empty result
 * and by the lines sent to the log sinks, which the whole process shares. One test calls
 * OcrPipeline directly to switch the classifier on and off.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "foundation/logger.h"
#include "ocr/builtin_ocr_engine.h"
#include "ocr/ocr_pipeline.h"
#include "ocr/tiny_onnx_models.h"

// The engine around the pipeline, with tiny models whose answers are known: the detector calls dark patches
// text, and the recogniser reads a green patch as the first character of the list and a red one as the second.
namespace vel::ocr {
namespace {

using Resources = std::map<int, std::vector<std::uint8_t>>;

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A complete set with which the engine starts. The identity model merely fills the classifier's
// place; the test of turned text brings a classifier of its own.
Resources tinyResources() {
    return {{1, test::darkPatchDetector()},
            {2, test::identityModel()},
            {3, test::channelRecognizer()},
            {4, bytesOf("a\nb")}};
}

OcrResourceReader readerOf(const Resources& resources) {
    // The map is captured by value, so the reader stays valid when it was made from a temporary.
    return [resources](int id) {
        const auto found = resources.find(id);
        // An unknown id gives no bytes, not an error. A missing resource and an empty one thus
        // look the same to the engine, and both must give the same message.
        return found == resources.end() ? std::vector<std::uint8_t>{} : found->second;
    };
}

// Collects log lines as "LEVEL text". The sink holds this object's address, so the destructor must
// unhook it. It does so by clearing all sinks, which is why only one collector can be in use at a
// time.
class LogLines {
public:
    LogLines() {
        addLogSink([this](LogLevel level, const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::string(logLevelName(level)) + " " + line);
        });
    }
    ~LogLines() { clearLogSinks(); }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        // Leaves the list empty, so the next call gives only what was logged since this one.
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

constexpr std::uint32_t kWhite = 0xffffffffu;
// Colours are 0xAARRGGBB. The patches use half intensity in a single channel: dark enough on white
// for the detector, and still told apart by the recogniser through that channel.
constexpr std::uint32_t kDarkGreen = 0xff008000u;
constexpr std::uint32_t kDarkRed = 0xff800000u;
constexpr std::uint32_t kDarkBlue = 0xff000080u;

Image paper(int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<std::size_t>(width * height), kWhite);
    return image;
}

// Nothing is clipped: the rectangle has to lie inside the picture. Its right and lower ends are
// exclusive.
void fill(Image& image, Rect rect, std::uint32_t colour) {
    for (int y = rect.y; y < rect.y + rect.h; ++y)
        for (int x = rect.x; x < rect.x + rect.w; ++x) image.pixels[static_cast<std::size_t>(y * image.width + x)] = colour;
}

TEST(BuiltinEngineStart, ReportsEachMissingOrBrokenPieceWithItsOwnText) {
    struct Case {
        const char* name;
        Resources resources;
        std::string error;  // a prefix
    };
    // Both helpers alter a fresh copy of the complete set, so each case has exactly one fault.
    const auto without = [](int id) {
        Resources r = tinyResources();
        r.erase(id);
        return r;
    };
    const auto replaced = [](int id, std::vector<std::uint8_t> bytes) {
        Resources r = tinyResources();
        r[id] = std::move(bytes);
        return r;
    };
    for (const Case& c : std::vector<Case>{
             {"no detector", without(1), "OCR models are missing from this executable"},
             {"no classifier", without(2), "OCR models are missing from this executable"},
             {"empty recogniser", replaced(3, {}), "OCR models are missing from this executable"},
             {"garbled detector", replaced(1, bytesOf("garbage")), "OCR failed to start: "},
             {"garbled recogniser", replaced(3, bytesOf("\x08\x07garbage")), "OCR failed to start: "},
             {"no keys and no metadata", without(4), "OCR models loaded but no character dictionary was found"},
         }) {
        SCOPED_TRACE(c.name);
        LogLines log;
        BuiltinOcr state;
        startBuiltinOcr(state, readerOf(c.resources));
        EXPECT_FALSE(state.ready);
        EXPECT_EQ(state.handle, nullptr);
        // rfind from position 0 tests for a prefix. What follows "OCR failed to start: " is the
        // cause, whose wording is not pinned down here.
        EXPECT_EQ(state.error.rfind(c.error, 0), 0u) << state.error;
        // Exactly one line, at error level and with the same text as the state holds.
        EXPECT_EQ(log.take(), std::vector<std::string>{"ERROR " + state.error});

        // Reading with an engine that never started must be harmless: no lines, and a time of
        // exactly zero because nothing ran.
        std::atomic<bool> warned{false};
        const ReadResult result = recognizeWithEngine(state, paper(50, 50), Point{}, warned);
        EXPECT_TRUE(result.lines.empty());
        EXPECT_EQ(result.elapsedMs, 0.0);
    }
}

TEST(BuiltinEngineStart, TakesTheCharacterListFromTheModelWhenTheKeysAreAbsent) {
    Resources resources = tinyResources();
    resources.erase(4);
    resources[3] = test::channelRecognizer("g\nr", true);
    BuiltinOcr state;
    startBuiltinOcr(state, readerOf(resources));
    ASSERT_TRUE(state.ready) << state.error;
    EXPECT_TRUE(state.error.empty());
    // The count is two more than the characters listed: "g" and "r" give 4. The warning test below
    // meets the same 4 with "a" and "b".
    EXPECT_EQ(state.handle->keyCount(), 4u);
}

class BuiltinEngineRead : public testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test reads with an engine
    // that is not ready.
    void SetUp() override {
        startBuiltinOcr(state_, readerOf(tinyResources()));
        ASSERT_TRUE(state_.ready) << state_.error;
    }
    ReadResult read(const Image& picture, Point offset = {}) { return recognizeWithEngine(state_, picture, offset, warned_); }

    BuiltinOcr state_;
    // Shared by all reads of one test and new for the next, which is what a warning given once
    // needs.
    std::atomic<bool> warned_{false};
};

// Compares position and size separately, each within the tolerance; detected edges are not exact
// to the pixel.
bool near(const Rect& actual, const Rect& expected, int tolerance) {
    return std::abs(actual.x - expected.x) <= tolerance && std::abs(actual.y - expected.y) <= tolerance &&
           std::abs(actual.w - expected.w) <= tolerance && std::abs(actual.h - expected.h) <= tolerance;
}

TEST_F(BuiltinEngineRead, ReadsEachPatchIntoALineWithItsGrownBoxMovedByTheOffset) {
    Image picture = paper(200, 100);
    fill(picture, Rect{20, 20, 60, 16}, kDarkGreen);
    fill(picture, Rect{120, 20, 60, 16}, kDarkRed);
    fill(picture, Rect{70, 70, 60, 16}, kDarkBlue);  // found, but read as blanks only: no line
    const ReadResult result = read(picture, Point{1000, 500});
    ASSERT_EQ(result.lines.size(), 2u) << result.text;
    EXPECT_EQ(result.text, result.lines[0].text + "\n" + result.lines[1].text);
    EXPECT_GT(result.elapsedMs, 0.0);

    // Lines are looked up by their text because the order in which the detector finds the patches
    // is not relied on.
    std::map<std::string, Rect> boxes;
    for (const OcrLine& line : result.lines) {
        boxes[line.text] = line.box;
        EXPECT_GT(line.confidence, 0.5f);
    }
    // Each patch grows by 60 x 16 x 1.6 / 152, about 10 pixels, on every side.
    ASSERT_EQ(boxes.count("a"), 1u) << result.text;
    ASSERT_EQ(boxes.count("b"), 1u) << result.text;
    // The patch at 20, 20 grown by 10 starts at 10, 10; the offset of 1000, 500 moves it to 1010,
    // 510. Its size becomes 60 + 20 by 16 + 20.
    EXPECT_TRUE(near(boxes["a"], Rect{1010, 510, 80, 36}, 4)) << testing::PrintToString(boxes["a"].x);
    EXPECT_TRUE(near(boxes["b"], Rect{1110, 510, 80, 36}, 4)) << testing::PrintToString(boxes["b"].x);
}

TEST_F(BuiltinEngineRead, TextAtTheEdgeGivesABoxReachingIntoTheBorder) {
    Image picture = paper(120, 60);
    fill(picture, Rect{0, 20, 60, 16}, kDarkGreen);
    const ReadResult result = read(picture);
    ASSERT_EQ(result.lines.size(), 1u);
    // The patch starts at x = 0 and still grows to the left, and the box is not clipped to the
    // picture. Callers have to cope with negative coordinates.
    EXPECT_LT(result.lines[0].box.x, 0);
    EXPECT_GE(result.lines[0].box.x, -50);
}

TEST_F(BuiltinEngineRead, BlankOrEmptyPicturesGiveNoLines) {
    const ReadResult blank = read(paper(300, 200));
    EXPECT_TRUE(blank.lines.empty());
    EXPECT_EQ(blank.text, "");
    EXPECT_GT(blank.elapsedMs, 0.0) << "the engine ran";

    // The last picture claims 4 x 4 pixels but holds one. It has to count as empty, since reading
    // 16 pixels from it would run past the buffer.
    for (const Image& empty : {Image{}, Image{5, 0, {}}, Image{4, 4, {kWhite}}}) {
        const ReadResult result = read(empty);
        EXPECT_TRUE(result.lines.empty());
        EXPECT_EQ(result.elapsedMs, 0.0);
    }
}

TEST_F(BuiltinEngineRead, WarnsOnceWhenTheListDoesNotFitTheRecognizersClasses) {
    // Made after SetUp has started the engine, so lines from the start are not among those
    // collected.
    LogLines log;
    Image picture = paper(120, 60);
    fill(picture, Rect{20, 20, 60, 16}, kDarkGreen);

    // On blank paper the detector finds nothing and the recogniser is not run. Its number of
    // classes shows only in its output, so there can be no warning yet.
    read(paper(120, 60));
    EXPECT_TRUE(log.take().empty()) << "the recogniser has not run yet";
    // The mismatch is only warned about; reading goes on and still gives a text.
    ASSERT_EQ(read(picture).text, "a");
    const std::vector<std::string> lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("WARN ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("4 characters but the model expects 3; recognized text will be wrong"), std::string::npos)
        << lines[0];
    ASSERT_EQ(read(picture).text, "a");
    // The first warning set the flag, so a second read with the same mismatch stays silent.
    EXPECT_TRUE(log.take().empty());
}

TEST(Pipeline, TurnsPartsTheClassifierCallsUpsideDownBeforeReadingThem) {
    const Resources resources = tinyResources();
    const auto& detector = resources.at(1);
    const auto& recognizer = resources.at(3);
    const std::vector<std::uint8_t> classifier = test::channelClassifier();
    OcrPipeline pipeline;
    pipeline.setThreadCount(1);
    // The closing 3 is the length of the character list in bytes, newline included.
    ASSERT_TRUE(pipeline.initModels(detector.data(), detector.size(), classifier.data(), classifier.size(),
                                    recognizer.data(), recognizer.size(), "a\nb", 3));

    // Green then red, equally wide: green and red tie on average, and the first of them, class 1, wins.
    cv::Mat picture(60, 160, CV_8UC3, cv::Scalar(255, 255, 255));
    picture(cv::Rect(20, 20, 40, 16)).setTo(cv::Scalar(0, 128, 0));
    // OpenCV colours are in the order blue, green, red, so this patch is red. It touches the green
    // one, which lets the detector see a single region of both.
    picture(cv::Rect(60, 20, 40, 16)).setTo(cv::Scalar(0, 0, 128));

    // The first of the two closing switches turns the classifier on. Here it is off, and the
    // direction stays at -1 for "not asked". The pipeline ends each line with a newline, which the
    // engine's own result does not have after the last line.
    const PipelineResult upright = pipeline.detect(picture, 50, 1024, 0.5f, 0.3f, 1.6f, false, false);
    ASSERT_EQ(upright.regions.size(), 1u);
    EXPECT_EQ(upright.regions[0].text, "ab");
    EXPECT_EQ(upright.regions[0].directionClass, -1);
    EXPECT_EQ(upright.text, "ab\n");

    const PipelineResult turned = pipeline.detect(picture, 50, 1024, 0.5f, 0.3f, 1.6f, true, false);
    ASSERT_EQ(turned.regions.size(), 1u);
    EXPECT_EQ(turned.regions[0].directionClass, 1);
    // Turned by half a circle, the part has red on the left, so the same patches read as "ba".
    EXPECT_EQ(turned.regions[0].text, "ba");
    // Only the cropped part is turned; the box in the picture must not change.
    EXPECT_EQ(turned.regions[0].box, upright.regions[0].box);
}

TEST(BuiltinEngineReadFailure, IsLoggedAndLeavesTheEngineReady) {
    Resources resources = tinyResources();
    resources[3] = test::identityModel();  // four dimensions where the recogniser's output has three
    BuiltinOcr state;
    startBuiltinOcr(state, readerOf(resources));
    // The misfit does not show at the start but only when a line is read.
    ASSERT_TRUE(state.ready) << state.error;

    LogLines log;
    Image picture = paper(120, 60);
    fill(picture, Rect{20, 20, 60, 16}, kDarkGreen);
    std::atomic<bool> warned{false};
    // The failure must not escape as an exception. It becomes an empty result with a time of zero,
    // and one logged line.
    const ReadResult result = recognizeWithEngine(state, picture, Point{}, warned);
    EXPECT_TRUE(result.lines.empty());
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.elapsedMs, 0.0);
    const std::vector<std::string> lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ERROR OCR failed: ", 0), 0u) << lines[0];
    // A failed read does not switch the engine off; later pictures are still tried.
    EXPECT_TRUE(state.ready);
}

}  // namespace
}  // namespace vel::ocr
