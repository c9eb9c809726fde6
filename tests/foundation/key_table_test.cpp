/*
 * Checks the key table, whose rows tie a key's usage number to its name, scan code with extended
 * flag, virtual key and Linux evdev code. The first test walks all rows and looks each one up
 * again through its own columns, the second compares the evdev column with the kernel header, and
 * the rest pin down chosen names, rows and misses. A usage of 0 stands for "no such key"
 * throughout, so no row may use it.
 */
#include "foundation/key_table.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <set>
#include <string>

namespace vel {
namespace {

TEST(KeyTable, RowsAreUniqueAndReachableByEveryLookup) {
    std::set<std::uint16_t> usages;
    std::set<std::string> names;
    std::set<std::uint16_t> evdevCodes;
    // The scan code is unique only together with the flag: 0x1C and 0x45 each occur twice, once
    // with it and once without.
    std::set<std::pair<std::uint16_t, bool>> scanCodes;
    for (const KeyInfo& row : keyTable) {
        const std::string name = row.name;
        EXPECT_TRUE(usages.insert(row.usage).second) << name;
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_TRUE(evdevCodes.insert(row.evdevCode).second) << name;
        EXPECT_TRUE(scanCodes.insert({row.scanCode, row.extended}).second) << name;
        EXPECT_NE(row.usage, 0) << name;
        // Stored names hold only lower-case ASCII letters and digits.
        for (char c : name) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << name;

        EXPECT_EQ(keyUsageFromName(name), row.usage) << name;
        // Addresses are compared, so the lookup has to return the row inside keyTable itself and
        // not an equal copy.
        EXPECT_EQ(keyInfoForUsage(row.usage), &row) << name;
        EXPECT_EQ(keyInfoForScanCode(row.scanCode, row.extended), &row) << name;
        EXPECT_EQ(keyInfoForEvdevCode(row.evdevCode), &row) << name;
        // Only the virtual key is compared, not the address, because rows may share one. For
        // "kpenter" the lookup by 0x0D returns the "enter" row, which is a different row with the
        // same virtual key.
        EXPECT_EQ(keyInfoForVirtualKey(row.virtualKey)->virtualKey, row.virtualKey) << name;
    }
    // A new row changes this count and also needs an entry in the list of the next test, which
    // must be as long as the table.
    EXPECT_EQ(usages.size(), 116U);
}

// The evdev column against the kernel's own definitions.
TEST(KeyTable, EvdevCodesMatchTheKernelHeader) {
    // Names and kernel constants do not always look alike: "menu" belongs to KEY_COMPOSE, not
    // KEY_MENU, "printscreen" to KEY_SYSRQ and "quote" to KEY_APOSTROPHE.
    const std::pair<const char*, int> expected[] = {
        {"a", KEY_A},
        {"b", KEY_B},
        {"c", KEY_C},
        {"d", KEY_D},
        {"e", KEY_E},
        {"f", KEY_F},
        {"g", KEY_G},
        {"h", KEY_H},
        {"i", KEY_I},
        {"j", KEY_J},
        {"k", KEY_K},
        {"l", KEY_L},
        {"m", KEY_M},
        {"n", KEY_N},
        {"o", KEY_O},
        {"p", KEY_P},
        {"q", KEY_Q},
        {"r", KEY_R},
        {"s", KEY_S},
        {"t", KEY_T},
        {"u", KEY_U},
        {"v", KEY_V},
        {"w", KEY_W},
        {"x", KEY_X},
        {"y", KEY_Y},
        {"z", KEY_Z},
        {"1", KEY_1},
        {"2", KEY_2},
        {"3", KEY_3},
        {"4", KEY_4},
        {"5", KEY_5},
        {"6", KEY_6},
        {"7", KEY_7},
        {"8", KEY_8},
        {"9", KEY_9},
        {"0", KEY_0},
        {"enter", KEY_ENTER},
        {"escape", KEY_ESC},
        {"backspace", KEY_BACKSPACE},
        {"tab", KEY_TAB},
        {"space", KEY_SPACE},
        {"minus", KEY_MINUS},
        {"equal", KEY_EQUAL},
        {"leftbracket", KEY_LEFTBRACE},
        {"rightbracket", KEY_RIGHTBRACE},
        {"backslash", KEY_BACKSLASH},
        {"semicolon", KEY_SEMICOLON},
        {"quote", KEY_APOSTROPHE},
        {"grave", KEY_GRAVE},
        {"comma", KEY_COMMA},
        {"period", KEY_DOT},
        {"slash", KEY_SLASH},
        {"capslock", KEY_CAPSLOCK},
        {"f1", KEY_F1},
        {"f2", KEY_F2},
        {"f3", KEY_F3},
        {"f4", KEY_F4},
        {"f5", KEY_F5},
        {"f6", KEY_F6},
        {"f7", KEY_F7},
        {"f8", KEY_F8},
        {"f9", KEY_F9},
        {"f10", KEY_F10},
        {"f11", KEY_F11},
        {"f12", KEY_F12},
        {"f13", KEY_F13},
        {"f14", KEY_F14},
        {"f15", KEY_F15},
        {"f16", KEY_F16},
        {"f17", KEY_F17},
        {"f18", KEY_F18},
        {"f19", KEY_F19},
        {"f20", KEY_F20},
        {"f21", KEY_F21},
        {"f22", KEY_F22},
        {"f23", KEY_F23},
        {"f24", KEY_F24},
        {"printscreen", KEY_SYSRQ},
        {"scrolllock", KEY_SCROLLLOCK},
        {"pause", KEY_PAUSE},
        {"insert", KEY_INSERT},
        {"home", KEY_HOME},
        {"pageup", KEY_PAGEUP},
        {"delete", KEY_DELETE},
        {"end", KEY_END},
        {"pagedown", KEY_PAGEDOWN},
        {"right", KEY_RIGHT},
        {"left", KEY_LEFT},
        {"down", KEY_DOWN},
        {"up", KEY_UP},
        {"numlock", KEY_NUMLOCK},
        {"kpdivide", KEY_KPSLASH},
        {"kpmultiply", KEY_KPASTERISK},
        {"kpminus", KEY_KPMINUS},
        {"kpplus", KEY_KPPLUS},
        {"kpenter", KEY_KPENTER},
        {"kp1", KEY_KP1},
        {"kp2", KEY_KP2},
        {"kp3", KEY_KP3},
        {"kp4", KEY_KP4},
        {"kp5", KEY_KP5},
        {"kp6", KEY_KP6},
        {"kp7", KEY_KP7},
        {"kp8", KEY_KP8},
        {"kp9", KEY_KP9},
        {"kp0", KEY_KP0},
        {"kpdecimal", KEY_KPDOT},
        {"menu", KEY_COMPOSE},
        {"lctrl", KEY_LEFTCTRL},
        {"lshift", KEY_LEFTSHIFT},
        {"lalt", KEY_LEFTALT},
        {"lwin", KEY_LEFTMETA},
        {"rctrl", KEY_RIGHTCTRL},
        {"rshift", KEY_RIGHTSHIFT},
        {"ralt", KEY_RIGHTALT},
        {"rwin", KEY_RIGHTMETA},
    };
    // Without equal sizes a row that is absent from the list would go unchecked.
    ASSERT_EQ(std::size(expected), keyTable.size());
    // A name the table does not know gives usage 0 and from that evdev code 0, which matches none
    // of the constants, so a misspelt entry fails here too.
    for (const auto& [name, code] : expected) EXPECT_EQ(keyEvdevCode(keyUsageFromName(name)), code) << name;
}

TEST(KeyTable, NameLookups) {
    // Case is ignored but spaces are not trimmed, and a few aliases are accepted: "return" finds
    // enter, "ctrl" and "control" the left key. The last entry has an embedded NUL and a length of
    // 3, so it must not match "f6" as it would if the comparison stopped at the NUL.
    const std::pair<std::string, std::uint16_t> cases[] = {
        {"f6", 0x3F},
        {"F6", 0x3F},
        {" f6", 0},
        {"f6 ", 0},
        {"", 0},
        {"enter", 0x28},
        {"return", 0x28},
        {"Return", 0x28},
        {"ESC", 0x29},
        {"control", 0xE0},
        {"ctrl", 0xE0},
        {"CTRL", 0xE0},
        {"rctrl", 0xE4},
        {"meta", 0xE3},
        {"pgdn", 0x4E},
        {"kpenter", 0x58},
        {"\xC3\xA9", 0},
        {"caf\xC3\xA9", 0},
        {"nosuchkeyname", 0},
        {"leftbracketleftbracket", 0},
        {std::string("f6\0", 3), 0},
    };
    for (const auto& [name, usage] : cases) EXPECT_EQ(keyUsageFromName(name), usage) << '"' << name << '"';
}

TEST(KeyTable, RowFacts) {
    EXPECT_STREQ(keyName(0x28), "enter");
    EXPECT_STREQ(keyName(0xE0), "lctrl");

    // Starts as false so that the true expected below can only come from the call.
    bool extended = false;
    EXPECT_EQ(keyScanCode(0xE4, &extended), 0x1D);
    EXPECT_TRUE(extended);

    // The keypad's Enter shares the virtual key of Enter and differs by the E0 flag.
    EXPECT_EQ(keyVirtualKey(0x58), 0x0D);
    EXPECT_EQ(keyScanCode(0x58, &extended), 0x1C);
    EXPECT_TRUE(extended);
    EXPECT_EQ(keyScanCode(0x28, &extended), 0x1C);
    EXPECT_FALSE(extended);
    // Two rows have this virtual key, and the reverse lookup has to settle on the main Enter, not
    // the keypad's.
    EXPECT_STREQ(keyInfoForVirtualKey(0x0D)->name, "enter");

    // Num Lock and Pause share scan code 0x45 and differ only by the flag.
    EXPECT_STREQ(keyInfoForScanCode(0x45, true)->name, "numlock");
    EXPECT_STREQ(keyInfoForScanCode(0x45, false)->name, "pause");

    // KEY_A is 30 in the kernel header, so the offset must be 8 to reach 38.
    EXPECT_EQ(keyEvdevCode(0x04) + kX11KeycodeOffset, 38);  // X11 keycode of A
}

TEST(KeyTable, UsagesWithoutARowGiveNothing) {
    for (std::uint16_t usage : {0x00, 0x32, 0x64, 0xE8, 0xFFFF}) {
        // Starts as true to show that a miss clears the flag and does not leave the caller's old
        // value in place.
        bool extended = true;
        EXPECT_STREQ(keyName(usage), "") << usage;
        EXPECT_EQ(keyScanCode(usage, &extended), 0) << usage;
        EXPECT_FALSE(extended) << usage;
        // The flag pointer is optional.
        EXPECT_EQ(keyScanCode(usage, nullptr), 0) << usage;
        EXPECT_EQ(keyVirtualKey(usage), 0) << usage;
        EXPECT_EQ(keyEvdevCode(usage), 0) << usage;
        EXPECT_EQ(keyInfoForUsage(usage), nullptr) << usage;
    }
    // 0 is what the forward lookups return for an unknown usage, so feeding it back must not find
    // a row.
    EXPECT_EQ(keyInfoForVirtualKey(0), nullptr);
    EXPECT_EQ(keyInfoForScanCode(0x1C, true)->usage, 0x58);
    EXPECT_EQ(keyInfoForScanCode(0x7F, false), nullptr);
    EXPECT_EQ(keyInfoForEvdevCode(0), nullptr);
    EXPECT_EQ(keyInfoForEvdevCode(KEY_MENU), nullptr);
}

}  // namespace
}  // namespace vel
