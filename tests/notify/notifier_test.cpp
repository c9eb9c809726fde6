/*
 * Drives a Notifier with a recording tray, a counting screen and a local HTTPS server in place of
 * the real ones. Settings reach the notifier through applySettings, and each notify call then goes
 * to the tray, to Telegram and to Discord as those settings allow. The chat requests leave on
 * sender threads, so a test either waits for the server's request count or lets the notifier's
 * destructor join the senders before it looks at what arrived.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/image_codec.h"
#include "https_test_fixture.h"
#include "notify/notifier.h"

namespace vel::notify::test {
namespace {

using namespace std::chrono_literals;
using vel::test::HttpsTestServer;

// The record lives outside the fake tray because the notifier owns the tray and destroys it. A
// test can thus still read what the destructor did.
struct TrayCalls {
    // What add() answers; false plays a system that refuses the icon.
    bool accept = true;
    std::vector<std::string> calls;
    std::vector<std::u16string> balloonTitles, balloonTexts;
};

class FakeTray final : public TrayIcon {
public:
    explicit FakeTray(TrayCalls& calls) : calls_(calls) {}
    bool add(const std::u16string& tip) override {
        // A wrong tip is recorded as a different call, so comparing the list of calls checks the
        // tip too.
        calls_.calls.push_back(tip == u"Velmaron" ? "add" : "add with another tip");
        return calls_.accept;
    }
    void remove() override { calls_.calls.push_back("remove"); }
    void showBalloon(const std::u16string& title, const std::u16string& text) override {
        calls_.calls.push_back("balloon");
        calls_.balloonTitles.push_back(title);
        calls_.balloonTexts.push_back(text);
    }

private:
    TrayCalls& calls_;
};

struct CountingScreen {
    int grabs = 0;
    // The grabbing function keeps a pointer to this object, which therefore has to outlive every
    // grab made through the reader.
    ScreenReader reader() {
        return {[] { return Rect{0, 0, 64, 48}; },
                [this](const Rect& rect) {
                    ++grabs;
                    return Image{rect.w, rect.h, std::vector<std::uint32_t>(rect.w * rect.h, 0xFF00FF00)};
                }};
    }
};

// Both chats are due, the tray is off and the picture source keeps its default, with which no
// screen is grabbed. Tests start from here and switch off or spoil one destination.
NotifierSettings chatSettings() {
    NotifierSettings settings;
    settings.enabled = true;
    settings.tray = false;
    settings.telegram = true;
    settings.botToken = "42:token";
    settings.chatId = "7";
    settings.discord = true;
    settings.webhookUrl = "https://discord.com/api/webhooks/1/x";
    return settings;
}

class NotifierTest : public HttpsTest {
protected:
    // The requests of the server, path first, sorted by path, as the two senders race each other.
    static std::vector<Recorded> byPath(const HttpsTestServer& server, int count) {
        // Only a soft check, as a fatal one cannot be used in a function that returns a value;
        // callers check the size before they index.
        EXPECT_TRUE(server.waitForRequests(count, 10s));
        std::vector<Recorded> all;
        // The server numbers its requests from 1. Taking its own count, not the expected one, lets
        // surplus requests show up.
        for (int i = 1; i <= server.requestCount(); ++i) all.push_back(recorded(server, i));
        std::sort(all.begin(), all.end(), [](const Recorded& a, const Recorded& b) {
            return a.record.get("path").asString() < b.record.get("path").asString();
        });
        return all;
    }
};

TEST_F(NotifierTest, TrayFollowsTheSwitchesAndShowsCutBalloons) {
    TrayCalls tray;
    CountingScreen screen;
    {
        Notifier notifier(std::make_unique<FakeTray>(tray), screen.reader());
        NotifierSettings settings;
        settings.tray = true;
        // No settings were applied yet, so this covers the state a new notifier starts in.
        notifier.notify("t", "x");
        EXPECT_TRUE(tray.calls.empty()) << "off: nothing at all";
        notifier.applySettings(settings);
        EXPECT_TRUE(tray.calls.empty()) << "a tray without notifications shows no icon";

        settings.enabled = true;
        notifier.applySettings(settings);
        // Applying the same settings twice must not add a second icon: the list below has a single
        // "add".
        notifier.applySettings(settings);
        const std::string longTitle(70, 'T');
        notifier.notify(longTitle, std::string(300, 'x'));
        // Only the tray switch goes off while notifications stay enabled. That must take the icon
        // down at once, and the next notify must add no balloon.
        settings.tray = false;
        notifier.applySettings(settings);
        notifier.notify("t", "x");
        EXPECT_EQ(tray.calls, (std::vector<std::string>{"add", "balloon", "remove"}));
        EXPECT_EQ(tray.balloonTitles[0], std::u16string(63, u'T'));
        EXPECT_EQ(tray.balloonTexts[0].size(), 255u);
        // Asks for the icon again so that the destructor has one to take down. Otherwise the last
        // recorded call would already be "remove" and the check after the block would prove
        // nothing.
        settings.tray = true;
        notifier.applySettings(settings);
    }
    EXPECT_EQ(tray.calls.back(), "remove") << "the destructor takes the icon down";
    EXPECT_EQ(screen.grabs, 0);
}

TEST_F(NotifierTest, RefusedTrayIsRetriedAndNeverStopsTheChats) {
    HttpsTestServer server;
    routeTo(server);
    TrayCalls tray;
    tray.accept = false;
    CountingScreen screen;
    Notifier notifier(std::make_unique<FakeTray>(tray), screen.reader());
    NotifierSettings settings = chatSettings();
    settings.tray = true;
    // With Discord off, the one request awaited below can only be the Telegram message.
    settings.discord = false;
    notifier.applySettings(settings);
    notifier.notify("a", "b");
    // applySettings and notify must make two tries at the icon between them, and a refused icon
    // gets no balloon.
    EXPECT_EQ(tray.calls, (std::vector<std::string>{"add", "add"}));
    EXPECT_TRUE(server.waitForRequests(1, 10s));
}

TEST_F(NotifierTest, TextGoesToEveryDueDestination) {
    HttpsTestServer server;
    routeTo(server);
    CountingScreen screen;
    {
        Notifier notifier(nullptr, screen.reader());
        notifier.applySettings(chatSettings());
        notifier.notify("Velmaron monitor", "text");
        NotifierSettings settings = chatSettings();
        // Without a chat id Telegram is no longer due, although its switch is still on.
        settings.chatId.clear();
        notifier.applySettings(settings);
        // An empty title must leave no blank first line: the text arrives as "only discord",
        // without a newline before it.
        notifier.notify("", "only discord");
        settings = chatSettings();
        // The host merely begins with discord.com and belongs to another domain, so only Telegram
        // gets the next message. That makes 2 + 1 + 1 = 4 requests.
        settings.webhookUrl = "https://discord.com.evil.example/api/webhooks/1/x";
        notifier.applySettings(settings);
        notifier.notify("Velmaron", "only telegram");
    }
    // The destructor joined every sender: all four requests are in.
    ASSERT_EQ(server.requestCount(), 4);
    std::vector<std::string> telegram, discord;
    for (int i = 1; i <= 4; ++i) {
        const Recorded r = recorded(server, i);
        // The senders finish in any order, so a request is told apart by its path and both lists
        // are sorted before they are compared.
        if (r.record.get("path").asString() == "/bot42:token/sendMessage")
            telegram.push_back(r.record.get("form").get("text").at(0).asString());
        else
            discord.push_back(r.record.get("json").get("content").asString());
    }
    std::sort(telegram.begin(), telegram.end());
    std::sort(discord.begin(), discord.end());
    // The newline sorts before the blank, which puts "Velmaron\nonly telegram" ahead of "Velmaron
    // monitor\ntext".
    EXPECT_EQ(telegram, (std::vector<std::string>{"Velmaron\nonly telegram", "Velmaron monitor\ntext"}));
    EXPECT_EQ(discord, (std::vector<std::string>{"Velmaron monitor\ntext", "only discord"}));
    EXPECT_EQ(screen.grabs, 0);
    EXPECT_TRUE(logLines().empty()) << "a refused webhook address is not logged";
}

TEST_F(NotifierTest, OnePictureServesBothDestinations) {
    HttpsTestServer server;
    routeTo(server);
    CountingScreen screen;
    Notifier notifier(nullptr, screen.reader());
    NotifierSettings settings = chatSettings();
    settings.pictureSource = 2;
    notifier.applySettings(settings);
    notifier.notify("Velmaron monitor", "shot");

    const std::vector<Recorded> requests = byPath(server, 2);
    ASSERT_EQ(requests.size(), 2u);
    // "/api" sorts before "/bot", so Discord's request comes first.
    EXPECT_EQ(requests[0].record.get("path").asString(), "/api/webhooks/1/x");
    EXPECT_EQ(requests[1].record.get("path").asString(), "/bot42:token/sendPhoto");
    const std::string discordPicture = requests[0].partBytes(1);
    // The encoded bytes are compared, not just the pixels. The two forms hold the picture at
    // different part indexes, 1 for Discord and 2 for Telegram.
    EXPECT_EQ(discordPicture, requests[1].partBytes(2));
    const Image decoded = decodeImage(bytesOf(discordPicture));
    EXPECT_EQ(decoded.width, 64);
    EXPECT_EQ(decoded.height, 48);
    EXPECT_EQ(screen.grabs, 1);
}

TEST_F(NotifierTest, FinishedSendersAreReapedAndTheDestructorWaitsForSlowOnes) {
    {
        // Declared before the notifier and so destroyed after it: the server still answers while
        // the notifier joins its senders.
        HttpsTestServer server;
        routeTo(server);
        Notifier notifier(nullptr, CountingScreen{}.reader());
        NotifierSettings settings = chatSettings();
        settings.discord = false;
        notifier.applySettings(settings);
        for (int i = 1; i <= 10; ++i) {
            notifier.notify("", "n");
            ASSERT_TRUE(server.waitForRequests(i, 10s));
            // The server counts a request before its sender has the reply and ends; the pause
            // gives the thread time to finish.
            std::this_thread::sleep_for(50ms);
        }
        // Ten messages were sent. The bound leaves room for a few senders that are not quite done.
        EXPECT_LE(notifier.senderCount(), 3u) << "finished senders must not pile up";
    }
    HttpsTestServer slow({200, -1, 1500, false});
    routeTo(slow);
    const auto start = std::chrono::steady_clock::now();
    {
        Notifier notifier(nullptr, CountingScreen{}.reader());
        notifier.applySettings(chatSettings());
        notifier.notify("", "slow");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms) << "notify never waits for the network";
    }
    // notify returned within a second, yet the whole block lasts at least 1400 ms: the waiting
    // happens in the destructor, which joins both senders.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);
    EXPECT_EQ(slow.requestCount(), 2);
    EXPECT_TRUE(logLines().empty());
}

}  // namespace
}  // namespace vel::notify::test
