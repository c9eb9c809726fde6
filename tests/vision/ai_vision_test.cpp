/*
 * Checks the way a question reaches the AI provider and how failed tries are repeated. askAi goes
 * through the globally installed provider hook, while askWithRetry is called directly with a fake
 * provider and a fake clock, so a minute of pauses takes no real time. The provider records when
 * it was called and fails a set number of times; the clock advances by its sleeps and by the time
 * a call is said to take. Tests compare the resulting call times, outputs and log lines with the
 * expected schedule.
 */
#include "vision/ai_vision.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "foundation/image_codec.h"
#include "foundation/logger.h"

namespace vel::vision {
namespace {

constexpr int64_t kNsPerMs = 1'000'000;
constexpr const char* kNoProvider = "AI vision needs the Velmaron app and a signed-in account.";

// A clock that only moves when the code under test sleeps (or a fake provider takes time).
struct FakeClock {
    int64_t nowNs = 5'000 * kNsPerMs;  // not zero: the loop must measure from its own start
    std::vector<int64_t> sleepsUs;
    std::function<void()> afterSleep;

    // Both functions capture this object, so it must outlive the clock it hands out.
    RetryClock clock() {
        return RetryClock{[this] { return nowNs; },
                          [this](int64_t us) {
                              sleepsUs.push_back(us);
                              // Time moves before afterSleep runs, so a test's callback sees the
                              // moment at which the sleep ended. Sleeps are in microseconds and
                              // the clock in nanoseconds, hence the factor 1000.
                              nowNs += us * 1000;
                              if (afterSleep) afterSleep();
                          }};
    }
};

// Fails `failures` times (taking `callMs` each), then answers. Records when it was called.
struct FakeProvider {
    // Null for tests that go through askAi on the real clock; call times are then recorded as 0
    // and only their number matters.
    FakeClock* clock = nullptr;
    int failures = 0;
    int64_t callMs = 0;
    std::vector<int64_t> callTimesMs;
    std::string lastQuestion;
    int lastMode = -1;
    std::string lastModel;
    std::vector<uint8_t> lastPicture;

    AiVisionProvider hook() {
        // Captures this object, so the hook must not be called after the provider is gone. What it
        // records stays readable through the fixture.
        return [this](const std::vector<uint8_t>& picture, const std::string& question, int mode,
                      const AiRequest& request, std::string& answer, std::vector<double>& points, std::string& error) {
            const int64_t startNs = clock ? clock->nowNs : 0;
            // The start of the call is recorded before callMs is added, so the offsets in the
            // tests are start times.
            callTimesMs.push_back(startNs / kNsPerMs);
            if (clock) clock->nowNs += callMs * kNsPerMs;
            lastPicture = picture;
            lastQuestion = question;
            lastMode = mode;
            lastModel = request.model;
            // Appends, so leftovers of an earlier try would show.
            points.push_back(static_cast<double>(callTimesMs.size()));
            // The current call is already counted here: with failures = 2, calls 1 and 2 fail and
            // call 3 answers. Clearing callTimesMs therefore also restarts the count of failures.
            if (static_cast<int>(callTimesMs.size()) <= failures) {
                error += "busy " + std::to_string(callTimesMs.size());
                answer += "partial";
                return false;
            }
            answer += "Two buttons";
            points.insert(points.end(), {25, 50});
            return true;
        };
    }
};

class AiVisionTest : public testing::Test {
protected:
    void SetUp() override {
        clearLogSinks();
        addLogSink([this](LogLevel level, const std::string& line) {
            if (level == LogLevel::Info) infoLines.push_back(line);
        });
        // The hook is shared by the whole process, so each test starts with none installed.
        aiVisionProvider() = nullptr;
        provider.clock = &fake;
    }
    void TearDown() override {
        // An installed hook points into this fixture's provider and must be dropped before the
        // fixture is destroyed.
        aiVisionProvider() = nullptr;
        clearLogSinks();
    }

    bool retry(const AiRequest& request) {
        // Goes around askAi and the installed hook. The three picture bytes are no real image,
        // which is fine because the fake provider only stores them.
        return askWithRetry(provider.hook(), {1, 2, 3}, "how many?", 0, request, answer, points, error, fake.clock());
    }

    // Start-relative times of the provider calls, in ms.
    std::vector<int64_t> callOffsetsMs() const {
        std::vector<int64_t> offsets;
        // front() is read only inside the loop, so no recorded calls simply give an empty list.
        for (const int64_t ms : provider.callTimesMs) offsets.push_back(ms - provider.callTimesMs.front());
        return offsets;
    }

    FakeClock fake;
    FakeProvider provider;
    std::vector<std::string> infoLines;
    std::string answer;
    std::vector<double> points;
    std::string error;
};

Image opaque(int32_t width, int32_t height, uint32_t pixel) {
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), pixel);
    return image;
}

TEST_F(AiVisionTest, WithoutProviderEveryQuestionIsRefused) {
    EXPECT_FALSE(aiVisionAvailable());
    // The empty picture gets the same error as the real one, which shows that the missing provider
    // is reported before the picture is looked at.
    for (const Image& picture : {opaque(10, 10, 0xFF000000u), Image{}}) {
        answer = "old";
        points = {1};
        EXPECT_FALSE(askAi(picture, "what?", 0, AiRequest{}, answer, points, error));
        EXPECT_EQ(error, kNoProvider);
        EXPECT_TRUE(answer.empty());
        EXPECT_TRUE(points.empty());
    }
}

TEST_F(AiVisionTest, AsksTheInstalledProviderWithAPngOfThePicture) {
    provider.clock = nullptr;
    aiVisionProvider() = provider.hook();
    ASSERT_TRUE(aiVisionAvailable());

    EXPECT_FALSE(askAi(Image{}, "what?", 0, AiRequest{}, answer, points, error));
    EXPECT_EQ(error, "There was nothing to look at.");
    // The empty picture is refused before the provider is asked, so the next question is still
    // call number 1.
    EXPECT_TRUE(provider.callTimesMs.empty());

    AiRequest request;
    request.model = "fast";
    const Image picture = opaque(30, 20, 0xFF102030u);
    ASSERT_TRUE(askAi(picture, "how many?", 3, request, answer, points, error));
    EXPECT_EQ(answer, "Two buttons");
    // The leading 1 is the number of the call, followed by the two values of a successful answer.
    EXPECT_EQ(points, (std::vector<double>{1, 25, 50}));
    EXPECT_EQ(provider.lastQuestion, "how many?");
    EXPECT_EQ(provider.lastMode, 3);
    EXPECT_EQ(provider.lastModel, "fast");
    ASSERT_GT(provider.lastPicture.size(), 8u);
    EXPECT_EQ(provider.lastPicture[1], 'P');
    EXPECT_EQ(decodeImage(provider.lastPicture).pixels, picture.pixels);
}

TEST_F(AiVisionTest, NoBudgetMeansOneTryWithTheProvidersError) {
    provider.failures = 5;
    for (const int32_t budgetMs : {0, -1}) {
        // Restarts the provider's count, so both rounds expect "busy 1". An error left over from
        // the first round would show as "busy 1busy 1", because the provider appends.
        provider.callTimesMs.clear();
        AiRequest request;
        request.retryBudgetMs = budgetMs;
        EXPECT_FALSE(retry(request));
        EXPECT_EQ(provider.callTimesMs.size(), 1u) << budgetMs;
        EXPECT_EQ(error, "busy 1");
        EXPECT_EQ(answer, "partial");  // a failed try keeps its own outputs
    }
    EXPECT_TRUE(fake.sleepsUs.empty());
    EXPECT_TRUE(infoLines.empty());

    // Through askAi as well, on the real clock: no pause is ever taken.
    provider.clock = nullptr;
    provider.callTimesMs.clear();
    aiVisionProvider() = provider.hook();
    EXPECT_FALSE(askAi(opaque(4, 4, 0xFFFFFFFFu), "q", 0, AiRequest{}, answer, points, error));
    EXPECT_EQ(error, "busy 1");
}

TEST_F(AiVisionTest, FailsTwiceThenAnswersWithGrowingPauses) {
    provider.failures = 2;
    AiRequest request;
    request.retryBudgetMs = 60000;
    ASSERT_TRUE(retry(request));
    EXPECT_EQ(answer, "Two buttons");
    // Only the third call's number is left; without clearing, the 1 and 2 of the failed calls
    // would stand before it.
    EXPECT_EQ(points, (std::vector<double>{3, 25, 50}));  // cleared before every try
    EXPECT_TRUE(error.empty());
    // Pauses of 1 s and 2 s after instant failures put the calls at 0, 1000 and 1000 + 2000 = 3000
    // ms.
    EXPECT_EQ(callOffsetsMs(), (std::vector<int64_t>{0, 1000, 3000}));
    ASSERT_EQ(infoLines.size(), 2u);
    EXPECT_TRUE(infoLines[0].ends_with("1 failed (busy 1) - asking again in 1s")) << infoLines[0];
    EXPECT_TRUE(infoLines[1].ends_with("2 failed (busy 2) - asking again in 2s")) << infoLines[1];
    // The pauses are taken in slices of at most 50 ms so a stop is seen quickly.
    for (const int64_t us : fake.sleepsUs) EXPECT_LE(us, 50'000);
}

TEST_F(AiVisionTest, RetryScheduleFillsTheBudget) {
    struct Case {
        int64_t callMs;
        int32_t budgetMs;
        std::vector<int64_t> offsetsMs;
    };
    const Case cases[] = {
        // Instant failures: pauses of 1, 2, 4, then 8 s; the next try at 63 s would be past the budget.
        {0, 60000, {0, 1000, 3000, 7000, 15000, 23000, 31000, 39000, 47000, 55000}},
        // Slow failures leave room for fewer tries.
        {10000, 60000, {0, 11000, 23000, 37000, 55000}},
        // A retry that would start exactly at the end of the budget is not made.
        {0, 3000, {0, 1000}},
        {0, 3001, {0, 1000, 3000}},
    };
    for (const Case& c : cases) {
        // The clock is not set back between cases. That does no harm, because the offsets count
        // from the first call of each case and the budget from the loop's own start.
        provider.callTimesMs.clear();
        provider.failures = 1000;
        provider.callMs = c.callMs;
        AiRequest request;
        request.retryBudgetMs = c.budgetMs;
        EXPECT_FALSE(retry(request));
        EXPECT_EQ(callOffsetsMs(), c.offsetsMs) << "call " << c.callMs << " ms, budget " << c.budgetMs;
        // The number in the error is that of the last try, so errors of earlier tries must not be
        // kept or joined.
        EXPECT_EQ(error, "busy " + std::to_string(c.offsetsMs.size()));
    }
}

TEST_F(AiVisionTest, StopDuringAPauseEndsTheQuestionWithinASlice) {
    std::atomic<bool> running{true};
    provider.failures = 1000;
    AiRequest request;
    request.retryBudgetMs = 60000;
    request.running = &running;
    // The first pause ends at 1000 ms and the second would end at 3000 ms, so 2500 ms falls inside
    // the second, after two calls.
    const int64_t stopAtNs = fake.nowNs + 2'500 * kNsPerMs;  // inside the second pause
    int64_t stoppedSeenNs = 0;
    fake.afterSleep = [&] {
        // exchange returns the old value, so only the first sleep that reaches the stop time
        // records it; later sleeps would leave it unchanged and fail the last check.
        if (fake.nowNs >= stopAtNs && running.exchange(false)) stoppedSeenNs = fake.nowNs;
    };

    EXPECT_FALSE(retry(request));
    EXPECT_EQ(error, "Stopped before the answer arrived.");
    EXPECT_EQ(provider.callTimesMs.size(), 2u);
    // The second try had left "partial" in the answer, so a stop must clear it, unlike a plain
    // failure.
    EXPECT_TRUE(answer.empty());
    ASSERT_GT(stoppedSeenNs, 0);
    EXPECT_LE(stoppedSeenNs - stopAtNs, 50 * kNsPerMs);
    EXPECT_EQ(fake.nowNs, stoppedSeenNs);  // no further sleep after the flag was cleared
}

TEST_F(AiVisionTest, StopAtTheVeryEndOfAPauseStartsNoFurtherTry) {
    std::atomic<bool> running{true};
    provider.failures = 1000;
    AiRequest request;
    request.retryBudgetMs = 60000;
    request.running = &running;
    const int64_t resumeNs = fake.nowNs + 1000 * kNsPerMs;
    fake.afterSleep = [&] {
        // The flag falls in the slice that completes the first 1 s pause, so it has to be tested
        // again after the last slice and before the next call.
        if (fake.nowNs >= resumeNs) running = false;
    };
    EXPECT_FALSE(retry(request));
    EXPECT_EQ(provider.callTimesMs.size(), 1u);
    EXPECT_EQ(error, "Stopped before the answer arrived.");
}

TEST_F(AiVisionTest, StoppedFlagAfterAFailedTryKeepsTheProvidersError) {
    // The flag is down from the start, yet the first call is still made. No pause has begun when
    // the stop is noticed, so the provider's own error is kept rather than the stop message.
    std::atomic<bool> running{false};
    provider.failures = 1000;
    AiRequest request;
    request.retryBudgetMs = 60000;
    request.running = &running;
    EXPECT_FALSE(retry(request));
    EXPECT_EQ(provider.callTimesMs.size(), 1u);
    EXPECT_EQ(error, "busy 1");
    EXPECT_TRUE(fake.sleepsUs.empty());
}

TEST(AiModeNameTest, Names) {
    // Only 2 and 3 have names of their own; other numbers, negative or too large ones included,
    // fall back to "count".
    const std::pair<int, const char*> cases[] = {{2, "explain"}, {3, "read"},  {0, "count"},
                                                 {1, "count"},   {4, "count"}, {-2, "count"}};
    for (const auto& [mode, name] : cases) EXPECT_STREQ(aiModeName(mode), name) << mode;
}

}  // namespace
}  // namespace vel::vision
