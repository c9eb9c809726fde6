/*
 * Keeps the shared list of lifts as one flat property on the root window and the identity of each
 * holder as a token on a window of its own. A change is a cycle: readLiftRecords() decodes the
 * property, the caller edits the vector, and writeLiftRecords() replaces the whole property. All
 * of it has to happen inside one ServerGrab, or a record that another program adds in between is
 * overwritten. dropLiftHolders() and placeIsHeld() work on the vector alone and send nothing
 * themselves.
 */
#include "platform/x11_input/x11_shared_lift.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <utility>

#include "platform/x11_display/x11_error_trap.h"

namespace vel::platform {

namespace {

constexpr const char* kLiftsAtom = "_VELMARON_SERVER_ACTION_LIFTS";
constexpr const char* kHolderAtom = "_VELMARON_LIFT_HOLDER";
// Values of one record in the root window's property (32-bit items): keycode, group, level, symbol,
// replacement, the action's eight bytes as two items, the holder's window and its token as two items.
constexpr size_t kItemsPerRecord = 10;
// The most that one read asks for, in 32-bit items: 65536 of them hold 6553 whole records.
constexpr long kMostItems = 1 << 16;

uint32_t low(uint64_t value) { return static_cast<uint32_t>(value); }
uint32_t high(uint64_t value) { return static_cast<uint32_t>(value >> 32); }

}  // namespace

void LiftHolder::create(Display* display) {
    if (valid()) return;
    XSetWindowAttributes attributes{};
    const Window window = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, CopyFromParent,
                                        InputOnly, CopyFromParent, 0, &attributes);
    std::random_device random;
    uint64_t token = 0;
    while (token == 0) token = (uint64_t{random()} << 32) | random();
    // Xlib hands 32-bit property items over as longs.
    long items[2] = {static_cast<long>(low(token)), static_cast<long>(high(token))};
    // Sent right after the window's creation, so the token is on the server before any record this
    // connection writes later can name the window.
    XChangeProperty(display, window, XInternAtom(display, kHolderAtom, False), XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(items), 2);
    window_ = window;
    token_ = token;
}

void LiftHolder::destroy(Display* display) {
    if (!valid()) return;
    XDestroyWindow(display, static_cast<Window>(window_));
    window_ = 0;
    token_ = 0;
}

ServerGrab::ServerGrab(Display* display) : display_(display) { XGrabServer(display_); }

ServerGrab::~ServerGrab() {
    XUngrabServer(display_);
    // XUngrabServer() only queues its request; without the round trip it could sit in Xlib's
    // buffer while every other client stays frozen.
    XSync(display_, False);
}

// An absent property gives an empty list, and so does one of another type or format, so a caller
// cannot tell a failed read from no lifts.
std::vector<LiftRecord> readLiftRecords(Display* display) {
    std::vector<LiftRecord> records;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    X11ErrorTrap trap(display);
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, kLiftsAtom, False), 0,
                           kMostItems, False, XA_INTEGER, &type, &format, &count, &after, &data) != Success ||
        data == nullptr)
        return records;
    if (format == 32) {
        const long* items = reinterpret_cast<const long*>(data);
        // An incomplete record at the end is left out: 25 items give the records at 0 and 10,
        // since 20 + 10 is past the count.
        for (size_t at = 0; at + kItemsPerRecord <= count; at += kItemsPerRecord) {
            // Each item arrives in a long, which may be sign-extended; the cast keeps the 32 bits
            // that were stored.
            const auto item = [&](size_t i) { return static_cast<uint32_t>(items[at + i]); };
            LiftRecord record;
            record.keycode = item(0);
            record.group = static_cast<int>(item(1));
            record.level = static_cast<int>(item(2));
            record.keysym = item(3);
            record.replacement = item(4);
            const uint32_t action[2] = {item(5), item(6)};
            static_assert(sizeof(XkbAction) == sizeof action);
            std::memcpy(&record.action, action, sizeof action);
            record.holder = item(7);
            // Low half first, as written: items 2 and 1 give the token 0x100000002.
            record.token = item(8) | (uint64_t{item(9)} << 32);
            records.push_back(record);
        }
    }
    XFree(data);
    return records;
}

// Replaces everything that was there, so `records` must be the full list and not just this
// program's own.
void writeLiftRecords(Display* display, const std::vector<LiftRecord>& records) {
    const Atom atom = XInternAtom(display, kLiftsAtom, False);
    if (records.empty()) {
        XDeleteProperty(display, DefaultRootWindow(display), atom);
        return;
    }
    std::vector<long> items;
    for (const LiftRecord& record : records) {
        uint32_t action[2];
        std::memcpy(action, &record.action, sizeof action);
        // The order has to match the item numbers in readLiftRecords(), and the number of values
        // kItemsPerRecord.
        for (uint64_t value : {uint64_t{record.keycode}, uint64_t(static_cast<uint32_t>(record.group)),
                               uint64_t(static_cast<uint32_t>(record.level)), uint64_t{record.keysym},
                               uint64_t{record.replacement}, uint64_t{action[0]}, uint64_t{action[1]}, record.holder,
                               uint64_t{low(record.token)}, uint64_t{high(record.token)}})
            items.push_back(static_cast<long>(low(value)));
    }
    // The length counts items, not bytes: three records are passed as 30, though each item takes
    // up a whole long in memory.
    XChangeProperty(display, DefaultRootWindow(display), atom, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(items.data()), static_cast<int>(items.size()));
}

bool liftHolderLives(Display* display, uint64_t window, uint64_t token) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The window may be gone, which the server answers with an error; Xlib's default handler would
    // end the process on it.
    X11ErrorTrap trap(display);
    const int status = XGetWindowProperty(display, static_cast<Window>(window), XInternAtom(display, kHolderAtom, False),
                                          0, 2, False, XA_INTEGER, &type, &format, &count, &after, &data);
    bool lives = false;
    // An existing window is not enough: a reused id has no token property or a different token,
    // and both count as gone.
    if (status == Success && trap.sync() && data != nullptr && format == 32 && count == 2) {
        const long* items = reinterpret_cast<const long*>(data);
        lives = (static_cast<uint32_t>(items[0]) | (uint64_t{static_cast<uint32_t>(items[1])} << 32)) == token;
    }
    if (data != nullptr) XFree(data);
    return lives;
}

std::vector<LiftRecord> dropLiftHolders(std::vector<LiftRecord>& records,
                                        const std::function<bool(uint64_t, uint64_t)>& gone) {
    std::map<std::pair<uint64_t, uint64_t>, bool> verdicts;
    std::vector<LiftRecord> dropped;
    std::erase_if(records, [&](const LiftRecord& record) {
        const auto holder = std::make_pair(record.holder, record.token);
        auto verdict = verdicts.find(holder);
        // The answer is kept per window and token together, so a holder with three records costs
        // one call of `gone`, while two tokens on the same window id are judged apart.
        if (verdict == verdicts.end()) verdict = verdicts.emplace(holder, gone(record.holder, record.token)).first;
        if (verdict->second) dropped.push_back(record);
        return verdict->second;
    });
    return dropped;
}

// The holder is not compared. Asked about a record that dropLiftHolders() took out, with the list
// it left, this tells whether another holder still needs the place lifted.
bool placeIsHeld(const std::vector<LiftRecord>& records, const LiftRecord& record) {
    return std::any_of(records.begin(), records.end(), [&](const LiftRecord& other) { return other.samePlace(record); });
}

}  // namespace vel::platform
