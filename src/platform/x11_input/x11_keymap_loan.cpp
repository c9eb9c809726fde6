/*
 * Binds characters the keymap lacks to symbol-less keycodes by changing the server's keyboard
 * mapping, and undoes that later. A slot from freeSlot goes to bind, and noteUse then stamps it;
 * those stamps decide which slot may be bound anew and when. The desktop ledger hears of each loan
 * in bind and of the return in giveBack.
 */
#include "platform/x11_input/x11_keymap_loan.h"

#include <algorithm>

#include "platform/x11_input/desktop_ledger.h"

namespace vel::platform {

namespace {

// An X client looks a keystroke up in the keymap of the moment it reads the event, not of the moment it was
// sent, and a busy program may read late. So a borrowed keycode keeps its character at least this long after
// its last use before it is bound to another one (a text with more distinct borrowed characters than there are
// spare keycodes waits for that).
constexpr auto kMinBindingLife = std::chrono::milliseconds(1000);

}  // namespace

void KeymapLoan::forgetLost(XkbDescPtr xkb) {
    std::erase_if(borrowed_, [&](const Borrowed& borrowed) {
        // A key without groups has no symbol entry to read, so this test must come first.
        return XkbKeyNumGroups(xkb, borrowed.keycode) == 0 ||
               XkbKeySymEntry(xkb, borrowed.keycode, 0, 0) != borrowed.keysym;
    });
}

bool KeymapLoan::lends(KeyCode keycode) const {
    return std::any_of(borrowed_.begin(), borrowed_.end(),
                       [&](const Borrowed& borrowed) { return borrowed.keycode == keycode; });
}

KeyCode KeymapLoan::keycodeFor(KeySym keysym) const {
    for (const Borrowed& borrowed : borrowed_)
        if (borrowed.keysym == keysym) return borrowed.keycode;
    return 0;
}

// The pointer goes into borrowed_, so a later call that adds or erases slots can leave it
// dangling; bind the slot before that.
KeymapLoan::Borrowed* KeymapLoan::freeSlot(std::vector<KeyCode>& spare, const std::set<KeyCode>& inBatch,
                                           Clock::time_point now) {
    if (!spare.empty()) {
        KeyCode keycode = spare.front();
        spare.erase(spare.begin());
        // Until noteUse stamps it, the new slot's lastUse is the clock's epoch, which puts it
        // first in line for rebinding unless inBatch names it.
        return &borrowed_.emplace_back(Borrowed{keycode, NoSymbol, {}});
    }
    Borrowed* slot = nullptr;
    for (Borrowed& candidate : borrowed_)
        if (!inBatch.count(candidate.keycode) && (slot == nullptr || candidate.lastUse < slot->lastUse))
            slot = &candidate;
    // This is the oldest candidate, so if it is too fresh the others are too. Last used at 5000
    // ms, it is refused at 5400 and granted from 6000 on.
    if (slot != nullptr && slot->lastUse + kMinBindingLife > now) return nullptr;
    return slot;
}

void KeymapLoan::bind(Display* display, Borrowed& slot, KeySym keysym) {
    // The symbol fills both levels so that Shift makes no difference; a lone letter would be read
    // as a lowercase and uppercase pair.
    KeySym symbols[2] = {keysym, keysym};
    // Noted before the request goes out, so the ledger never lags behind a changed keycode.
    desktopLedger().noteBorrowed(slot.keycode, static_cast<uint32_t>(keysym));
    XChangeKeyboardMapping(display, slot.keycode, 2, symbols, 1);
    slot.keysym = keysym;
}

void KeymapLoan::noteUse(const std::set<KeyCode>& used, Clock::time_point now) {
    for (Borrowed& borrowed : borrowed_)
        if (used.count(borrowed.keycode)) borrowed.lastUse = now;
}

KeymapLoan::Clock::time_point KeymapLoan::oldestRebindable() const {
    Clock::time_point oldest = Clock::time_point::max();
    for (const Borrowed& borrowed : borrowed_) oldest = std::min(oldest, borrowed.lastUse);
    return oldest + kMinBindingLife;
}

KeymapLoan::Clock::time_point KeymapLoan::lastUse() const {
    Clock::time_point last{};
    for (const Borrowed& borrowed : borrowed_) last = std::max(last, borrowed.lastUse);
    return last;
}

void giveKeycodesBack(Display* display, const std::function<KeySym(unsigned keycode)>& lent) {
    int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1,
                                      &perKeycode);
    if (map == nullptr) return;
    for (int keycode = minKeycode; keycode <= maxKeycode && keycode < 256 && perKeycode >= 1; ++keycode) {
        const KeySym keysym = lent(static_cast<unsigned>(keycode));
        // Each keycode has perKeycode entries in a row, and its first is compared. With minKeycode
        // 8 and perKeycode 7, keycode 10 starts at index 14.
        if (keysym == NoSymbol || map[(keycode - minKeycode) * perKeycode] != keysym) continue;
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display, keycode, 1, &none, 1);
    }
    XFree(map);
}

void KeymapLoan::giveBack(Display* display) {
    if (borrowed_.empty()) return;
    giveKeycodesBack(display, [&](unsigned keycode) {
        for (const Borrowed& borrowed : borrowed_)
            if (borrowed.keycode == keycode) return borrowed.keysym;
        // The cast gives both returns the same type, which the lambda's deduced return type
        // requires.
        return static_cast<KeySym>(NoSymbol);
    });
    borrowed_.clear();
    desktopLedger().noteAllReturned();
}

}  // namespace vel::platform
