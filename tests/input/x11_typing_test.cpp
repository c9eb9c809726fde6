// Typed text on a private Xvfb server under the keyboard states of real desktops, read by a plain X client that
// may be busy when the keystrokes arrive: the text must come out exactly, and the keyboard be left as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/text.h"
#include "input/send_input_backend.h"
#include "support/program_run.h"
#include "support/x_receiver.h"
#include "support/xvfb_server.h"

#include <X11/extensions/XTest.h>

namespace vel::input {
namespace {

using namespace std::chrono_literals;

enum class Board { Us, German, French, CapsLock, ShiftHeldElsewhere, UsRussianSecondGroup, ShiftLock, LatchedShift };

struct BoardCase {
    const char* name;
    Board board;
};

// A literal cut in pieces (so that a hex escape ends where it should) sits in parentheses: clang then knows
// that no comma is missing between the pieces.
const char* const kTexts[] = {
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\tx\ny",
    ("\xC3\x84pfel, \xC3\x96l und \xC3\x9C" "bergr\xC3\xB6\xC3\x9F" "en: \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x80\x9EZitat\xE2\x80\x9C"),
    ("O\xC3\xB9 est l'\xC3\xA9l\xC3\xA8ve ? \xC3\x80 c\xC3\xB4t\xC3\xA9, \xC3\xA7" "a va ! \xC5\x93 \xC2\xAB \xC3\x89 \xC2\xBB"),
    "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84 \xC5\x81\xC4\x84",
    "\xCE\x93\xCE\xB5\xCE\xB9\xCE\xAC \xCF\x83\xCE\xBF\xCF\x85 \xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5",
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! \xD0\xAD\xD1\x82\xD0\xBE \xD1\x82\xD0\xB5\xD1\x81\xD1\x82.",
    "Preis: 10 \xE2\x82\xAC / 5\xE2\x82\xAC",
    "ok \xF0\x9F\x98\x80 \xF0\x9F\x8E\x89 aB",
};
// How long the receiver is busy before it reads, taken in turn so that each keyboard meets each delay.
const int kStallsMs[] = {0, 300, 1000};

// Texts whose every character the board has on a key of its own, alone or with Shift.
bool typedOnTheLayout(Board board, size_t text) {
    switch (board) {
        case Board::Us:
        case Board::CapsLock:
        case Board::ShiftHeldElsewhere:
        case Board::ShiftLock:
        case Board::LatchedShift:
            return text == 0;
        case Board::UsRussianSecondGroup:
            return text == 0 || text == 5;
        default:
            return false;
    }
}

constexpr unsigned kShiftKeycode = 50;

// A private server with a focused receiver, another client (the user, or another program) and an open backend.
class KeyboardOnXvfb : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << server.error();
        other = XOpenDisplay(server.display().c_str());
        ASSERT_NE(other, nullptr);
        receiver = std::make_unique<test::XReceiver>(server.display());
        ASSERT_TRUE(receiver->ok());
        backend = std::make_unique<SendInputBackend>(platform::makeX11InputInjector(server.display()));
        ASSERT_TRUE(backend->open().ok());
    }
    void TearDown() override {
        backend.reset();
        receiver.reset();
        if (other != nullptr) XCloseDisplay(other);
    }
    void layout(const std::string& layouts) {
        test::ProgramOutcome set = test::runProgramForOutput({"setxkbmap", "-display", server.display(), "-layout", layouts});
        ASSERT_EQ(set.exitCode, 0) << "setxkbmap -layout " << layouts;
    }
    // The keyboard as the user (through another client) left it.
    void setUpBoard(Board board) {
        switch (board) {
            case Board::Us:
                return;
            case Board::German:
                return layout("de");
            case Board::French:
                return layout("fr");
            case Board::CapsLock:
                XkbLockModifiers(other, XkbUseCoreKbd, LockMask, LockMask);
                break;
            case Board::ShiftHeldElsewhere:
                XTestFakeKeyEvent(other, kShiftKeycode, True, CurrentTime);
                break;
            case Board::UsRussianSecondGroup:
                layout("us,ru");
                XkbLockGroup(other, XkbUseCoreKbd, 1);
                break;
            case Board::ShiftLock:
                XkbLockModifiers(other, XkbUseCoreKbd, ShiftMask, ShiftMask);
                break;
            case Board::LatchedShift:  // sticky keys: Shift pressed once, for the next key
                XkbLatchModifiers(other, XkbUseCoreKbd, ShiftMask, ShiftMask);
                break;
        }
        XSync(other, False);
    }
    bool shiftDown() {
        char keys[32];
        XQueryKeymap(other, keys);
        return ((keys[kShiftKeycode / 8] >> (kShiftKeycode % 8)) & 1) != 0;
    }

    test::XvfbServer server{320, 240};
    Display* other = nullptr;
    std::unique_ptr<test::XReceiver> receiver;
    std::unique_ptr<SendInputBackend> backend;
};

class X11TypingTest : public KeyboardOnXvfb, public testing::WithParamInterface<BoardCase> {};

TEST_P(X11TypingTest, TextArrivesExactlyAndTheKeyboardIsLeftAsItWas) {
    const Board board = GetParam().board;
    setUpBoard(board);
    receiver->collect(10);
    const test::XReceiver::KeyboardSnapshot before = receiver->keyboard();
    const auto index = static_cast<size_t>(board);
    for (size_t i = 0; i < std::size(kTexts); ++i) {
        const int stallMs = kStallsMs[(i + index) % std::size(kStallsMs)];
        const std::u32string expected = utf8ToUtf32(kTexts[i]);
        const std::vector<KeySym> keymapBefore = receiver->keyboard().keymap;
        receiver->typedText.clear();
        std::thread reader([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
            receiver->readText(expected.size(), 3000);
        });
        InputResult typed = backend->typeText(kTexts[i]);
        reader.join();
        ASSERT_TRUE(typed.ok()) << typed.message;
        EXPECT_EQ(receiver->typedText, expected) << "text " << i << ", receiver busy for " << stallMs << " ms";

        // Characters the layout has, in any group, are typed on their own keys.
        test::XReceiver::KeyboardSnapshot after = receiver->keyboard();
        if (typedOnTheLayout(board, i)) {
            EXPECT_EQ(after.keymap, keymapBefore) << "text " << i << " borrowed keycodes";
        }
        // Locks, latches, group and auto-repeat are back at once. Another program's Shift stays up: its own
        // release could not undo a press of ours.
        after.keymap = before.keymap;
        EXPECT_EQ(after, before) << "text " << i;
        if (board == Board::ShiftHeldElsewhere) {
            EXPECT_FALSE(shiftDown()) << "text " << i;
        }
    }
    EXPECT_TRUE(receiver->keyboardBecomes(before)) << "borrowed keycodes are given back after the settle time";
    if (board == Board::ShiftHeldElsewhere) XTestFakeKeyEvent(other, kShiftKeycode, False, CurrentTime);
    XSync(other, False);
    EXPECT_TRUE(receiver->nothingPressed());
}

INSTANTIATE_TEST_SUITE_P(Keyboards, X11TypingTest,
                         testing::Values(BoardCase{"Us", Board::Us}, BoardCase{"German", Board::German},
                                         BoardCase{"French", Board::French}, BoardCase{"CapsLock", Board::CapsLock},
                                         BoardCase{"ShiftHeldElsewhere", Board::ShiftHeldElsewhere},
                                         BoardCase{"UsRussianSecondGroup", Board::UsRussianSecondGroup},
                                         BoardCase{"ShiftLock", Board::ShiftLock},
                                         BoardCase{"LatchedShift", Board::LatchedShift}),
                         [](const testing::TestParamInfo<BoardCase>& param) { return std::string(param.param.name); });

constexpr unsigned kControlKeycode = 37;
constexpr uint16_t kLeftCtrlUsage = 0xE0;

// A text long enough to take a few seconds: more distinct characters off the keymap than there are spare
// keycodes, so typing waits for borrowed ones to settle.
std::string slowText(size_t characters) {
    std::string text;
    for (size_t i = 0; i < characters; ++i) text += codePointToUtf8(static_cast<char32_t>(0x4E00 + i));
    return text;
}

class X11HeldModifierTest : public KeyboardOnXvfb {
protected:
    bool keyDown(unsigned keycode) {
        char keys[32];
        XQueryKeymap(other, keys);
        return ((keys[keycode / 8] >> (keycode % 8)) & 1) != 0;
    }
};

// Another program holds Ctrl when a text starts and lets go of it while the text is typed. The text went
// without Ctrl, and Ctrl is not pressed again after it: the other program's release came while the key was
// up already, so a Ctrl pressed again would stay down for good.
TEST_F(X11HeldModifierTest, AnotherProgramsModifierLetGoDuringTheTextStaysUp) {
    XTestFakeKeyEvent(other, kControlKeycode, True, CurrentTime);
    XSync(other, False);
    receiver->collect(10);
    const std::string text = slowText(60);
    std::thread otherLetsGo([&] {
        std::this_thread::sleep_for(1s);
        XTestFakeKeyEvent(other, kControlKeycode, False, CurrentTime);
        XSync(other, False);
    });
    std::thread reader([&] { receiver->readText(60, 15000); });  // live, as keystrokes come
    const auto started = std::chrono::steady_clock::now();
    InputResult typed = backend->typeText(text);
    const auto took = std::chrono::steady_clock::now() - started;
    otherLetsGo.join();
    reader.join();
    ASSERT_TRUE(typed.ok()) << typed.message;
    ASSERT_GT(took, 1s) << "the release has to come while the text is typed";
    EXPECT_EQ(receiver->typedText, utf8ToUtf32(text));
    EXPECT_FALSE(keyDown(kControlKeycode));
    backend->close();
    receiver->collect(10);
    EXPECT_TRUE(receiver->nothingPressed());
}

// The macro's own held Ctrl is let go for the text (which must not type Ctrl shortcuts) and held again after
// it, so the next key step still carries it.
TEST_F(X11HeldModifierTest, MacrosOwnModifierIsHeldAgainAfterTheText) {
    ASSERT_TRUE(backend->key(kLeftCtrlUsage, true).ok());
    receiver->collect(10);
    ASSERT_TRUE(backend->typeText("ab").ok());
    std::vector<XEvent> textEvents = receiver->collect();
    EXPECT_EQ(receiver->typed(textEvents), U"ab");
    for (const XEvent& event : test::XReceiver::ofType(textEvents, KeyPress)) {
        if (event.xkey.keycode != kControlKeycode) {
            EXPECT_EQ(event.xkey.state & ControlMask, 0u) << "a Ctrl shortcut";
        }
    }
    EXPECT_TRUE(keyDown(kControlKeycode));

    ASSERT_TRUE(backend->key(0x06, true).ok());  // c
    ASSERT_TRUE(backend->key(0x06, false).ok());
    std::vector<XEvent> presses = test::XReceiver::ofType(receiver->collect(), KeyPress);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_NE(presses[0].xkey.state & ControlMask, 0u) << "the key step after the text carries Ctrl";
    ASSERT_TRUE(backend->key(kLeftCtrlUsage, false).ok());
    receiver->collect(10);
    EXPECT_TRUE(receiver->nothingPressed());
}

}  // namespace
}  // namespace vel::input
