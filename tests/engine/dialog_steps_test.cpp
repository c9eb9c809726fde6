// Message and confirmation boxes through the box log, notifications and log lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "executor_test_support.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace vel::test {
namespace {

RecordedEvent box(EventType type, std::string text, std::string target = {}) {
    RecordedEvent event = step(type);
    event.text = std::move(text);
    event.target = std::move(target);
    return event;
}

RecordedEvent labelledMark(std::string name) {
    RecordedEvent event = mark(name);
    // The label is what a confirmation's target refers to. mark gets the name first, because the
    // move leaves it unspecified.
    event.label = std::move(name);
    return event;
}

TEST(DialogSteps, BoxesAreShownWithExpandedTextAndConfirmationAnswersSteerTheRun) {
    struct Case {
        const char* answer;
        std::string target;
        std::string trace;
    };
    // Answering yes runs on through both marks. Answering no jumps to the target and skips the
    // first mark, but with an empty target it runs on just like yes.
    for (const Case& c : {Case{"yes", "no", "yes no"}, Case{"no", "no", "no"}, Case{"no", "", "yes no"}}) {
        SCOPED_TRACE(std::string(c.answer) + " -> " + c.target);
        // A new directory for each case keeps the log down to the two boxes of that run.
        auto log = makeTempDir() / "boxes.log";
        ScopedEnv logEnv("VELMARON_BOX_LOG", log.string());
        ScopedEnv answerEnv("VELMARON_BOX_ANSWER", c.answer);
        ExecutorHarness h;
        EXPECT_EQ(h.play({setVar("n", "3"), box(EventType::MessageBox, "Done ${n}\nbye"),
                          box(EventType::ConfirmBox, "Go on with ${n}?", c.target), mark("yes"), labelledMark("no")}),
                  c.trace);
        EXPECT_EQ(h.player.lastError(), "");
        // A line break inside the text is logged as a backslash and an n, so each box stays on one
        // line.
        EXPECT_EQ(readFile(log),
                  "Velmaron|information|ok|Done 3\\nbye\n"
                  "Velmaron|question|yesno|Go on with 3?\n");
    }
}

TEST(DialogSteps, NotifyCallsTheCallbackOnTheWorkerAndLogs) {
    ExecutorHarness h;
    LogCapture log;
    std::vector<std::string> notified;
    std::thread::id callbackThread;
    // Set before play starts the run. The captured variables need no lock, because play stops the
    // player before the checks read them.
    h.player.notifyCallback = [&](const std::string& text) {
        notified.push_back(text);
        callbackThread = std::this_thread::get_id();
    };
    EXPECT_EQ(h.play({setVar("n", "7"), box(EventType::Notify, "found ${n}"), box(EventType::LogMessage, "plain ${n}"),
                      mark("end")}),
              "end");
    EXPECT_EQ(notified, std::vector<std::string>{"found 7"});
    // A default thread id would pass this as well; the check on notified is what proves that the
    // callback ran.
    EXPECT_NE(callbackThread, std::this_thread::get_id());
    EXPECT_TRUE(log.has("INFO Notify: found 7"));
    EXPECT_TRUE(log.has("INFO plain 7"));
}

TEST(DialogSteps, NotifyWithoutCallbackOnlyLogs) {
    ExecutorHarness h;
    LogCapture log;
    // With no callback set, the step must still let the run reach the mark.
    EXPECT_EQ(h.play({box(EventType::Notify, "hello"), mark("end")}), "end");
    EXPECT_TRUE(log.has("INFO Notify: hello"));
}

}  // namespace
}  // namespace vel::test
