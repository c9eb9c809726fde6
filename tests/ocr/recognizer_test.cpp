#include <gtest/gtest.h>

#include <stdexcept>

#include "ocr/crnn_net.h"
#include "ocr/tiny_onnx_models.h"

namespace vel::ocr {
namespace {

using Keys = std::vector<std::string>;

TEST(Keys, OneEntryPerLineBetweenTheBlankAndTheSpace) {
    struct Case {
        std::string bytes;
        Keys keys;
    };
    for (const Case& c : std::vector<Case>{
             {"a\r\nb\n", {"#", "a", "b", " "}},
             {"a\n\nb", {"#", "a", "", "b", " "}},  // an empty line is an entry, text after the last "\n" too
             {"x", {"#", "x", " "}},
             {"\xe4\xb8\xad\n\xe6\x96\x87\n", {"#", "\xe4\xb8\xad", "\xe6\x96\x87", " "}},
             {"a\r\r\n", {"#", "a\r", " "}},  // only one "\r" goes
             {"\n", {"#", "", " "}},
             {"a\r\nx\r", {"#", "a", "x", " "}},  // CR LF line ends without a final line feed
             {"a\n\r", {"#", "a", " "}},           // nothing is left after the last line feed
         }) {
        CrnnNet net;
        net.keysFromBuffer(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(net.keys, c.keys) << testing::PrintToString(c.bytes);
    }
    CrnnNet net;
    net.keys = {"old"};
    net.keysFromBuffer(nullptr, 0);
    EXPECT_TRUE(net.keys.empty()) << "no bytes, not even the blank and the space";
    net.keysFromBuffer("a", 0);
    EXPECT_TRUE(net.keys.empty());
}

// Rows of k scores whose maximum lies at the given classes.
std::vector<float> rowsPeakingAt(const std::vector<int>& classes, int k) {
    std::vector<float> values;
    for (int peak : classes)
        for (int c = 0; c < k; ++c) values.push_back(c == peak ? 0.9f : 0.01f * static_cast<float>(c));
    return values;
}

TEST(Ctc, EmitsEachRunOfAClassOnceAndSkipsBlanksAndClassesBeyondTheList) {
    struct Case {
        std::vector<int> peaks;
        std::string text;
    };
    CrnnNet net;
    net.keys = {"#", "a", "b", "c", " "};
    for (const Case& c : std::vector<Case>{
             {{3, 3, 0, 3}, "cc"},  // a blank between two equal classes lets both through
             {{3, 3, 3}, "c"},
             {{3, 5, 3}, "cc"},  // 5 is beyond the list: nothing, but it breaks the run
             {{0, 0, 0}, ""},
             {{1, 2, 4, 1}, "ab a"},
             {{}, ""},
         }) {
        const LineReading reading = net.decodeCtc(rowsPeakingAt(c.peaks, 6), static_cast<int64_t>(c.peaks.size()), 6);
        EXPECT_EQ(reading.text, c.text) << testing::PrintToString(c.peaks);
        EXPECT_EQ(reading.characterScores, std::vector<float>(c.text.size(), 0.9f)) << testing::PrintToString(c.peaks);
    }
    // Equal scores: the first of them wins, here the blank.
    EXPECT_EQ(net.decodeCtc({0.5f, 0.5f, 0.5f}, 1, 3).text, "");
    // Too few values for the rows claimed: nothing is read past the end.
    EXPECT_EQ(net.decodeCtc({0.1f, 0.9f}, 2, 2).text, "");
}

TEST(Keys, ComeFromTheModelsMetadataBeforeTheKeysBuffer) {
    struct Case {
        std::vector<std::uint8_t> model;
        std::string keysBuffer;
        bool fromModel;
        Keys keys;
    };
    for (const Case& c : std::vector<Case>{
             {test::channelRecognizer("x", true), "a\nb\n", true, {"#", "x", " "}},
             {test::channelRecognizer("x\ny", true), "", true, {"#", "x", "y", " "}},
             {test::channelRecognizer("", true), "a\nb\n", false, {"#", "a", "b", " "}},  // empty entry
             {test::channelRecognizer(), "a\nb\n", false, {"#", "a", "b", " "}},         // no entry
             {test::channelRecognizer(), "", false, {}},
         }) {
        CrnnNet net;
        net.loadModel(c.model.data(), c.model.size(), c.keysBuffer.empty() ? nullptr : c.keysBuffer.data(),
                      c.keysBuffer.size());
        EXPECT_EQ(net.keysFromModel, c.fromModel);
        EXPECT_EQ(net.keys, c.keys);
    }
}

TEST(Recognizer, ReadsPartsOfAnySizeAndKeepsTheLastClassCount) {
    const std::vector<std::uint8_t> model = test::channelRecognizer("g\nr", true);  // blue is the blank
    CrnnNet net;
    net.loadModel(model.data(), model.size(), nullptr, 0);
    EXPECT_EQ(net.lastClassCount, 0);

    // 10 rows, 100 columns (scaled to 480 x 48): red, then green, then blue.
    cv::Mat part(10, 100, CV_8UC3, cv::Scalar(255, 0, 0));
    part(cv::Rect(0, 0, 30, 10)).setTo(cv::Scalar(0, 0, 255));
    part(cv::Rect(30, 0, 30, 10)).setTo(cv::Scalar(0, 255, 0));
    const LineReading reading = net.getTextLine(part);
    EXPECT_EQ(reading.text, "rg");
    EXPECT_EQ(net.lastClassCount, 3);

    const std::vector<LineReading> lines = net.readLines({part, cv::Mat(20, 20, CV_8UC3, cv::Scalar(0, 255, 0))}, "", "");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "rg");
    EXPECT_EQ(lines[1].text, "g");
    EXPECT_GE(lines[1].time, 0.0);
}

// Parts of several widths, each reading as its own sequence of channels: read several at once, every reading
// must land at its own part's place, whatever order the threads took them in.
TEST(Recognizer, ReadsManyPartsAtOnceAsItWouldOneAfterAnother) {
    const std::vector<std::uint8_t> model = test::channelRecognizer("g\nr", true);  // blue is the blank
    CrnnNet net;
    net.setThreadCount(4);
    net.loadModel(model.data(), model.size(), nullptr, 0);
    std::vector<cv::Mat> parts;
    for (int i = 0; i < 12; ++i) {
        // Widths that rise and fall, so that the widest parts are neither first nor last.
        cv::Mat part(16, 8 + ((i * 7) % 12) * 6, CV_8UC3, cv::Scalar(255, 0, 0));
        for (int stripe = 0; stripe < part.cols / 6; ++stripe)
            part(cv::Rect(stripe * 6, 0, 3, part.rows)).setTo((i >> (stripe % 4)) & 1 ? cv::Scalar(0, 0, 255)
                                                                                        : cv::Scalar(0, 255, 0));
        parts.push_back(part);
    }
    parts.push_back(cv::Mat());  // nothing to read

    const std::vector<LineReading> together = net.readLines(parts, "", "");
    ASSERT_EQ(together.size(), parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const LineReading alone = net.getTextLine(parts[i]);
        EXPECT_EQ(together[i].text, alone.text) << "part " << i;
        // Read by two sessions of the same model, with different thread teams: equal up to float noise.
        ASSERT_EQ(together[i].characterScores.size(), alone.characterScores.size()) << "part " << i;
        for (std::size_t c = 0; c < alone.characterScores.size(); ++c)
            EXPECT_NEAR(together[i].characterScores[c], alone.characterScores[c], 1e-5f) << "part " << i;
    }
    EXPECT_EQ(together.back().text, "");
    EXPECT_EQ(net.lastClassCount, 3);
}

TEST(Recognizer, AFailureOnAnyThreadEndsTheReadWithItsError) {
    const std::vector<std::uint8_t> model = test::identityModel();  // four dimensions, not {1, n, k}
    CrnnNet net;
    net.setThreadCount(4);
    net.loadModel(model.data(), model.size(), "a\nb", 3);
    const std::vector<cv::Mat> parts(9, cv::Mat(10, 30, CV_8UC3, cv::Scalar(0, 255, 0)));
    try {
        net.readLines(parts, "", "");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the recognizer's output is not {1, n, k}");
    }
    EXPECT_EQ(net.lastClassCount, 0);
}

}  // namespace
}  // namespace vel::ocr
