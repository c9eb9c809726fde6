/*
 * Checks how input requests turn into X events. The pure helpers come first: scaling to the
 * desktop, splitting text into strokes, release order and button numbers. Then SendInputBackend
 * runs on a FakeInjector, which records each event as text in sent and takes its replies from
 * answers, where false means a refused event. A test opens the backend first, since a closed one
 * refuses input, and clears sent between steps so that each check sees only its own events.
 */
#include "input/send_input_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "fake_injector.h"
#include "input/absolute_move.h"
#include "input/text_strokes.h"
#include "platform/x11_input/x11_input_math.h"

namespace vel::input {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The offset into the desktop is scaled by 65535 / (size - 1) and rounded to the nearest step, so
// the last pixel lands exactly on 65535. On the wide desktop x = 0 is offset 1920, and 1920 *
// 65535 / 3839 = 32776.04 gives 32776. Points outside are clamped to the nearest edge.
TEST(AbsoluteMove, ScalesAndClampsOntoTheDesktop) {
    struct Case {
        Point point;
        Rect desktop;
        NormalizedPoint expected;
    };
    const Rect wide{-1920, 0, 3840, 1080};
    const Rect single{0, 0, 1920, 1080};
    for (const Case& c : {
             Case{{-1920, 0}, wide, {0, 0}},
             Case{{0, 1079}, wide, {32776, 65535}},
             Case{{1919, 540}, wide, {65535, 32798}},
             Case{{5000, -50}, wide, {65535, 0}},
             Case{{-9999, 9999}, wide, {0, 65535}},
             Case{{960, 0}, single, {32785, 0}},
         }) {
        std::optional<NormalizedPoint> got = normalizeAbsolute(c.point, c.desktop);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.expected) << "point " << c.point.x << "," << c.point.y << ": got " << got->x << "," << got->y;
    }
    // A desktop one pixel wide or high has no span to scale over, since size - 1 is 0, so there is
    // no result.
    EXPECT_FALSE(normalizeAbsolute({0, 0}, Rect{0, 0, 1, 1080}));
    EXPECT_FALSE(normalizeAbsolute({0, 0}, Rect{0, 0, 1920, 1}));
}

// The X layer turns the scale back into pixels: that must land on the very pixel asked for.
TEST(AbsoluteMove, PixelsSurviveTheRoundTrip) {
    // Even at 7680 pixels, neighbours are about 8.5 steps apart (65535 / 7679), so rounding by
    // half a step cannot reach the next pixel. The smallest desktop, 2 by 2, uses just the two
    // ends of the scale.
    for (Rect desktop :
         {Rect{0, 0, 2, 2}, Rect{0, 0, 1920, 1080}, Rect{-1920, -300, 3840, 1440}, Rect{0, 0, 7680, 4320}}) {
        for (int32_t x = desktop.x; x < desktop.x + desktop.w; ++x) {
            int32_t nx = normalizeAbsolute({x, desktop.y}, desktop)->x;
            ASSERT_EQ(platform::pixelFromNormalized(nx, desktop.x, desktop.w), x) << "width " << desktop.w;
        }
    }
}

std::vector<platform::TextStroke> strokesOf(std::string_view text) {
    std::vector<platform::TextStroke> strokes;
    textStrokes(text, strokes);
    return strokes;
}

TEST(TextStrokes, LineBreaksTabsAndCharacters) {
    using S = platform::TextStroke;
    using K = S::Kind;
    const std::vector<S> aReturnB{{K::Character, U'a'}, {K::Return, 0}, {K::Character, U'b'}};
    EXPECT_EQ(strokesOf("a\r\nb"), aReturnB);
    EXPECT_EQ(strokesOf("a\rb"), aReturnB);
    EXPECT_EQ(strokesOf("a\nb"), aReturnB);
    // Reads as a lone CR, a CR LF pair and a lone LF, hence three Returns and not four.
    EXPECT_EQ(strokesOf("\r\r\n\n"), (std::vector<S>{{K::Return, 0}, {K::Return, 0}, {K::Return, 0}}));
    EXPECT_EQ(strokesOf("\t\xC3\xA9"), (std::vector<S>{{K::Tab, 0}, {K::Character, U'\u00E9'}}));
    // A character beyond the Basic Multilingual Plane is one keystroke: X types code points, not UTF-16.
    EXPECT_EQ(strokesOf("\xF0\x9F\x98\x80"), (std::vector<S>{{K::Character, U'\U0001F600'}}));
    // The literal is split because "\xFFb" would be read as one longer hex escape. The invalid
    // byte becomes U+FFFD and the text after it is kept.
    EXPECT_EQ(strokesOf("a\xFF"
                        "b"),
              (std::vector<S>{{K::Character, U'a'}, {K::Character, U'\uFFFD'}, {K::Character, U'b'}}));
    // A NUL ends the text and what came before it is kept. The length is passed explicitly because
    // a view made from the bare literal would already stop at the NUL.
    EXPECT_EQ(strokesOf(std::string_view("ab\0cd", 5)), (std::vector<S>{{K::Character, U'a'}, {K::Character, U'b'}}));
    std::vector<S> none;
    EXPECT_FALSE(textStrokes(std::string_view("\0abc", 4), none));
    EXPECT_THAT(none, IsEmpty());
}

// Modifiers are usages 0xE0 to 0xE7, so 0xE8 counts as an ordinary key. They go last so that no
// other key is still down after its modifier has been let go.
TEST(ReleaseOrder, ModifiersGoLast) {
    EXPECT_THAT(releaseOrder({0xE4, 0x04, 0xE1, 0x3F, 0xE7, 0xE8}), ElementsAre(0x04, 0x3F, 0xE8, 0xE1, 0xE4, 0xE7));
}

// X numbers the middle button 2 and the right one 3, and uses 4 to 7 for scrolling, so the side
// buttons become 8 and 9. An unknown button falls back to 1.
TEST(XButtons, BackendButtonsMapToXButtons) {
    EXPECT_EQ(xButtonFor(0), 1u);
    EXPECT_EQ(xButtonFor(1), 3u);
    EXPECT_EQ(xButtonFor(2), 2u);
    EXPECT_EQ(xButtonFor(3), 8u);
    EXPECT_EQ(xButtonFor(4), 9u);
    EXPECT_EQ(xButtonFor(5), 1u);
    EXPECT_EQ(xButtonFor(255), 1u);
}

class BackendTest : public testing::Test {
protected:
    BackendTest() {
        auto fake = std::make_unique<test::FakeInjector>();
        // The backend owns the injector. This plain pointer is taken before the move and stays
        // good only as long as the backend lives.
        injector = fake.get();
        backend = std::make_unique<SendInputBackend>(std::move(fake));
    }
    void openBackend() { ASSERT_EQ(backend->open().code, 0); }

    test::FakeInjector* injector;
    std::unique_ptr<SendInputBackend> backend;
};

// Even requests that would do nothing, such as a move by 0,0 or a wheel turn of 0, report
// kInputNotOpen, so the open check comes before those shortcuts. Releasing and asking for the
// pointer work without opening.
TEST_F(BackendTest, ClosedBackendRefusesInputButReleasesAndAnswersThePointer) {
    for (InputResult r :
         {backend->key(0x04, true), backend->mouseButton(0, true), backend->moveAbsolute({1, 1}),
          backend->moveRelative(0, 0), backend->wheel(0), backend->typeText("a"), backend->click(0, 0)}) {
        EXPECT_EQ(r.code, kInputNotOpen);
        EXPECT_EQ(r.message, "backend not open");
    }
    EXPECT_THAT(injector->sent, IsEmpty());
    EXPECT_TRUE(backend->releaseAll().ok());
    EXPECT_EQ(backend->cursorPosition(), (Point{5, 6}));
    EXPECT_FALSE(backend->extraPosition());
    EXPECT_FALSE(backend->isOpen());
}

TEST_F(BackendTest, OpenReportsAMissingDisplay) {
    injector->canConnect = false;
    InputResult r = backend->open();
    EXPECT_EQ(r.code, kInputRefused);
    EXPECT_EQ(r.message, "XOpenDisplay: cannot open the X display");
    EXPECT_FALSE(backend->isOpen());
}

// Bad keys are turned down before the injector is asked, so nothing is sent for them.
TEST_F(BackendTest, KeyArgumentsAndRefusals) {
    openBackend();
    InputResult none = backend->key(0, true);
    EXPECT_EQ(none.code, kInputBadArgument);
    EXPECT_EQ(none.message, "KeyCode::None");
    InputResult unknown = backend->key(0x32, true);  // a usage the key table has no row for
    EXPECT_EQ(unknown.code, kInputBadArgument);
    EXPECT_EQ(unknown.message, "key not present in the keycode table");
    EXPECT_THAT(injector->sent, IsEmpty());

    // One entry refuses one event; once the list is used up, events are taken again.
    injector->answers = {false};
    InputResult refused = backend->key(0x04, true);
    EXPECT_EQ(refused.code, kInputRefused);
    EXPECT_EQ(refused.message, "the X server did not take the keyboard event");
    // A refused press is not held, so there is nothing to release.
    injector->sent.clear();
    EXPECT_TRUE(backend->releaseAll().ok());
    EXPECT_THAT(injector->sent, IsEmpty());
}

// Keys go down as lshift, a, rctrl but come up as a, lshift, rctrl (evdev 30, 42, 97), after the
// mouse button. The second releaseAll sends nothing because the first cleared the held state.
TEST_F(BackendTest, ReleaseAllLetsGoOfButtonsThenKeysWithModifiersLast) {
    openBackend();
    ASSERT_TRUE(backend->mouseButton(0, true).ok());
    ASSERT_TRUE(backend->key(0xE1, true).ok());  // lshift
    ASSERT_TRUE(backend->key(0x04, true).ok());  // a
    ASSERT_TRUE(backend->key(0xE4, true).ok());  // rctrl
    injector->sent.clear();
    EXPECT_TRUE(backend->releaseAll().ok());
    EXPECT_THAT(injector->sent, ElementsAre("button 1 up", "key 30 up", "key 42 up", "key 97 up"));
    EXPECT_EQ(injector->restores, 1);
    injector->sent.clear();
    EXPECT_TRUE(backend->releaseAll().ok());
    EXPECT_THAT(injector->sent, IsEmpty());
}

TEST_F(BackendTest, ReleaseAllGoesOnPastRefusalsAndForgetsEverything) {
    openBackend();
    ASSERT_TRUE(backend->mouseButton(1, true).ok());
    ASSERT_TRUE(backend->key(0x04, true).ok());
    // The first refusal meets the button and the second the key. The message about the key shows
    // that the release went on after the button failed.
    injector->answers = {false, false};
    InputResult r = backend->releaseAll();
    EXPECT_EQ(r.code, kInputRefused);
    EXPECT_EQ(r.message, "failed to release a key");  // the last refusal names the result
    injector->sent.clear();
    EXPECT_TRUE(backend->releaseAll().ok());
    EXPECT_THAT(injector->sent, IsEmpty());
}

// A button left down would disturb everything after it, so a release gets up to three tries with
// pauses between them. A refused press is reported after a single try.
TEST_F(BackendTest, ButtonReleaseIsRetriedButAPressIsNot) {
    openBackend();
    injector->answers = {false};
    InputResult press = backend->mouseButton(2, true);
    EXPECT_EQ(press.code, kInputRefused);
    EXPECT_EQ(press.message, "the X server did not take the mouse button event");
    EXPECT_THAT(injector->sent, ElementsAre("button 2 down"));

    ASSERT_TRUE(backend->mouseButton(2, true).ok());
    injector->sent.clear();
    injector->answers = {false, false, true};
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(backend->mouseButton(2, false).ok());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
    EXPECT_THAT(injector->sent, ElementsAre("button 2 up", "button 2 up", "button 2 up"));

    // Three refusals use up the tries, and the release then reports the failure.
    injector->answers = {false, false, false};
    EXPECT_EQ(backend->mouseButton(2, false).code, kInputRefused);
}

// Backend button 3 is X button 8. When the press is refused, nothing is down, so no release
// follows.
TEST_F(BackendTest, ClickPressesHoldsAndReleasesButStopsAtARefusedPress) {
    openBackend();
    EXPECT_TRUE(backend->click(3, 1).ok());
    EXPECT_THAT(injector->sent, ElementsAre("button 8 down", "button 8 up"));
    injector->sent.clear();
    injector->answers = {false};
    EXPECT_EQ(backend->click(0, 0).code, kInputRefused);
    EXPECT_THAT(injector->sent, ElementsAre("button 1 down"));
}

// A relative move by 0,0 and a wheel turn of 0 succeed without an event. Each wheel step is a
// press and release of X button 4 for up or 5 for down, so wheel(2) gives two pairs.
TEST_F(BackendTest, MovesAndWheel) {
    openBackend();
    EXPECT_TRUE(backend->moveAbsolute({960, 1079}).ok());
    EXPECT_TRUE(backend->moveRelative(0, 0).ok());
    EXPECT_TRUE(backend->moveRelative(-3, 4).ok());
    EXPECT_TRUE(backend->wheel(0).ok());
    EXPECT_TRUE(backend->wheel(2).ok());
    EXPECT_TRUE(backend->wheel(-1).ok());
    EXPECT_THAT(injector->sent, ElementsAre("move 32785 65535", "relative -3 4", "button 4 down", "button 4 up",
                                            "button 4 down", "button 4 up", "button 5 down", "button 5 up"));

    injector->answers = {false};
    EXPECT_EQ(backend->moveAbsolute({0, 0}).message, "the X server did not take the absolute move");
    injector->answers = {false};
    EXPECT_EQ(backend->moveRelative(1, 0).message, "the X server did not take the relative move");
    injector->answers = {false};
    EXPECT_EQ(backend->wheel(1).message, "the X server did not take the wheel event");

    injector->sent.clear();
    // A desktop too narrow to scale onto and a missing desktop size end in the same refusal,
    // before any event is sent.
    for (std::optional<Rect> bounds : {std::optional<Rect>{Rect{0, 0, 1, 1080}}, std::optional<Rect>{}}) {
        injector->bounds = bounds;
        InputResult r = backend->moveAbsolute({0, 0});
        EXPECT_EQ(r.code, kInputRefused);
        EXPECT_EQ(r.message, "virtual desktop metrics unavailable");
    }
    EXPECT_THAT(injector->sent, IsEmpty());
}

TEST_F(BackendTest, TypeText) {
    openBackend();
    EXPECT_TRUE(backend->typeText("").ok());
    EXPECT_THAT(injector->sent, IsEmpty());
    EXPECT_TRUE(backend->typeText("a\r\nb\t").ok());
    // The whole text goes to the injector as one event, with the character codes shown in decimal:
    // 97 is a.
    EXPECT_THAT(injector->sent, ElementsAre("type U+97,Return,U+98,Tab"));
    InputResult bad = backend->typeText(std::string_view("\0a", 2));
    EXPECT_EQ(bad.code, kInputBadArgument);
    EXPECT_EQ(bad.message, "text is not valid UTF-8");
    injector->answers = {false};
    InputResult refused = backend->typeText("x");
    EXPECT_EQ(refused.code, kInputRefused);
    EXPECT_EQ(refused.message, "the X server did not take the whole text");
}

// Closing lets go of held keys while the connection is still there, then disconnects. A second
// close finds nothing held and sends nothing, so the record stays the same.
TEST_F(BackendTest, CloseReleasesWhatIsHeldOnceAndDisconnects) {
    openBackend();
    ASSERT_TRUE(backend->key(0x3F, true).ok());
    injector->sent.clear();
    backend->close();
    EXPECT_THAT(injector->sent, ElementsAre("key 64 up"));
    EXPECT_FALSE(injector->isConnected);
    EXPECT_FALSE(backend->isOpen());
    backend->close();
    EXPECT_THAT(injector->sent, ElementsAre("key 64 up"));
    openBackend();  // opening again after close is allowed
    EXPECT_TRUE(backend->key(0x04, false).ok());
}

TEST_F(BackendTest, InfoDescribesTheBackend) {
    EXPECT_EQ(backend->info().id, "sendinput");
    EXPECT_EQ(backend->info().capabilities, 0x2FFu);
}

}  // namespace
}  // namespace vel::input
