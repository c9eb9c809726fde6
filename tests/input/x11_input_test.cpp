// The input backend on a private Xvfb server, checked by a receiving window.
#include <gtest/gtest.h>

#include <thread>

#include "input/key_repeater.h"
#include "input/send_input_backend.h"
#include "platform/x11_input/desktop_ledger.h"
#include "support/xvfb_server.h"
#include "support/x_receiver.h"

namespace vel::input {
namespace {

class X11InputTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << server.error();
        receiver = std::make_unique<test::XReceiver>(server.display());
        ASSERT_TRUE(receiver->ok());
        backend = std::make_unique<SendInputBackend>(platform::makeX11InputInjector(server.display()));
        InputResult opened = backend->open();
        ASSERT_TRUE(opened.ok()) << opened.message;
        receiver->collect(10);
    }

    test::XvfbServer server{1280, 1024};
    std::unique_ptr<test::XReceiver> receiver;
    std::unique_ptr<SendInputBackend> backend;
};

TEST_F(X11InputTest, PointerMovesClicksAndWheel) {
    ASSERT_TRUE(backend->moveAbsolute({100, 50}).ok());
    EXPECT_EQ(backend->cursorPosition(), (Point{100, 50}));
    ASSERT_TRUE(backend->moveAbsolute({5000, -10}).ok());
    EXPECT_EQ(backend->cursorPosition(), (Point{1279, 0}));
    ASSERT_TRUE(backend->moveAbsolute({640, 512}).ok());
    ASSERT_TRUE(backend->moveRelative(3, 2).ok());
    std::optional<Point> moved = backend->cursorPosition();
    ASSERT_TRUE(moved);
    EXPECT_GT(moved->x, 640);
    EXPECT_GT(moved->y, 512);
    receiver->collect(10);

    for (uint8_t button = 0; button <= 4; ++button) ASSERT_TRUE(backend->click(button, 0).ok());
    ASSERT_TRUE(backend->wheel(2).ok());
    ASSERT_TRUE(backend->wheel(-1).ok());
    std::vector<unsigned> pressed;
    for (const XEvent& event : test::XReceiver::ofType(receiver->collect(), ButtonPress))
        pressed.push_back(event.xbutton.button);
    EXPECT_EQ(pressed, (std::vector<unsigned>{1, 3, 2, 8, 9, 4, 4, 5}));
}

TEST_F(X11InputTest, KeysArriveAsEvdevCodesPlusEight) {
    ASSERT_TRUE(backend->key(0xE1, true).ok());  // lshift, evdev 42
    ASSERT_TRUE(backend->key(0x04, true).ok());  // a, evdev 30
    ASSERT_TRUE(backend->key(0x04, false).ok());
    ASSERT_TRUE(backend->key(0xE1, false).ok());
    std::vector<XEvent> events = receiver->collect();
    std::vector<XEvent> presses = test::XReceiver::ofType(events, KeyPress);
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0].xkey.keycode, 50u);
    EXPECT_EQ(presses[1].xkey.keycode, 38u);
    EXPECT_EQ(receiver->typed(events), U"A");
}

// Keys and texts tell the hot-key connection how far they have gone; a connection already gone (ended by the
// guardian) costs them nothing.
TEST_F(X11InputTest, KeysAndTextsGoOnWhenTheHotkeyConnectionIsGone) {
    platform::desktopLedger().noteHotkeyClient(0x1FFFFF);  // a window no client has
    EXPECT_TRUE(backend->key(0x04, true).ok());
    EXPECT_TRUE(backend->key(0x04, false).ok());
    EXPECT_TRUE(backend->typeText("Hi").ok());
    platform::desktopLedger().noteHotkeyClient(0);
    EXPECT_EQ(receiver->typed(receiver->collect()), U"aHi");
}

TEST_F(X11InputTest, TypesUnicodeTextAndGivesTheKeymapBack) {
    test::XReceiver::KeyboardSnapshot before = receiver->keyboard();
    ASSERT_TRUE(backend->typeText("aZ1 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\r\n\tx\ry").ok());
    EXPECT_EQ(receiver->typed(receiver->collect()), U"aZ1 \u00E9\u20AC\U0001F600\n\tx\ny");
    ASSERT_TRUE(backend->releaseAll().ok());
    EXPECT_FALSE(receiver->keyboard() == before) << "a slow receiver may still need the borrowed keycodes";
    EXPECT_TRUE(receiver->keyboardBecomes(before)) << "borrowed keycodes are given back";
    EXPECT_TRUE(receiver->nothingPressed());
}

TEST_F(X11InputTest, ManyCharactersOffTheKeymapStayCorrect) {
    std::string text;
    std::u32string expected;
    for (char32_t c = U'\u0410'; c < U'\u0410' + 32; ++c) {  // more Cyrillic letters than spare keycodes
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
        expected += c;
    }
    // The receiver reads while the text is typed, as a live client does: a borrowed keycode is rebound
    // only once its earlier character has had time to be read, so the typing pauses for that (about a second,
    // more on a busy machine: the reader waits for the characters, not for a quiet moment).
    receiver->typedText.clear();
    std::thread reader([&] { receiver->readText(expected.size(), 20000); });
    ASSERT_TRUE(backend->typeText(text).ok());
    reader.join();
    receiver->collect(100);
    EXPECT_EQ(receiver->typedText, expected);
}

// A text long enough that typing goes on while the X server works through what came before: every character
// arrives, in order, and nothing stays down.
TEST_F(X11InputTest, LongTextArrivesWholeWhileTheServerCatchesUp) {
    const std::string pattern = "Pack my BOX with five dozen liquor jugs (42)! ";
    std::string text;
    for (size_t i = 0; i < 3000; ++i) text += pattern[i % pattern.size()];
    receiver->typedText.clear();
    std::thread reader([&] { receiver->readText(text.size(), 20000); });
    ASSERT_TRUE(backend->typeText(text).ok());
    reader.join();
    EXPECT_EQ(receiver->typedText, std::u32string(text.begin(), text.end()));
    EXPECT_TRUE(receiver->nothingPressed());
}

TEST_F(X11InputTest, HeldKeyPressesOnceUntilTheRepeaterRepeatsIt) {
    const unsigned keycodeA = 38;
    ASSERT_TRUE(receiver->keyAutoRepeats(keycodeA));
    ASSERT_TRUE(backend->key(0x04, true).ok());
    EXPECT_FALSE(receiver->keyAutoRepeats(keycodeA)) << "the server must not repeat a key we hold";
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(test::XReceiver::ofType(receiver->collect(10), KeyPress).size(), 1u);

    // A repeat (a second press while held) reaches the client as X's own repeats do: release, press.
    ASSERT_TRUE(backend->key(0x04, true).ok());
    ASSERT_TRUE(backend->key(0x04, false).ok());
    std::vector<XEvent> events = receiver->collect();
    EXPECT_EQ(test::XReceiver::ofType(events, KeyPress).size(), 1u);
    EXPECT_EQ(test::XReceiver::ofType(events, KeyRelease).size(), 2u);
    EXPECT_TRUE(receiver->keyAutoRepeats(keycodeA)) << "auto-repeat is restored on release";
}

TEST_F(X11InputTest, NothingIsLeftPressedAfterCloseOrDestruction) {
    test::XReceiver::KeyboardSnapshot before = receiver->keyboard();
    ASSERT_TRUE(backend->key(0xE0, true).ok());
    ASSERT_TRUE(backend->key(0x04, true).ok());
    ASSERT_TRUE(backend->mouseButton(0, true).ok());
    ASSERT_TRUE(backend->typeText("\xE2\x82\xAC").ok());
    receiver->collect(10);
    EXPECT_FALSE(receiver->nothingPressed());
    backend->close();
    EXPECT_TRUE(receiver->nothingPressed());
    EXPECT_TRUE(receiver->keyAutoRepeats(38));
    EXPECT_TRUE(receiver->keyboardBecomes(before));

    // Destroyed without close (a crash path): the injector still lets go.
    ASSERT_TRUE(backend->open().ok());
    ASSERT_TRUE(backend->key(0x05, true).ok());
    ASSERT_TRUE(backend->mouseButton(1, true).ok());
    receiver->collect(10);
    backend.reset();
    receiver->collect(10);
    EXPECT_TRUE(receiver->nothingPressed());
}

// The whole road of a held macro key: repeater thread, backend, X server, client.
TEST_F(X11InputTest, RepeaterRepeatsAHeldKeyAndNothingStaysDown) {
    KeyRepeater repeater;
    repeater.setBackend(backend.get());
    repeater.configure(KeyRepeatSettings{true, 100, 20.0, 0.0});
    repeater.start();
    repeater.keyEvent(0x04, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    repeater.clear();
    ASSERT_TRUE(backend->releaseAll().ok());
    std::vector<XEvent> events = receiver->collect();
    size_t presses = test::XReceiver::ofType(events, KeyPress).size();
    EXPECT_GE(presses, 3u);  // the press and about 5 repeats
    EXPECT_LE(presses, 7u);
    EXPECT_EQ(test::XReceiver::ofType(events, KeyRelease).size(), presses);
    EXPECT_TRUE(receiver->nothingPressed());
}

TEST(X11InputNoDisplay, OpenFailsWithTheReason) {
    SendInputBackend backend(platform::makeX11InputInjector(":9999"));
    InputResult opened = backend.open();
    EXPECT_EQ(opened.code, kInputRefused);
    EXPECT_EQ(opened.message, "XOpenDisplay: cannot open the X display");
    EXPECT_FALSE(backend.cursorPosition());
}

}  // namespace
}  // namespace vel::input
