// The OCR layer over scripted engines: which engine reads, with which page mode and offset, what the
// external provider's text becomes, and what the read-text step is told when an engine cannot run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_ocr_engines.h"
#include "foundation/logger.h"
#include "ocr/engine_start_gate.h"
#include "ocr/ocr.h"
#include "ocr/tesseract_page_mode.h"

namespace vel::test {
namespace {

using namespace std::chrono_literals;

// An all-white picture with one 32-bit value per pixel and no padding between rows. The width is
// cast first so that the product is computed as size_t and not in 32 bits.
Image blank(int32_t width, int32_t height) {
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<size_t>(width) * height, 0xFFFFFFFFu);
    return image;
}

// Each test starts from the defaults of a fresh process.
class OcrLayer : public testing::Test {
protected:
    // The default engine, page mode and provider belong to the process, not to the fixture, so a
    // value left by one test would change the next.
    void SetUp() override {
        resetFakeOcrEngines();
        ocr::setDefaultEngine(0);
        ocr::setTesseractPageMode(11);
        ocr::externalOcrProvider() = nullptr;
    }
    // Some tests install a provider that captures their local variables by reference. It has to go
    // before anything can call it after the test has ended.
    void TearDown() override { ocr::externalOcrProvider() = nullptr; }
};

TEST_F(OcrLayer, EngineChoice) {
    struct Case {
        int defaultEngine;
        int optionEngine;
        const char* reads;  // "" for the external provider, which is not installed
    };
    // An option of -1 means the default engine decides. Unknown numbers fall back to the built-in
    // engine, as a default (7, -3) and as an option: option 5 reads with the built-in one although
    // the default is 1.
    const Case cases[] = {
        {0, -1, "builtin"}, {1, -1, "tesseract"}, {7, -1, "builtin"}, {-3, -1, "builtin"},
        {0, 1, "tesseract"}, {1, 0, "builtin"}, {1, 5, "builtin"}, {0, 2, ""}, {2, -1, ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(testing::Message() << "default " << row.defaultEngine << ", option " << row.optionEngine);
        // Resetting in each round empties the list of calls, so the checks below see this round's
        // read alone.
        resetFakeOcrEngines().answer = linesResult({"Text"});
        ocr::setDefaultEngine(row.defaultEngine);
        const ocr::ReadResult result = ocr::recognize(blank(30, 20), {.engine = row.optionEngine});
        if (*row.reads == '\0') {
            // A missing external provider is not replaced by another engine. The scripted answer
            // carries 1 ms, so a time of 0 also shows that nothing was read.
            EXPECT_TRUE(fakeOcrEngines().calls.empty());
            EXPECT_EQ(result.text, "");
            EXPECT_EQ(result.elapsedMs, 0.0);
        } else {
            ASSERT_EQ(fakeOcrEngines().calls.size(), 1u);
            EXPECT_EQ(fakeOcrEngines().calls[0].engine, row.reads);
            EXPECT_EQ(result.text, "Text");
        }
    }
}

TEST_F(OcrLayer, AvailabilityAndErrorFollowTheDefaultEngine) {
    FakeOcrEngines& fakes = fakeOcrEngines();
    fakes.tesseractReady = false;
    fakes.tesseractError = "Tesseract failed to start";
    fakes.builtinError = "";
    struct Case {
        int defaultEngine;
        bool available;
        const char* error;
    };
    // Engine 2 without a provider is unavailable but has no error text. The unknown default 9
    // behaves like engine 0.
    const Case cases[] = {
        {0, true, ""}, {1, false, "Tesseract failed to start"}, {2, false, ""}, {9, true, ""},
    };
    for (const Case& row : cases) {
        ocr::setDefaultEngine(row.defaultEngine);
        EXPECT_EQ(ocr::isAvailable(), row.available) << row.defaultEngine;
        EXPECT_EQ(ocr::engineError(), row.error) << row.defaultEngine;
    }
    // engineAvailable answers for the engine it is asked about, whatever the default, which is 9
    // at this point. Engine 2 becomes available as soon as a provider is installed.
    EXPECT_TRUE(ocr::engineAvailable(0));
    EXPECT_FALSE(ocr::engineAvailable(1));
    EXPECT_FALSE(ocr::engineAvailable(2));
    ocr::externalOcrProvider() = [](const Image&, std::string&, std::string&) { return true; };
    EXPECT_TRUE(ocr::engineAvailable(2));
}

// Without their module neither engine runs, and each says so in its own words.
TEST_F(OcrLayer, EnginesThatCouldNotBeLoaded) {
    fakeOcrEngines().loaded = false;
    ocr::setDefaultEngine(1);
    EXPECT_FALSE(ocr::isAvailable());
    // The loader's reason is passed on for the built-in engine alone, behind a prefix. Tesseract's
    // message stays a fixed text.
    EXPECT_EQ(ocr::engineError(), "Tesseract failed to start");
    ocr::setDefaultEngine(0);
    EXPECT_FALSE(ocr::isAvailable());
    EXPECT_EQ(ocr::engineError(), "OCR failed to start: dlopen: no such module");
    // Reading without a module gives an empty result and must not reach for the missing engine
    // table.
    EXPECT_EQ(ocr::recognize(blank(10, 10), {}).lines.size(), 0u);
}

TEST_F(OcrLayer, PageModeOfTesseractReads) {
    ocr::setDefaultEngine(1);
    ocr::recognize(blank(10, 10), {});
    // A mode outside the table is ignored, so the second read still uses 11.
    ocr::setPageMode(5);  // not one of the table's modes
    ocr::recognize(blank(10, 10), {});
    ocr::setPageMode(6);
    ocr::recognize(blank(10, 10), {});
    // Options apply to this one read and take precedence over the mode 6 set before.
    ocr::recognize(blank(10, 10), {.pageMode = 7, .noDictionary = true, .whitelist = "0123456789"});
    const auto& calls = fakeOcrEngines().calls;
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].pageMode, 11);
    EXPECT_EQ(calls[1].pageMode, 11);
    EXPECT_EQ(calls[2].pageMode, 6);
    EXPECT_EQ(calls[3].pageMode, 7);
    EXPECT_TRUE(calls[3].noDictionary);
    EXPECT_EQ(calls[3].whitelist, "0123456789");

    int accepted = 0;
    for (int psm = -2; psm <= 20; ++psm) {
        // 99 lies outside the range tried, so a refused number cannot be counted because it
        // happens to equal a mode left from before.
        ocr::setTesseractPageMode(99);
        ocr::setPageMode(psm);
        if (ocr::tesseractPageMode() == psm) ++accepted;
    }
    // Of the 23 numbers from -2 to 20, exactly as many are accepted as the table has entries, so
    // table and setter agree.
    EXPECT_EQ(accepted, 8);
    ASSERT_EQ(ocr::pageModes().size(), 8u);
    EXPECT_STREQ(ocr::pageModes().front().name, "Scattered text (default)");
}

TEST_F(OcrLayer, RegionReads) {
    const Image picture = blank(200, 100);
    struct Case {
        Rect region;
        bool reads;
        Rect part;
        Point offset;
    };
    // The region is cut to the picture before the read. {180, 90, 50, 30} in a 200 x 100 picture
    // leaves 200 - 180 = 20 by 100 - 90 = 10. The offset is the top-left corner of what is left,
    // while the part itself starts at {0, 0}.
    const Case cases[] = {
        {{0, 0, 0, 50}, true, {0, 0, 200, 100}, {0, 0}},        // no width: the whole picture
        {{20, 10, 50, 30}, true, {0, 0, 50, 30}, {20, 10}},      // inside
        {{180, 90, 50, 30}, true, {0, 0, 20, 10}, {180, 90}},    // cut at the picture's edge
        {{300, 10, 50, 30}, false, {}, {}},                      // wholly outside: no engine runs
    };
    for (const Case& row : cases) {
        resetFakeOcrEngines().answer = linesResult({"x"});
        const ocr::ReadResult result = ocr::recognizeRegion(picture, row.region, {.engine = 1});
        if (!row.reads) {
            // A region wholly outside differs from one without width: it gives an empty result,
            // not a read of the whole picture.
            EXPECT_TRUE(fakeOcrEngines().calls.empty());
            EXPECT_TRUE(result.lines.empty());
            continue;
        }
        ASSERT_EQ(fakeOcrEngines().calls.size(), 1u);
        EXPECT_EQ(fakeOcrEngines().calls[0].picture, row.part);
        EXPECT_EQ(fakeOcrEngines().calls[0].offset, row.offset);
    }
}

TEST_F(OcrLayer, ExternalProviderText) {
    std::string give;
    bool succeeds = true;
    // The provider captures by reference, so changing give and succeeds below scripts the next
    // read without installing it again.
    ocr::externalOcrProvider() = [&](const Image&, std::string& text, std::string& error) {
        text = give;
        error = "quota used up";
        // Makes the time of a successful read measurable, which the check for more than 0 below
        // relies on.
        std::this_thread::sleep_for(1ms);
        return succeeds;
    };
    // The text is split at line feeds, each line loses its carriage return and outer blanks, and
    // empty lines are dropped. That leaves "a" and "b", while result.text keeps the provider's
    // text unchanged.
    give = "a\r\n\nb ";
    ocr::ReadResult result = ocr::recognize(blank(10, 10), {.engine = 2});
    ASSERT_EQ(result.lines.size(), 2u);
    EXPECT_EQ(result.lines[0].text, "a");
    EXPECT_EQ(result.lines[1].text, "b");
    EXPECT_EQ(result.lines[1].box, Rect{});
    EXPECT_EQ(result.lines[1].confidence, 1.0f);
    EXPECT_EQ(result.text, "a\r\n\nb ");

    give = "";
    result = ocr::recognize(blank(10, 10), {.engine = 2});
    EXPECT_TRUE(result.lines.empty());
    EXPECT_EQ(result.text, "");
    // Empty text from a provider that succeeded still counts as a read, so it has a time. A failed
    // read below reports 0.
    EXPECT_GT(result.elapsedMs, 0.0);

    std::vector<std::string> logged;
    // The sink holds a reference to the local list, so the sinks are cleared before the test
    // returns.
    addLogSink([&](LogLevel level, const std::string& line) {
        if (level == LogLevel::Warn) logged.push_back(line);
    });
    succeeds = false;
    give = "ignored";
    // On failure the text the provider filled in is discarded, and its error goes to the log as a
    // single warning.
    result = ocr::recognize(blank(10, 10), {.engine = 2});
    EXPECT_TRUE(result.lines.empty());
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.elapsedMs, 0.0);
    clearLogSinks();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("quota used up"), std::string::npos);
}

// While the engines start beside a run, reads wait and then see the choice the start made.
TEST_F(OcrLayer, ReadsWaitForTheEngineStart) {
    // The hold must be in place before the thread starts, or the reader could answer at once.
    ocr::holdReadsForEngineStart();
    std::atomic<bool> answered{false};
    std::atomic<bool> sawTesseract{false};
    std::thread reader([&] {
        // && asks for availability first, so the default engine is read after the wait and has to
        // be the one chosen below.
        sawTesseract = ocr::isAvailable() && ocr::defaultEngine() == 1;
        answered = true;
    });
    // A slow machine cannot make this check fail wrongly: a reader not yet scheduled has not
    // answered either.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(answered.load());
    // Asked while the hold is on. If this call waited too, the test would hang, since the release
    // comes later on this same thread.
    EXPECT_TRUE(ocr::engineAvailable(1));  // the start's own question does not wait
    // The choice comes before the release; in the other order the reader could wake up and still
    // see engine 0.
    ocr::setDefaultEngine(1);
    ocr::releaseReadsAfterEngineStart();
    reader.join();
    EXPECT_TRUE(sawTesseract.load());
}

// A run that is stopped while the engines start stops waiting for them.
TEST_F(OcrLayer, AStopEndsTheWaitForTheEngineStart) {
    ocr::holdReadsForEngineStart();
    std::atomic<bool> running{true};
    // -1 means the wait has not returned, 0 that it was stopped, and 1 that the start is over.
    std::atomic<int> answer{-1};
    std::thread reader([&] { answer = ocr::awaitEngineStart(&running) ? 1 : 0; });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(answer.load(), -1);
    // Nothing but the flag changes here and no release is sent, so the wait has to notice the flag
    // by itself.
    running = false;
    reader.join();
    EXPECT_EQ(answer.load(), 0);
    // SetUp does not lift the hold, so it is released here; otherwise reads in later tests of this
    // process would wait.
    ocr::releaseReadsAfterEngineStart();
    EXPECT_TRUE(ocr::awaitEngineStart(&running));  // nothing under way: no wait, whatever the flag
}

}  // namespace
}  // namespace vel::test
