#include <gtest/gtest.h>

#include "platform/x11_input/own_key_ledger.h"
#include "platform/x11_input/x11_input_math.h"

namespace vel::platform {
namespace {

// Each character goes out as a keysym and comes back to the same character, also through the older keysyms
// that layouts use for it.
TEST(Keysyms, CharactersAndTheirKeysymsBothWays) {
    struct Case {
        char32_t codePoint;
        uint32_t keysym;
    };
    for (const Case& c : {Case{U'a', 0x61}, Case{U'~', 0x7E}, Case{U'\u00E4', 0xE4}, Case{U'\u20AC', 0x10020AC},
                          Case{U'\U0001F600', 0x101F600}, Case{U'\u0444', 0x1000444}}) {
        EXPECT_EQ(keysymForCodePoint(c.codePoint), c.keysym) << std::hex << uint32_t(c.codePoint);
        EXPECT_EQ(codePointForKeysym(c.keysym), c.codePoint) << std::hex << c.keysym;
    }
    EXPECT_EQ(codePointForKeysym(0x6C6), U'\u0444');   // Cyrillic_ef
    EXPECT_EQ(codePointForKeysym(0x7E1), U'\u03B1');   // Greek_alpha
    EXPECT_EQ(codePointForKeysym(0x1B3), U'\u0142');   // lstroke
    EXPECT_EQ(codePointForKeysym(0x13BD), U'\u0153');  // oe
    EXPECT_EQ(codePointForKeysym(0x20AC), U'\u20AC');  // EuroSign
    EXPECT_EQ(codePointForKeysym(0xFF0D), 0u);         // Return types no character
    EXPECT_EQ(codePointForKeysym(0xFE51), 0u);         // dead_acute neither
    EXPECT_EQ(codePointForKeysym(0x7F), 0u);
}

// The hot-key side takes only the presses the injector noted, once each, and only for a short while.
TEST(OwnKeyLedger, PressesOfWatchedKeysAreClaimedOnceWhileFresh) {
    OwnKeyLedger ledger;
    auto start = OwnKeyLedger::Clock::now();
    ledger.notePress(72, start);
    EXPECT_FALSE(ledger.claimPress(72, start)) << "not watched, not noted";
    ledger.watch(72, 0, true);
    ledger.notePress(72, start);
    ledger.notePress(72, start);
    EXPECT_TRUE(ledger.claimPress(72, start));
    EXPECT_TRUE(ledger.claimPress(72, start));
    EXPECT_FALSE(ledger.claimPress(72, start)) << "the user's press after ours";
    ledger.notePress(72, start);
    EXPECT_FALSE(ledger.claimPress(72, start + OwnKeyLedger::kPressLifetime + std::chrono::milliseconds(1)));
    ledger.watch(72, 4, true);
    ledger.watch(72, 4, false);
    ledger.notePress(72, start);
    EXPECT_TRUE(ledger.claimPress(72, start)) << "still watched once";
    ledger.watch(72, 12, true);
    EXPECT_EQ(ledger.hotkeys(), (std::vector<std::pair<unsigned, unsigned>>{{72, 0}, {72, 12}}));
    ledger.watch(72, 0, false);
    ledger.notePress(72, start);
    EXPECT_TRUE(ledger.claimPress(72, start)) << "watched with other modifiers";
    ledger.watch(72, 12, false);
    ledger.notePress(72, start);
    EXPECT_FALSE(ledger.claimPress(72, start)) << "watched no more";

    ledger.noteHeld(50, true);
    ledger.noteHeld(37, true);
    ledger.noteHeld(50, false);
    EXPECT_EQ(ledger.held(), std::vector<unsigned>{37});
}

}  // namespace
}  // namespace vel::platform
