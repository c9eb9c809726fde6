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

const char* const kTexts[] = {
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\tx\ny",
    "\xC3\x84pfel, \xC3\x96l und \xC3\x9C" "bergr\xC3\xB6\xC3\x9F" "en: \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x80\x9EZitat\xE2\x80\x9C",
    "O\xC3\xB9 est l'\xC3\xA9l\xC3\xA8ve ? \xC3\x80 c\xC3\xB4t\xC3\xA9, \xC3\xA7" "a va ! \xC5\x93 \xC2\xAB \xC3\x89 \xC2\xBB",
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

class X11TypingTest : public testing::TestWithParam<BoardCase> {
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
        // Locks, latches, group and auto-repeat are back at once; held keys are held again.
        after.keymap = before.keymap;
        EXPECT_EQ(after, before) << "text " << i;
        if (board == Board::ShiftHeldElsewhere) {
            EXPECT_TRUE(shiftDown()) << "text " << i;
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

}  // namespace
}  // namespace vel::input
