/*
 * Translates a key between its HID usage, name, Windows virtual key, scan code and Linux evdev
 * code. All data sits in one constant table; hash indexes over it are built on the first lookup
 * and only read afterwards. Functions that start from a usage go through keyInfoForUsage, while
 * the reverse lookups each search an index of their own. Returned rows and names point into static
 * data, so callers may keep them and must not free them. A miss is an ordinary result: null, 0 or
 * an empty string.
 */
#include "foundation/key_table.h"

#include <string>
#include <unordered_map>

namespace vel {

// usage, virtual key, scan code, extended, name, evdev code (linux/input-event-codes.h)
const std::array<KeyInfo, kKeyTableRows> keyTable = {{
    {0x04, 0x41, 0x1E, false, "a", 30},
    {0x05, 0x42, 0x30, false, "b", 48},
    {0x06, 0x43, 0x2E, false, "c", 46},
    {0x07, 0x44, 0x20, false, "d", 32},
    {0x08, 0x45, 0x12, false, "e", 18},
    {0x09, 0x46, 0x21, false, "f", 33},
    {0x0A, 0x47, 0x22, false, "g", 34},
    {0x0B, 0x48, 0x23, false, "h", 35},
    {0x0C, 0x49, 0x17, false, "i", 23},
    {0x0D, 0x4A, 0x24, false, "j", 36},
    {0x0E, 0x4B, 0x25, false, "k", 37},
    {0x0F, 0x4C, 0x26, false, "l", 38},
    {0x10, 0x4D, 0x32, false, "m", 50},
    {0x11, 0x4E, 0x31, false, "n", 49},
    {0x12, 0x4F, 0x18, false, "o", 24},
    {0x13, 0x50, 0x19, false, "p", 25},
    {0x14, 0x51, 0x10, false, "q", 16},
    {0x15, 0x52, 0x13, false, "r", 19},
    {0x16, 0x53, 0x1F, false, "s", 31},
    {0x17, 0x54, 0x14, false, "t", 20},
    {0x18, 0x55, 0x16, false, "u", 22},
    {0x19, 0x56, 0x2F, false, "v", 47},
    {0x1A, 0x57, 0x11, false, "w", 17},
    {0x1B, 0x58, 0x2D, false, "x", 45},
    {0x1C, 0x59, 0x15, false, "y", 21},
    {0x1D, 0x5A, 0x2C, false, "z", 44},
    {0x1E, 0x31, 0x02, false, "1", 2},
    {0x1F, 0x32, 0x03, false, "2", 3},
    {0x20, 0x33, 0x04, false, "3", 4},
    {0x21, 0x34, 0x05, false, "4", 5},
    {0x22, 0x35, 0x06, false, "5", 6},
    {0x23, 0x36, 0x07, false, "6", 7},
    {0x24, 0x37, 0x08, false, "7", 8},
    {0x25, 0x38, 0x09, false, "8", 9},
    {0x26, 0x39, 0x0A, false, "9", 10},
    {0x27, 0x30, 0x0B, false, "0", 11},
    {0x28, 0x0D, 0x1C, false, "enter", 28},
    {0x29, 0x1B, 0x01, false, "escape", 1},
    {0x2A, 0x08, 0x0E, false, "backspace", 14},
    {0x2B, 0x09, 0x0F, false, "tab", 15},
    {0x2C, 0x20, 0x39, false, "space", 57},
    {0x2D, 0xBD, 0x0C, false, "minus", 12},
    {0x2E, 0xBB, 0x0D, false, "equal", 13},
    {0x2F, 0xDB, 0x1A, false, "leftbracket", 26},
    {0x30, 0xDD, 0x1B, false, "rightbracket", 27},
    {0x31, 0xDC, 0x2B, false, "backslash", 43},
    {0x33, 0xBA, 0x27, false, "semicolon", 39},
    {0x34, 0xDE, 0x28, false, "quote", 40},
    {0x35, 0xC0, 0x29, false, "grave", 41},
    {0x36, 0xBC, 0x33, false, "comma", 51},
    {0x37, 0xBE, 0x34, false, "period", 52},
    {0x38, 0xBF, 0x35, false, "slash", 53},
    {0x39, 0x14, 0x3A, false, "capslock", 58},
    {0x3A, 0x70, 0x3B, false, "f1", 59},
    {0x3B, 0x71, 0x3C, false, "f2", 60},
    {0x3C, 0x72, 0x3D, false, "f3", 61},
    {0x3D, 0x73, 0x3E, false, "f4", 62},
    {0x3E, 0x74, 0x3F, false, "f5", 63},
    {0x3F, 0x75, 0x40, false, "f6", 64},
    {0x40, 0x76, 0x41, false, "f7", 65},
    {0x41, 0x77, 0x42, false, "f8", 66},
    {0x42, 0x78, 0x43, false, "f9", 67},
    {0x43, 0x79, 0x44, false, "f10", 68},
    {0x44, 0x7A, 0x57, false, "f11", 87},
    {0x45, 0x7B, 0x58, false, "f12", 88},
    {0x68, 0x7C, 0x64, false, "f13", 183},
    {0x69, 0x7D, 0x65, false, "f14", 184},
    {0x6A, 0x7E, 0x66, false, "f15", 185},
    {0x6B, 0x7F, 0x67, false, "f16", 186},
    {0x6C, 0x80, 0x68, false, "f17", 187},
    {0x6D, 0x81, 0x69, false, "f18", 188},
    {0x6E, 0x82, 0x6A, false, "f19", 189},
    {0x6F, 0x83, 0x6B, false, "f20", 190},
    {0x70, 0x84, 0x6C, false, "f21", 191},
    {0x71, 0x85, 0x6D, false, "f22", 192},
    {0x72, 0x86, 0x6E, false, "f23", 193},
    {0x73, 0x87, 0x76, false, "f24", 194},
    {0x46, 0x2C, 0x37, true, "printscreen", 99},
    {0x47, 0x91, 0x46, false, "scrolllock", 70},
    {0x48, 0x13, 0x45, false, "pause", 119},
    {0x49, 0x2D, 0x52, true, "insert", 110},
    {0x4A, 0x24, 0x47, true, "home", 102},
    {0x4B, 0x21, 0x49, true, "pageup", 104},
    {0x4C, 0x2E, 0x53, true, "delete", 111},
    {0x4D, 0x23, 0x4F, true, "end", 107},
    {0x4E, 0x22, 0x51, true, "pagedown", 109},
    {0x4F, 0x27, 0x4D, true, "right", 106},
    {0x50, 0x25, 0x4B, true, "left", 105},
    {0x51, 0x28, 0x50, true, "down", 108},
    {0x52, 0x26, 0x48, true, "up", 103},
    {0x53, 0x90, 0x45, true, "numlock", 69},
    {0x54, 0x6F, 0x35, true, "kpdivide", 98},
    {0x55, 0x6A, 0x37, false, "kpmultiply", 55},
    {0x56, 0x6D, 0x4A, false, "kpminus", 74},
    {0x57, 0x6B, 0x4E, false, "kpplus", 78},
    {0x58, 0x0D, 0x1C, true, "kpenter", 96},
    {0x59, 0x61, 0x4F, false, "kp1", 79},
    {0x5A, 0x62, 0x50, false, "kp2", 80},
    {0x5B, 0x63, 0x51, false, "kp3", 81},
    {0x5C, 0x64, 0x4B, false, "kp4", 75},
    {0x5D, 0x65, 0x4C, false, "kp5", 76},
    {0x5E, 0x66, 0x4D, false, "kp6", 77},
    {0x5F, 0x67, 0x47, false, "kp7", 71},
    {0x60, 0x68, 0x48, false, "kp8", 72},
    {0x61, 0x69, 0x49, false, "kp9", 73},
    {0x62, 0x60, 0x52, false, "kp0", 82},
    {0x63, 0x6E, 0x53, false, "kpdecimal", 83},
    {0x65, 0x5D, 0x5D, true, "menu", 127},
    {0xE0, 0xA2, 0x1D, false, "lctrl", 29},
    {0xE1, 0xA0, 0x2A, false, "lshift", 42},
    {0xE2, 0xA4, 0x38, false, "lalt", 56},
    {0xE3, 0x5B, 0x5B, true, "lwin", 125},
    {0xE4, 0xA3, 0x1D, true, "rctrl", 97},
    {0xE5, 0xA1, 0x36, false, "rshift", 54},
    {0xE6, 0xA5, 0x38, true, "ralt", 100},
    {0xE7, 0x5C, 0x5C, true, "rwin", 126},
}};

namespace {

// A second spelling for a usage that has a row in the table. Names must be lower case, since
// lookup lowers only its input. The side-neutral modifiers map to the left key: "shift" gives
// 0xE1, the usage of "lshift".
struct KeyAlias {
    const char* name;
    std::uint16_t usage;
};

// Accepted when reading names only: a key always reads back under the table's name.
constexpr KeyAlias kAliases[] = {
    {"esc", 0x29},   {"return", 0x28}, {"del", 0x4C},     {"ins", 0x49}, {"pgup", 0x4B}, {"pgdn", 0x4E},
    {"shift", 0xE1}, {"ctrl", 0xE0},   {"control", 0xE0}, {"alt", 0xE2}, {"win", 0xE3},  {"meta", 0xE3},
};

// No name or alias is longer: longer inputs cannot match and are not copied.
constexpr std::size_t kLongestName = 16;

// Indexes that own neither rows nor text: the pointers lead into keyTable and the name views into
// string literals. Both last for the whole program, which is what keeps the entries valid.
struct KeyMaps {
    std::unordered_map<std::uint16_t, const KeyInfo*> byUsage;
    std::unordered_map<std::string_view, std::uint16_t> usageByName;
    // Two rows carry 0x0D; "enter" comes before "kpenter" in the table, so it is the one found.
    // Reordering the rows would change that answer.
    std::unordered_map<std::uint16_t, const KeyInfo*> byVirtualKey;
    std::unordered_map<std::uint32_t, const KeyInfo*> byScanCode;
    std::unordered_map<std::uint16_t, const KeyInfo*> byEvdevCode;

    KeyMaps() {
        // emplace never replaces an entry, so the first row (then the table names before the aliases) wins.
        for (const KeyInfo& row : keyTable) {
            // Stores the address of the table row itself, so the loop variable has to stay a
            // reference; a copy would leave dangling pointers in the maps.
            byUsage.emplace(row.usage, &row);
            usageByName.emplace(row.name, row.usage);
            byVirtualKey.emplace(row.virtualKey, &row);
            byScanCode.emplace(scanKey(row.scanCode, row.extended), &row);
            byEvdevCode.emplace(row.evdevCode, &row);
        }
        for (const KeyAlias& alias : kAliases) usageByName.emplace(alias.name, alias.usage);
    }

    // Packs the code and its flag into one map key, with the flag in the lowest bit. Scan code
    // 0x1D gives 0x3A for "lctrl" and 0x3B, with the flag set, for "rctrl". Widening to 32 bits
    // before the shift keeps the top bit, so two different pairs never share a key. The index and
    // its lookup must both use this function.
    static std::uint32_t scanKey(std::uint16_t scanCode, bool extended) {
        return (std::uint32_t{scanCode} << 1) | (extended ? 1U : 0U);
    }
};

// The maps are built on the first call. The language makes that initialization thread-safe, and as
// the object is const afterwards, concurrent lookups need no lock.
const KeyMaps& keyMaps() {
    static const KeyMaps maps;
    return maps;
}

// Serves the maps that hold row pointers; usageByName holds usages instead and is searched
// directly in keyUsageFromName. Using find means a miss adds no entry.
template <typename Map, typename Key>
const KeyInfo* findRow(const Map& map, Key key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
}

}  // namespace

// Lowers the name into a stack buffer and searches names and aliases together, without allocating
// a string: "Esc" becomes "esc" and gives 0x29.
std::uint16_t keyUsageFromName(std::string_view name) {
    // This check also protects the buffer, which has exactly kLongestName bytes. A table name or
    // alias longer than that could never be found unless the constant grows with it.
    if (name.empty() || name.size() > kLongestName) return 0;
    char lower[kLongestName];
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // Only A to Z change, whatever the locale; bytes of non-ASCII text pass through and simply
        // fail to match.
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const auto& names = keyMaps().usageByName;
    // The buffer has no terminating zero, so the view must carry the length.
    const auto it = names.find(std::string_view(lower, name.size()));
    // 0 is unambiguous as a failure because no row uses it as a usage.
    return it == names.end() ? 0 : it->second;
}

const KeyInfo* keyInfoForUsage(std::uint16_t usage) { return findRow(keyMaps().byUsage, usage); }

// The result is never null, so it can be turned into a string without a check.
const char* keyName(std::uint16_t usage) {
    const KeyInfo* row = keyInfoForUsage(usage);
    return row ? row->name : "";
}

// The flag is written on a miss too, so the caller's variable never keeps an old value. Callers
// that need to tell keys apart should ask for it: usages 0x28 and 0x58 both give 0x1C, and only
// the second sets the flag.
std::uint16_t keyScanCode(std::uint16_t usage, bool* extended) {
    const KeyInfo* row = keyInfoForUsage(usage);
    if (extended) *extended = row ? row->extended : false;
    return row ? row->scanCode : 0;
}

// Going to a virtual key and back can change the key: usage 0x58 gives 0x0D, which
// keyInfoForVirtualKey resolves to usage 0x28.
std::uint16_t keyVirtualKey(std::uint16_t usage) {
    const KeyInfo* row = keyInfoForUsage(usage);
    return row ? row->virtualKey : 0;
}

// Test for 0 before adding kX11KeycodeOffset, or a key without a row turns into keycode 8. Usage
// 0x04 gives 30, hence X11 keycode 38.
std::uint16_t keyEvdevCode(std::uint16_t usage) {
    const KeyInfo* row = keyInfoForUsage(usage);
    return row ? row->evdevCode : 0;
}

// Modifiers are listed by side, such as 0xA0 and 0xA1 for the shift keys. The side-neutral
// VK_SHIFT, 0x10, has no row and gives null.
const KeyInfo* keyInfoForVirtualKey(std::uint16_t virtualKey) { return findRow(keyMaps().byVirtualKey, virtualKey); }

// The flag must be the one that came with the code: 0x45 is "pause" without it and "numlock" with
// it.
const KeyInfo* keyInfoForScanCode(std::uint16_t scanCode, bool extended) {
    return findRow(keyMaps().byScanCode, KeyMaps::scanKey(scanCode, extended));
}

// Expects the evdev code itself, so kX11KeycodeOffset must be subtracted from an X11 keycode
// first: 38 becomes 30, the row of "a".
const KeyInfo* keyInfoForEvdevCode(std::uint16_t evdevCode) { return findRow(keyMaps().byEvdevCode, evdevCode); }

}  // namespace vel
