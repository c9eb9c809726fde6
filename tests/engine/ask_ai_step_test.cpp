// The ask-AI step: its refusals without a provider (as in the player), and with a fake provider the
// picture it sends and the variables it writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../vision/vision_fixtures.h"
#include "engine/ask_ai_step.h"
#include "executor_test_support.h"
#include "vision/ai_vision.h"

namespace vel::test {
namespace {

using vision::test::noise;

RecordedEvent ask(const std::string& var, const std::string& text) {
    RecordedEvent event = step(EventType::VisionAsk);
    event.var = var;
    event.text = text;
    return event;
}

// Takes the event by value, so the caller's copy keeps its own region. An empty Rect means no
// region: the step then looks at the whole capture.
RecordedEvent withRegion(RecordedEvent event, Rect region) {
    event.rx = region.x;
    event.ry = region.y;
    event.rw = region.w;
    event.rh = region.h;
    return event;
}

// Width and height from a PNG file's header.
Rect pngSize(const std::vector<uint8_t>& file) {
    // PNG stores numbers with the high byte first. Each byte is widened to unsigned before the
    // shift, so a high bit never lands in the sign of an int.
    auto be32 = [&](size_t at) {
        return static_cast<int32_t>(uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 |
                                    uint32_t{file[at + 2]} << 8 | uint32_t{file[at + 3]});
    };
    // An 8-byte signature, then the length and type of the first chunk, put the width at byte 16
    // and the height at byte 20. A shorter file gives an empty Rect, because be32 does no bounds
    // check itself.
    return file.size() < 24 ? Rect{} : Rect{0, 0, be32(16), be32(20)};
}

// Installs a provider for one test; the hook is process-wide, so it is emptied again afterwards.
class FakeProvider {
public:
    bool answers = true;
    std::string answer = "Two buttons";
    // Pairs of x and y in percent of the picture sent, not pixels.
    std::vector<double> points = {25, 50, 75, 50, 10};  // the last number has no partner
    std::string error;
    // What the step sent.
    Rect pictureSize;
    std::string question;
    int mode = -1;
    std::string model;
    int calls = 0;

    FakeProvider() {
        // The hook holds a pointer to this object, so the fake must stay in place and outlive the
        // run. The tests declare it before the harness, which is therefore destroyed first.
        vision::aiVisionProvider() = [this](const std::vector<uint8_t>& picture, const std::string& asked, int role,
                                            const vision::AiRequest& request, std::string& answerOut,
                                            std::vector<double>& pointsOut, std::string& errorOut) {
            ++calls;
            pictureSize = pngSize(picture);
            question = asked;
            mode = role;
            model = request.model;
            if (!answers) {
                errorOut = error;
                return false;
            }
            answerOut = answer;
            pointsOut = points;
            return true;
        };
    }
    ~FakeProvider() { vision::aiVisionProvider() = nullptr; }
};

// The placeholder tells a variable that was never written from one that was set to an empty
// string.
std::string var(ExecutorHarness& h, const std::string& name) { return h.player.variable(name).value_or("<unset>"); }

TEST(AskAiStep, RefusalsInOrderWithoutAProvider) {
    struct Case {
        RecordedEvent step;
        const char* message;
        int counted;
    };
    // A missing provider is found only after the question has been counted, while a missing
    // variable or a question of nothing but whitespace is refused before that. None of the three
    // gets as far as a screen capture.
    const Case cases[] = {
        {ask("q", "How many buttons?"),
         "AI vision needs the Velmaron app and a signed-in account; an exported program cannot use it", 1},
        {ask("", "How many buttons?"), "ask_ai has no variable to store the answer in", 0},
        {ask("q", " \t\r\n"), "ask_ai has no question to ask", 0},
    };
    for (const Case& row : cases) {
        ExecutorHarness h;
        EXPECT_EQ(h.play({row.step, mark("never")}), "");
        EXPECT_EQ(h.player.lastError(), row.message);
        EXPECT_EQ(h.player.aiQuestionsThisRun, row.counted) << row.message;
        EXPECT_EQ(h.screen.captures(), 0);
    }
}

TEST(AskAiStep, AnswerAndPointsOfARegionLandOnTheDesktop) {
    FakeProvider provider;
    ExecutorHarness h;
    h.screen.show(frameAt(noise(1400, 700, 1)));
    RecordedEvent question = withRegion(ask("q", "Where are the ${what}?"), Rect{1000, 500, 200, 100});
    question.role = 2;
    question.aimodel = "small";
    // The run sets q.3.x itself before asking, so the last check can show that the answer's two
    // points leave it alone.
    EXPECT_EQ(h.play({setVar("what", "buttons"), setVar("q.3.x", "earlier"), question, mark("after")}), "after");
    EXPECT_EQ(h.player.lastError(), "");
    EXPECT_EQ(provider.pictureSize, (Rect{0, 0, 200, 100}));
    EXPECT_EQ(provider.question, "Where are the buttons?");
    EXPECT_EQ(provider.mode, 2);
    EXPECT_EQ(provider.model, "small");
    EXPECT_EQ(var(h, "q"), "Two buttons");
    // Percentages scale by the region and are then moved to its corner: 1000 + 25% of 200 is 1050,
    // and 500 + 50% of 100 is 550.
    EXPECT_EQ(var(h, "q.1.x"), "1050");
    EXPECT_EQ(var(h, "q.1.y"), "550");
    EXPECT_EQ(var(h, "q.2.x"), "1150");
    EXPECT_EQ(var(h, "q.2.y"), "550");
    EXPECT_EQ(var(h, "q.3.x"), "earlier");  // an unpaired number writes nothing; older points stay
}

TEST(AskAiStep, WithoutARegionPointsAreRelativeToTheCaptureCorner) {
    FakeProvider provider;
    provider.points = {50, 25, 12.5, 100};
    ExecutorHarness h;
    h.screen.show(frameAt(noise(400, 200, 2), {-1920, 10}));
    h.play({ask("q", "Where?")});
    EXPECT_EQ(provider.pictureSize, (Rect{0, 0, 400, 200}));
    // The capture's corner is added in the same way, negative or not: -1920 + 50% of 400 is -1720,
    // and 10 + 25% of 200 is 60. The second point, 12.5 and 100, gives -1920 + 50 and 10 + 200.
    EXPECT_EQ(var(h, "q.1.x"), "-1720");
    EXPECT_EQ(var(h, "q.1.y"), "60");
    EXPECT_EQ(var(h, "q.2.x"), "-1870");
    EXPECT_EQ(var(h, "q.2.y"), "210");
}

TEST(AskAiStep, FailuresWithAProvider) {
    struct Case {
        const char* name;
        bool answers;
        std::string error;
        Rect region;
        bool emptyScreen;
        const char* message;
    };
    const Case cases[] = {
        {"off screen", true, "", Rect{5000, 0, 100, 100}, false, "the region to look at is off screen"},
        {"no capture", true, "", Rect{}, true, "could not capture the screen to look at"},
        {"no answer, no reason", false, "", Rect{}, false, "ask_ai: no answer"},
        {"no answer, a reason", false, "quota used up", Rect{}, false, "ask_ai: quota used up"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        FakeProvider provider;
        provider.answers = row.answers;
        provider.error = row.error;
        ExecutorHarness h;
        // Starts from the default table and replaces only the ask step, so the rest of the run
        // behaves as usual. The table has to be installed before play.
        ExecutorTable table = defaultExecutors(ExecutorServices{&h.fakeLauncher, &h.screen});
        IScreenSource* screen = &h.screen;
        // One try only: the real budget would ask again for a minute.
        table.set(EventType::VisionAsk, [screen](Player& player, RunState&, const RecordedEvent& event) {
            return askAiStep(player, *screen, event, 0);
        });
        h.player.setExecutors(std::move(table));
        // With nothing shown, the capture itself fails, which is the case under test.
        if (!row.emptyScreen) h.screen.show(frameAt(noise(400, 200, 3)));
        h.play({withRegion(ask("q", "Anything?"), row.region)});
        EXPECT_EQ(h.player.lastError(), row.message);
        // A failed question leaves the variable unset, not empty.
        EXPECT_EQ(h.player.variable("q"), std::nullopt);
    }
}

TEST(AskAiStep, SixtyQuestionsPerRun) {
    FakeProvider provider;
    ExecutorHarness h;
    h.screen.show(frameAt(noise(100, 100, 4)));
    // One pass more than the limit of 60. The 61st question must be refused before it reaches the
    // provider, so the call count stays at 60 and the step after the loop is not played.
    RecordedEvent loop = head(LoopKind::Repeat, "", 61);
    const std::vector<RecordedEvent> steps{loop, ask("q", "Again?"), tail(), mark("after")};
    EXPECT_EQ(h.play(steps), "");
    EXPECT_EQ(h.player.lastError(), "stopped after 60 AI vision questions in one run - the macro is probably looping");
    EXPECT_EQ(provider.calls, 60);

    // A new run counts from nought again.
    loop.count = 2;
    EXPECT_EQ(h.play({loop, ask("q", "Again?"), tail(), mark("after")}), "after");
    EXPECT_EQ(h.player.lastError(), "");
    EXPECT_EQ(h.player.aiQuestionsThisRun, 2);
}

}  // namespace
}  // namespace vel::test
