/*
 * Checks how the text of a hotkey setting becomes a key and how a stop key is settled before a
 * run. An empty or unknown setting falls back to the given default, while the exact word
 * "disabled" gives usage 0. The stop key is then offered to a callback in up to three forms, and
 * the first one it accepts is used. The forms that were tried feed the message shown when all are
 * refused.
 */
#include "app/stop_key.h"

#include <gtest/gtest.h>
#include <vector>

namespace vel::player {
namespace {

using input::Hotkey;
constexpr uint8_t kCtrl = input::kHotkeyCtrl, kAlt = input::kHotkeyAlt, kShift = input::kHotkeyShift;

TEST(StopKey, HotkeySettings) {
    struct Case {
        const char* text;
        uint16_t defaultUsage;
        Hotkey expected;
        bool disabled;
    };
    const Case cases[] = {
        {"", kDefaultStopUsage, {0x3F, 0}, false},
        {"disabled", kDefaultRunUsage, {0, 0}, true},
        {"Disabled", kDefaultRunUsage, {0x3D, 0}, false},  // only the exact lower-case text disables
        {"ctrl+nosuchkey", kDefaultStopUsage, {0x3F, 0}, false},
        {"Ctrl+Shift+F7", kDefaultStopUsage, {0x40, kCtrl | kShift}, false},
        {"f8", kDefaultPauseUsage, {0x41, 0}, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so a parse that leaves the flag unwritten
        // fails here.
        bool disabled = !c.disabled;
        EXPECT_EQ(parseHotkeySetting(c.text, c.defaultUsage, &disabled), c.expected) << c.text;
        EXPECT_EQ(disabled, c.disabled) << c.text;
    }
    EXPECT_EQ(parseHotkeySetting("disabled", kDefaultStopUsage, nullptr), (Hotkey{0, 0}));
}

TEST(StopKey, FormsAreTriedInOrderUntilOneIsTaken) {
    std::vector<Hotkey> offered;
    // Accepts on the third offer only, so F6 and Ctrl+Shift+F6 are refused and Ctrl+Alt+F6 is
    // taken.
    auto refuseFirstTwo = [&](Hotkey key) {
        offered.push_back(key);
        return offered.size() == 3;
    };
    Hotkey tried[3];
    Hotkey used = takeStopKey({0x3F, 0}, refuseFirstTwo, &tried);
    EXPECT_EQ(used, (Hotkey{0x3F, kCtrl | kAlt}));
    EXPECT_EQ(offered, (std::vector<Hotkey>{{0x3F, 0}, {0x3F, kCtrl | kShift}, {0x3F, kCtrl | kAlt}}));

    // A configured Ctrl+Shift+F6 that is refused: the second form is the same key, the third adds Alt to it.
    offered.clear();
    // With every form refused the result has usage 0, which means no stop key. The refused forms
    // stay in tried for the message below.
    used = takeStopKey({0x3F, kCtrl | kShift}, [&](Hotkey key) { offered.push_back(key); return false; }, &tried);
    EXPECT_EQ(used.usage, 0);
    EXPECT_EQ(offered[1], (Hotkey{0x3F, kCtrl | kShift}));
    EXPECT_EQ(offered[2], (Hotkey{0x3F, kCtrl | kAlt | kShift}));
    EXPECT_EQ(noStopKeyMessage("Demo", tried),
              "\"Demo\" did not start: the system refused every stop key it tried (Ctrl+Shift+F6, Ctrl+Shift+F6, "
              "Ctrl+Alt+Shift+F6), and a macro that cannot be stopped will not be run.");
}

TEST(StopKey, FirstFormTakenStopsTheSearch) {
    int offers = 0;
    Hotkey used = takeStopKey({0x3F, 0}, [&](Hotkey) { ++offers; return true; });
    EXPECT_EQ(used, (Hotkey{0x3F, 0}));
    EXPECT_EQ(offers, 1);
    EXPECT_EQ(movedStopKeyMessage("Demo", {0x3F, 0}, {0x3F, kCtrl | kShift}),
              "\"Demo\" is about to run.\n\nF6 was unavailable on this computer, so press Ctrl+Shift+F6 to stop it.");
}

}  // namespace
}  // namespace vel::player
