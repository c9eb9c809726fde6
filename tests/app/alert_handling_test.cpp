// Monitor alerts inside the player: the text, the order of what they set off, the chat settings they leave
// behind, the bounded wait for alerts in flight, and the wiring of monitors, notifier and Player.
#include "app/alert_handling.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/monitor_wiring.h"
#include "engine/player.h"
#include "foundation/logger.h"
#include "macro/macro_document.h"
#include "support/null_playback_backend.h"

namespace vel::player {
namespace {

monitor::Alert alertNamed(const std::string& name) {
    monitor::Alert alert;
    alert.name = name;
    return alert;
}

TEST(AlertText, MessageOrADefaultByKindThenNameAndPosition) {
    monitor::Alert placed = alertNamed("logo");
    placed.x = 110;
    placed.y = 80;
    placed.w = 6;
    placed.h = 4;
    placed.score = 0.97;
    EXPECT_EQ(alertText(placed), "\"logo\" appeared.\n\nlogo at 110,80  (6x4)  97.0%");

    monitor::Alert away = alertNamed("logo");
    away.kind = monitor::AlertKind::WentAway;
    EXPECT_EQ(alertText(away), "\"logo\" went away.\n\nlogo ") << "no rectangle: the name and a blank";

    monitor::Alert told = away;
    told.message = "The logo left";
    EXPECT_EQ(alertText(told), "The logo left\n\nlogo ");
}

// Records every action of the handler in order.
class AlertHandlerTest : public testing::Test {
protected:
    AlertHandlerTest() {
        notify::NotifierSettings settings;
        settings.enabled = true;
        settings.tray = false;
        settings.telegram = true;
        settings.botToken = "123:abc";
        settings.chatId = "42";
        settings.discord = true;
        settings.webhookUrl = "https://discord.com/api/webhooks/1/x";
        handler_ = std::make_unique<AlertHandler>(
            AlertActions{
                [this] { events_.push_back("stop"); },
                [this] { events_.push_back("halt"); },
                [this](std::string text) { events_.push_back("box: " + text); },
                [this](const notify::NotifierSettings& applied) {
                    events_.push_back("apply");
                    applied_.push_back(applied);
                },
                [this](const std::string& title, const std::string& text) {
                    events_.push_back("notify " + title + " (" + std::to_string(handler_->alertsInFlight().load()) +
                                      " in flight): " + text);
                },
            },
            settings);
        addLogSink([this](LogLevel level, const std::string& line) {
            if (level == LogLevel::Warn) events_.push_back("warn: " + line);
        });
    }
    ~AlertHandlerTest() override { clearLogSinks(); }

    std::vector<std::string> events_;
    std::vector<notify::NotifierSettings> applied_;
    std::unique_ptr<AlertHandler> handler_;
};

TEST_F(AlertHandlerTest, LogsThenStopsThenOpensTheBoxThenHandsOverToTheChats) {
    monitor::Alert alert = alertNamed("logo");
    alert.message = "Seen";
    alert.stop = true;
    alert.popup = true;
    alert.discord = true;
    handler_->onMonitorAlert(alert);
    EXPECT_EQ(events_, (std::vector<std::string>{"warn: monitor alert: Seen\n\nlogo ", "stop", "halt",
                                                 "box: Seen\n\nlogo ", "apply",
                                                 "notify Velmaron monitor (1 in flight): Seen\n\nlogo "}));
    EXPECT_EQ(handler_->alertsInFlight().load(), 0);

    events_.clear();
    handler_->onMonitorAlert(alertNamed("quiet"));
    EXPECT_EQ(events_, (std::vector<std::string>{"warn: monitor alert: \"quiet\" appeared.\n\nquiet "}))
        << "a row that asks for nothing is only logged";
}

TEST_F(AlertHandlerTest, EachChatAlertLeavesItsChoicesInForce) {
    monitor::Alert telegramOnly = alertNamed("a");
    telegramOnly.telegram = true;
    monitor::Alert discordWithShot = alertNamed("b");
    discordWithShot.discord = true;
    discordWithShot.shot = true;
    handler_->onMonitorAlert(telegramOnly);
    handler_->onMonitorAlert(discordWithShot);
    handler_->onMonitorAlert(telegramOnly);
    ASSERT_EQ(applied_.size(), 3u);
    const auto choices = [](const notify::NotifierSettings& s) {
        return std::to_string(s.telegram) + std::to_string(s.discord) + std::to_string(s.pictureSource);
    };
    EXPECT_EQ(choices(applied_[0]), "100");
    EXPECT_EQ(choices(applied_[1]), "012") << "a screenshot is the whole desktop";
    EXPECT_EQ(choices(applied_[2]), "100");
    for (const notify::NotifierSettings& s : applied_) {
        EXPECT_TRUE(s.enabled);
        EXPECT_FALSE(s.tray);
        EXPECT_EQ(s.botToken, "123:abc");
        EXPECT_EQ(s.chatId, "42");
        EXPECT_EQ(s.webhookUrl, "https://discord.com/api/webhooks/1/x");
    }
}

TEST(AlertsInFlight, WaitIsBoundedToAHundredTimesTwentyMs) {
    std::atomic<int> inFlight{0};
    std::vector<int> sleeps;
    const auto sleep = [&](int ms) {
        sleeps.push_back(ms);
        if (sleeps.size() == 3 && inFlight.load() == 2) inFlight = 0;  // the hand-over ends meanwhile
    };
    awaitAlertsInFlight(inFlight, sleep);
    EXPECT_TRUE(sleeps.empty()) << "nothing in flight: no wait";

    inFlight = 2;
    awaitAlertsInFlight(inFlight, sleep);
    EXPECT_EQ(sleeps, std::vector<int>(3, 20));

    sleeps.clear();
    inFlight = 1;  // stuck
    awaitAlertsInFlight(inFlight, sleep);
    EXPECT_EQ(sleeps, std::vector<int>(100, 20)) << "at most 2 s";
}

// The real wiring on a Player with a null backend, the monitors on a fake screen that always shows the
// watched picture.
class MonitorWiringTest : public testing::Test {
protected:
    void read(const std::string& extra) {
        // An endless run of short sleeps, and one 1x1 crop.
        const std::string json =
            R"({"format": 14, "repeat": 0, "recording": {"events": [{"t": "sleep", "s": 0.02}]}, "crops": {"crops": [)"
            R"({"name": "Logo", "w": 1, "h": 1, "png": )"
            R"("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGMQUDAAAACkAGE0Zn1yAAAAAElFTkSuQmCC"}]})" +
            extra + "}";
        std::string error;
        ASSERT_TRUE(readMacroDocument(document_, json, &error)) << error;
    }
    monitor::MonitorSeams seams() {
        monitor::MonitorSeams seams;
        seams.capture = [this](const vision::CaptureRequest&) {
            captures_.fetch_add(1);
            vision::CaptureFrame frame;
            frame.image = Image{4, 4, std::vector<uint32_t>(16, 0xFF000000)};
            return frame;
        };
        seams.findImage = [](const Image&, Point, const Image&, const Rect&, const vision::MatchOptions&) {
            vision::Match match;
            match.found = true;
            match.score = 1.0;
            return match;
        };
        return seams;
    }

    test::NullPlaybackBackend backend_;
    MacroDocument document_;
    std::atomic<int> captures_{0};
};

TEST_F(MonitorWiringTest, StopRowStopsTheEndlessRunAndTheEndOfTheRunJoinsTheMonitors) {
    read(R"(, "monitors": {"rows": [{"image": "logo", "stop": true}]})");
    Player player(&backend_);
    MonitorWiring wiring(player, document_, seams());
    EXPECT_TRUE(wiring.monitorsConfigured());
    EXPECT_FALSE(wiring.notifierConfigured());

    player.start(document_.recording, document_.repeat, document_.speed);
    wiring.startForRun();
    for (int i = 0; i < 500 && player.active.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(player.active.load()) << "the stop row ends a run that would never end";
    EXPECT_FALSE(player.failed.load());
    wiring.stopAndWait();
    const int captures = captures_.load();
    EXPECT_GE(captures, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(captures_.load(), captures) << "no monitor thread is left";
}

TEST_F(MonitorWiringTest, DocumentWithoutRowsNeverStartsTheMonitorsAndNotifyStepsReachTheCallback) {
    read(R"(, "monitors": {"botToken": "123:abc", "chatId": "42"})");
    Player player(&backend_);
    {
        MonitorWiring wiring(player, document_, seams());
        EXPECT_FALSE(wiring.monitorsConfigured());
        EXPECT_TRUE(wiring.notifierConfigured());
        EXPECT_TRUE(static_cast<bool>(player.notifyCallback));
        wiring.startForRun();
        wiring.stopAndWait();
        EXPECT_EQ(captures_.load(), 0);
    }
    EXPECT_FALSE(static_cast<bool>(player.notifyCallback)) << "the callback does not outlive the notifier";
}

}  // namespace
}  // namespace vel::player
