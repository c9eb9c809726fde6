/*
 * Draws text scenes with known content, reads them with recognizeBuiltin and compares texts, boxes
 * and warnings with what was drawn. The ink bounds of each drawn text serve as the measure for its
 * box, since the detector grows boxes by an amount that depends on the text height. All reads go
 * through the one engine that builtinOcr starts on first use, so starting and reading from several
 * threads is tested too. The last test goes below that engine and builds its own pipeline from the
 * same resources.
 */
#include "ocr/builtin_ocr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "foundation/logger.h"
#include "ocr/builtin_ocr_engine.h"
#include "ocr/heap_release.h"
#include "ocr/ocr_pipeline.h"
#include "support/rendered_text.h"
#include "support/wait_until.h"

// The real models, read from this program's own sections as the player reads them, on text drawn with real
// fonts. Every test runs in its own process, so each one starts the engine afresh.
namespace vel::ocr {
namespace {

// The warning lines logged while it lives.
class WarningLines {
public:
    // The sink may be called from whichever thread logs, hence the lock. The comparison relies on
    // the log levels being ordered by severity.
    WarningLines() {
        addLogSink([this](LogLevel level, const std::string& line) {
            std::lock_guard lock(mutex_);
            if (level >= LogLevel::Warn) lines_.push_back(line);
        });
    }
    ~WarningLines() { clearLogSinks(); }
    // The sink knows only the address of the original. A copy would collect nothing, and its
    // destructor would still clear the sinks under the original.
    WarningLines(const WarningLines&) = delete;
    WarningLines& operator=(const WarningLines&) = delete;
    // Stops collecting and gives what came.
    std::vector<std::string> taken() {
        // The sink goes first, so the list copied below is the final one.
        clearLogSinks();
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

using vel::test::renderText;
using vel::test::TextPicture;

// The box holds the ink (one pixel of slack) and reaches past it by no more than the detector's growth.
void expectBoxAroundInk(const Rect& box, const Rect& ink) {
    // The allowance grows with the text: ink 20 pixels high may have a box reaching 3 + 8 = 11
    // pixels past it. The division is in integers, so a height of 12 gives 3 + 4 = 7.
    const int slack = 3 + ink.h * 2 / 5;
    EXPECT_LE(box.x, ink.x + 1);
    EXPECT_LE(box.y, ink.y + 1);
    EXPECT_GE(box.x + box.w, ink.x + ink.w - 1);
    EXPECT_GE(box.y + box.h, ink.y + ink.h - 1);
    EXPECT_GE(box.x, ink.x - slack);
    EXPECT_GE(box.y, ink.y - slack);
    EXPECT_LE(box.x + box.w, ink.x + ink.w + slack);
    EXPECT_LE(box.y + box.h, ink.y + ink.h + slack);
}

std::string describe(const Rect& r) {
    return "{" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) + ", " +
           std::to_string(r.h) + "}";
}

TEST(BuiltinOcr, StartsFromTheProgramsOwnSectionsOnce) {
    std::vector<BuiltinOcr*> seen(4, nullptr);
    std::vector<std::thread> threads;
    // Four threads race for the first use. Each writes only its own element, and the vector is not
    // resized meanwhile, so no lock is needed and the references stay valid.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &builtinOcr(); });
    for (auto& t : threads) t.join();
    // One address for all of them shows that the engine was set up once, not once per thread.
    for (BuiltinOcr* state : seen) EXPECT_EQ(state, &builtinOcr());
    EXPECT_TRUE(builtinOcr().ready) << builtinOcr().error;
    EXPECT_EQ(builtinOcr().error, "");
}

TEST(BuiltinOcr, ReadsWordsOfSeveralFontsSizesAndColours) {
    struct Case {
        const char* font;
        int pointSize;
        std::uint32_t ink;
        std::uint32_t paper;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{
             {"DejaVuSans.ttf", 10, 0x000000, 0xffffff, "Settings saved"},
             {"DejaVuSans.ttf", 16, 0x000000, 0xffffff, "Total: 1,234.56"},
             {"DejaVuSans.ttf", 28, 0xffffff, 0x202020, "Level 42 complete"},  // light on dark
             {"DejaVuSans-Bold.ttf", 20, 0xffffff, 0x1060c0, "Start Game"},
             {"DejaVuSerif.ttf", 22, 0x303030, 0xf0f0e0, "Invoice 2024-07"},
             {"DejaVuSansMono.ttf", 14, 0x00ff00, 0x000000, "user@host make"},
             {"DejaVuSans.ttf", 40, 0x000000, 0xffffff, "OK"},
         }) {
        TextPicture scene;
        scene.width = 400;
        scene.height = 90;
        scene.font = c.font;
        scene.pointSize = c.pointSize;
        scene.ink = c.ink;
        scene.paper = c.paper;
        scene.texts = {{15, 60, c.text}};
        SCOPED_TRACE(testing::Message() << c.font << " " << c.pointSize << " \"" << c.text << "\"");
        const Image picture = renderText(scene);
        ASSERT_FALSE(picture.empty()) << "ImageMagick's convert did not draw the scene";
        const Rect ink = vel::test::drawnBounds(scene)[0];

        // The two parts differ in sign and size, so an offset that is dropped, swapped between the
        // axes or applied with the wrong sign shows up in the box.
        const Point offset{-7, 300};
        const ReadResult result = recognizeBuiltin(picture, offset);
        ASSERT_EQ(result.lines.size(), 1u) << result.text;
        const OcrLine& line = result.lines[0];
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(result.text, line.text);
        EXPECT_GT(line.confidence, 0.5f);
        EXPECT_LE(line.confidence, 1.0f);
        EXPECT_GT(result.elapsedMs, 0.0);
        // Takes the offset off again, as the ink bounds are in the picture's own coordinates.
        const Rect box{line.box.x - offset.x, line.box.y - offset.y, line.box.w, line.box.h};
        SCOPED_TRACE("box " + describe(box) + ", ink " + describe(ink));
        expectBoxAroundInk(box, ink);
    }
}

TEST(BuiltinOcr, FindsEveryLabelOfAPanelInItsPlace) {
    TextPicture scene;
    scene.width = 640;
    scene.height = 360;
    scene.pointSize = 15;
    scene.texts = {{20, 40, "File name"}, {360, 40, "Downloads"}, {20, 180, "Remaining 12 minutes"},
                   {400, 320, "Cancel"}, {520, 320, "Retry"}};
    const Image picture = renderText(scene);
    ASSERT_FALSE(picture.empty());
    const std::vector<Rect> inks = vel::test::drawnBounds(scene);

    const ReadResult result = recognizeBuiltin(picture, Point{});
    // Labels are found by their text, which is unique in this scene, so the order of the lines
    // does not matter here.
    std::map<std::string, Rect> boxes;
    std::string joined;
    for (const OcrLine& line : result.lines) {
        boxes[line.text] = line.box;
        // Rebuilds the whole text from the lines in the order given, with newlines between them
        // and none at the end.
        joined += (joined.empty() ? "" : "\n") + line.text;
    }
    EXPECT_EQ(result.text, joined);
    // Together with the lookups below this excludes extra lines, such as one label split into two.
    ASSERT_EQ(result.lines.size(), scene.texts.size()) << result.text;
    for (std::size_t i = 0; i < scene.texts.size(); ++i) {
        const auto found = boxes.find(scene.texts[i].text);
        ASSERT_NE(found, boxes.end()) << scene.texts[i].text << " not in\n" << result.text;
        SCOPED_TRACE(scene.texts[i].text + ": box " + describe(found->second) + ", ink " + describe(inks[i]));
        expectBoxAroundInk(found->second, inks[i]);
    }
}

TEST(BuiltinOcr, BlankPicturesGiveNoLines) {
    // Light, dark and medium paper: an even surface of whatever brightness must not be taken for
    // text.
    for (const std::uint32_t paper : {0xffffffu, 0x000000u, 0x3070a0u}) {
        TextPicture scene;
        scene.paper = paper;
        const ReadResult result = recognizeBuiltin(renderText(scene), Point{});
        EXPECT_TRUE(result.lines.empty()) << result.text;
        EXPECT_EQ(result.text, "");
        // A time above zero means that the networks ran. It also catches a scene that was not
        // drawn, as an empty picture gives exactly zero, like the one below.
        EXPECT_GT(result.elapsedMs, 0.0);
    }
    const ReadResult empty = recognizeBuiltin(Image{}, Point{});
    EXPECT_TRUE(empty.lines.empty());
    EXPECT_EQ(empty.elapsedMs, 0.0);
}

TEST(BuiltinOcr, TheEmbeddedCharacterListFitsTheRecognizer) {
    // Has to be in place before the first read: a list that does not fit is reported only when the
    // recogniser first gives an output, and only once. For the same reason the scene must hold
    // text.
    WarningLines warnings;
    TextPicture scene;
    scene.texts = {{10, 35, "Price 15 EUR"}};
    const ReadResult result = recognizeBuiltin(renderText(scene), Point{});
    EXPECT_EQ(result.text, "Price 15 EUR");
    EXPECT_EQ(warnings.taken(), std::vector<std::string>{});
}

// A second after a read the networks let go of their buffers (a run of each on a small probe picture) and the
// heap is handed back; once that has happened, the next read finds everything it needs again and reads the same.
TEST(BuiltinOcr, ReadsTheSameAfterItsBuffersWereReleased) {
    WarningLines warnings;
    TextPicture scene;
    scene.width = 640;
    scene.height = 120;
    scene.texts = {{10, 40, "Before the release"}, {10, 95, "After 2 seconds"}};
    const Image picture = renderText(scene);
    const ReadResult first = recognizeBuiltin(picture, Point{});
    // Taken directly after the read, before the delayed release is due, so a higher count later
    // belongs to this read.
    const unsigned long releases = heapReleasesDone();
    ASSERT_TRUE(test::waitUntil([&] { return heapReleasesDone() > releases; }, std::chrono::seconds(60)))
        << "no release after the read";
    const ReadResult second = recognizeBuiltin(picture, Point{});
    EXPECT_EQ(first.text, "Before the release\nAfter 2 seconds");
    EXPECT_EQ(second.text, first.text);
    ASSERT_EQ(second.lines.size(), first.lines.size());
    // Boxes are compared exactly: the same picture has to give the same result, not just a similar
    // one.
    for (std::size_t i = 0; i < first.lines.size(); ++i) EXPECT_EQ(second.lines[i].box, first.lines[i].box);
    EXPECT_EQ(warnings.taken(), std::vector<std::string>{});
}

TEST(BuiltinOcr, TwoThreadsReadingAtOnceGetWhatEachWouldAlone) {
    TextPicture first;
    first.texts = {{10, 35, "Alpha Bravo"}};
    TextPicture second;
    second.ink = 0xffffff;
    second.paper = 0x000000;
    second.pointSize = 24;
    second.texts = {{10, 40, "Charlie 7"}};
    const Image pictures[2] = {renderText(first), renderText(second)};
    // The reference results come from reads one after the other. They also start the engine, so
    // the threads below compete over reading alone.
    const ReadResult alone[2] = {recognizeBuiltin(pictures[0], Point{}), recognizeBuiltin(pictures[1], Point{})};
    ASSERT_EQ(alone[0].text, "Alpha Bravo");
    ASSERT_EQ(alone[1].text, "Charlie 7");

    // Each thread notes its failures in its own list, and the lists are checked after the join; no
    // lock is needed.
    std::vector<std::string> failures[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // The index is captured by value, since the loop changes it while the thread runs.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                const ReadResult result = recognizeBuiltin(pictures[t], Point{});
                // The number of lines is tested before the first one is accessed; the order of
                // these conditions matters when nothing was read.
                if (result.text != alone[t].text || result.lines.size() != 1 || result.lines[0].box != alone[t].lines[0].box)
                    failures[t].push_back(result.text);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // gtest evaluates the streamed part only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(failures[0].empty()) << failures[0].front();
    EXPECT_TRUE(failures[1].empty()) << failures[1].front();
}

// The lines of a screen read several at once, as the engine reads them, against the same lines read one after
// another by the recogniser's thread team: the same texts and character scores, in the detector's order.
TEST(BuiltinOcr, LinesReadAtOnceReadAsLinesReadOneByOne) {
    TextPicture scene;
    scene.width = 960;
    scene.height = 540;
    scene.pointSize = 13;
    const char* words[] = {"Report", "Quarter", "revenue", "grew", "by", "12%", "while", "costs", "fell", "Open"};
    for (int row = 0; row < 10; ++row)
        for (int col = 0; col < 2; ++col) {
            std::string line;
            // A line gets 1 to 6 words, so the lines differ in width. Row 1, column 1 has (3 + 1)
            // % 6 + 1 = 5 words, at the indexes 2, 5, 8, 1 and 4: "revenue 12% fell Quarter by ".
            for (int k = 0; k <= (row * 3 + col) % 6; ++k) line += std::string(words[(row + k * 3 + col) % 10]) + " ";
            scene.texts.push_back({30 + col * 470, 40 + row * 48, line});
        }
    const Image picture = renderText(scene);
    ASSERT_FALSE(picture.empty());
    // The Mat only wraps the picture's pixels without copying them, so the picture must stay
    // alive. The const_cast does no harm, because the conversion below only reads from it.
    const cv::Mat bgra(picture.height, picture.width, CV_8UC4, const_cast<std::uint32_t*>(picture.pixels.data()));
    cv::Mat padded;
    cv::cvtColor(bgra, padded, cv::COLOR_BGRA2BGR);
    // A white border of 50 pixels on each side gives the detector room around text at the edge.
    // The 100 added to the size limit below is this border counted on both sides.
    cv::copyMakeBorder(padded, padded, 50, 50, 50, 50, cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255));

    const std::vector<std::uint8_t> detector = readProgramOcrResource(1);
    const std::vector<std::uint8_t> classifier = readProgramOcrResource(2);
    const std::vector<std::uint8_t> recognizer = readProgramOcrResource(3);
    const std::vector<std::uint8_t> keys = readProgramOcrResource(4);
    OcrPipeline pipeline;
    pipeline.setThreadCount(4);
    ASSERT_TRUE(pipeline.initModels(detector.data(), detector.size(), classifier.data(), classifier.size(),
                                    recognizer.data(), recognizer.size(), keys.data(), keys.size()));
    std::vector<cv::Mat> parts;
    for (const TextBox& box : pipeline.dbNet.getTextBoxes(padded, computeScaleParam(padded, 1024 + 100), 0.5f,
                                                          0.3f, 1.6f))
        parts.push_back(cropRotatedBox(padded, box.corners));
    // One part for each drawn line. The two columns must not have been merged, or the comparison
    // with the drawn texts would mean nothing.
    ASSERT_EQ(parts.size(), scene.texts.size());

    // Results must come back in the order of the parts, whichever line is finished first; the loop
    // below pairs them by index.
    const std::vector<LineReading> together = pipeline.crnnNet.readLines(parts, "", "");
    ASSERT_EQ(together.size(), parts.size());
    std::multiset<std::string> read;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const LineReading alone = pipeline.crnnNet.getTextLine(parts[i]);
        EXPECT_EQ(together[i].text, alone.text) << "line " << i;
        // Fatal, because the loop below indexes both lists by the length of one.
        ASSERT_EQ(together[i].characterScores.size(), alone.characterScores.size()) << alone.text;
        // The scores may differ by rounding, as the two ways of reading can add up in a different
        // order; the texts may not.
        for (std::size_t c = 0; c < alone.characterScores.size(); ++c)
            EXPECT_NEAR(together[i].characterScores[c], alone.characterScores[c], 1e-5f) << alone.text;
        read.insert(together[i].text);
    }
    // The detector's order is not the drawing order, so the texts are compared as multisets, which
    // still count duplicates.
    std::multiset<std::string> drawn;
    for (const auto& text : scene.texts) drawn.insert(text.text.substr(0, text.text.size() - 1));  // the last blank
    EXPECT_EQ(read, drawn);
}

}  // namespace
}  // namespace vel::ocr
