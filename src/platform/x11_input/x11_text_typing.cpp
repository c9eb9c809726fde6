#include "platform/x11_input/x11_text_typing.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/x11_input/desktop_ledger.h"
#include "platform/x11_input/own_key_ledger.h"
#include "platform/x11_display/x11_error_trap.h"
#include "platform/x11_input/x11_input_math.h"
#include "platform/x11_input/x11_modifier_map.h"
#include "platform/x11_input/x11_own_keys.h"
#include "platform/x11_input/x11_server_progress.h"
#include "platform/x11_input/x11_server_actions.h"

namespace vel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How often typing that waits for a borrowed keycode looks for a stop.
constexpr auto kStopPollSlice = std::chrono::milliseconds(4);
// Typing keeps the X server at most this many keystrokes behind it (and never stops to let it catch up all the
// way): a text sent all at once would keep the server busy with it for seconds, and another client's input
// (the user's stop key, through a remote desktop) would wait behind all of it.
constexpr size_t kStrokesPerMark = 256;
// How long a text that a hot key's hold cut into waits, at most, for the key's callback (the stop's ends it).
constexpr auto kHotkeyAnswerWait = std::chrono::milliseconds(1000);
// Time for clients to take in new keymap entries before the keystrokes that use them arrive.
constexpr auto kBindSettle = std::chrono::milliseconds(10);

KeySym keysymOf(const TextStroke& stroke) {
    if (stroke.kind == TextStroke::Kind::Return) return XK_Return;
    if (stroke.kind == TextStroke::Kind::Tab) return XK_Tab;
    return keysymForCodePoint(stroke.codePoint);
}

// The keyboard state a text step puts aside so that its text comes out exactly: modifier keys held down (by
// the user, another program or the macro itself), locked modifiers (Caps Lock, Shift Lock) and latched ones.
struct SetAside {
    // The macro's own modifier keys let go for the text and pressed again after it. Modifier keys that other
    // programs held are let go and left up: the X server cannot tell them that their key went up, so their
    // own release later would change nothing, while a press from us would keep the key down for good.
    std::vector<KeyCode> released;
    unsigned unlockedMods = 0;
    unsigned unlatchedMods = 0;
    int unlatchedGroup = 0;
    // What stays in force while the text is typed: the active layout group and modifiers that could not be
    // let go (Num Lock, which no typed character depends on, and modifiers held on a physical keyboard).
    int group = 0;
    unsigned residualMods = 0;
    // Other groups can be locked for single keystrokes only while no key holds a group of its own.
    bool groupsSwitchable = false;
};

struct Placement {
    KeyCode keycode = 0;
    bool shifted = false;
    bool borrowed = false;
    int group = 0;  // the layout group the key types the character in (any, for a borrowed keycode)
};

// Where the characters are while one text is typed.
struct Layout {
    std::unordered_map<KeySym, Placement> keys;  // on the keymap, the active group first
    std::vector<KeyCode> spare;                  // keycodes without symbols, not yet borrowed
    KeyCode shiftKeycode = 0;
    int activeGroup = 0;
};

class TextTyper {
public:
    TextTyper(Display* display, KeymapLoan& loan, const std::function<bool(unsigned)>& ownKey, TextBreaks& breaks)
        : display_(display), loan_(loan), ownKey_(ownKey), breaks_(breaks), progress_(display) {}

    TypedText type(SentSteps::Text& text, size_t from, const std::atomic<bool>& keepTyping) {
        awaitKeyboard(display_);
        if (!setUp()) return {false, false};
        bool ok = typeOn(text, from, keepTyping);
        // Keys pressed again while a hot key holds the keyboard would reach its grab, and the focused window
        // would see only their release at the end of the run.
        awaitKeyboard(display_);
        bringStateBack(aside_);
        text.lastSent = ownKeyLedger().sentSoFar();
        return {ok, cutShort_, earlierTaken_};
    }

private:
    // Sets the keyboard's state aside for the text and reads where its characters are.
    bool setUp() {
        XkbDescHandle xkb(XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
        if (!xkb) return false;
        loan_.forgetLost(xkb.get());
        aside_ = setStateAside(xkb.get());
        // The group to lock again, before the text locks another one for a keystroke.
        desktopLedger().noteStateSetAside(aside_.unlockedMods, aside_.groupsSwitchable ? aside_.group : -1);
        layout_ = readLayout(xkb.get(), aside_);
        return true;
    }

    // A stop from the terminal between two keystrokes: the keyboard is the user's while the program is stopped,
    // and whatever the user changed meanwhile (a lock, the layout) is what the rest of the text starts from.
    // False when the state could not be set aside again.
    bool stepAside(int& group) {
        if (group != layout_.activeGroup) XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(layout_.activeGroup));
        bringStateBack(aside_);
        XSync(display_, False);
        desktopLedger().noteStateBack();
        breaks_.take();
        awaitKeyboard(display_);
        aside_ = {};  // put back already
        const bool ready = setUp();
        group = layout_.activeGroup;
        return ready;
    }

    SetAside setStateAside(XkbDescPtr xkb) {
        SetAside aside;
        XkbStateRec state{};
        XkbGetState(display_, XkbUseCoreKbd, &state);
        // Num Lock changes only the keypad, which text never uses: it stays as it is.
        unsigned numLock = 0;
        for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode)
            if (XkbKeyNumGroups(xkb, keycode) > 0 && XkbKeySymEntry(xkb, keycode, 0, 0) == XK_Num_Lock)
                numLock |= xkb->map->modmap[keycode];
        char keys[32];
        XQueryKeymap(display_, keys);
        for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
            if (!keyBitSet(keys, static_cast<unsigned>(keycode))) continue;
            // Locking keys (Caps Lock) would toggle their lock when let go: the lock itself is dealt with below.
            if ((xkb->map->modmap[keycode] & ~(LockMask | numLock)) == 0) continue;
            XTestFakeKeyEvent(display_, static_cast<unsigned>(keycode), False, CurrentTime);
            if (ownKey_(static_cast<unsigned>(keycode))) aside.released.push_back(static_cast<KeyCode>(keycode));
        }
        aside.unlockedMods = state.locked_mods & ~numLock;
        // Noted before the unlock, as a key before its press: killed in between, the guardian locks again.
        desktopLedger().noteStateSetAside(aside.unlockedMods, -1);
        if (aside.unlockedMods != 0) XkbLockModifiers(display_, XkbUseCoreKbd, aside.unlockedMods, 0);
        aside.unlatchedMods = state.latched_mods;
        if (aside.unlatchedMods != 0) XkbLatchModifiers(display_, XkbUseCoreKbd, aside.unlatchedMods, 0);
        aside.unlatchedGroup = state.latched_group;
        if (aside.unlatchedGroup != 0) XkbLatchGroup(display_, XkbUseCoreKbd, 0);

        XkbGetState(display_, XkbUseCoreKbd, &state);
        aside.group = state.group;
        aside.residualMods = state.mods;
        aside.groupsSwitchable = state.base_group == 0 && state.locked_group == state.group;
        // A key still down was held on another keyboard, which synthetic input cannot let go of; pressing it
        // again after the text would leave it stuck once the user lets go.
        XQueryKeymap(display_, keys);
        std::erase_if(aside.released, [&](KeyCode keycode) { return keyBitSet(keys, keycode); });
        return aside;
    }

    void bringStateBack(const SetAside& aside) {
        for (KeyCode keycode : aside.released) sendOwnKey(display_, keycode, true);
        if (aside.unlatchedGroup != 0) XkbLatchGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(aside.unlatchedGroup));
        if (aside.unlatchedMods != 0) XkbLatchModifiers(display_, XkbUseCoreKbd, aside.unlatchedMods, aside.unlatchedMods);
        if (aside.unlockedMods != 0) XkbLockModifiers(display_, XkbUseCoreKbd, aside.unlockedMods, aside.unlockedMods);
    }

    // What each key types, as receivers will look it up (with the modifiers that stay in force), alone or with
    // Shift; the first key found for a character wins: the active group before the others (a us,ru desktop
    // switched to Russian still types Latin letters on their own keys), unshifted before shifted.
    Layout readLayout(XkbDescPtr xkb, const SetAside& aside) {
        Layout layout;
        std::vector<KeyCode> typing;
        // From the top down: real keyboards rarely send the highest keycodes.
        for (int keycode = xkb->max_key_code; keycode >= xkb->min_key_code; --keycode) {
            auto code = static_cast<KeyCode>(keycode);
            if (loan_.lends(code)) continue;
            unsigned modmap = xkb->map->modmap[keycode];
            if (XkbKeyNumGroups(xkb, keycode) == 0) {
                if (modmap == 0) layout.spare.push_back(code);
            } else if (modmap != 0) {
                if ((modmap & ShiftMask) != 0) layout.shiftKeycode = code;
            } else {
                typing.push_back(code);
            }
        }
        std::reverse(typing.begin(), typing.end());
        int groups = 1;
        for (KeyCode keycode : typing) groups = std::max(groups, static_cast<int>(XkbKeyNumGroups(xkb, keycode)));
        std::vector<int> order{aside.group};
        for (int group = 0; aside.groupsSwitchable && group < groups; ++group)
            if (group != aside.group) order.push_back(group);
        for (int group : order) {
            for (bool shifted : {false, true}) {
                if (shifted && layout.shiftKeycode == 0) break;
                unsigned mods = aside.residualMods | (shifted ? ShiftMask : 0u);
                for (KeyCode keycode : typing) {
                    unsigned consumed = 0;
                    KeySym keysym = NoSymbol;
                    if (!XkbTranslateKeyCode(xkb, keycode, XkbBuildCoreState(mods, group), &consumed, &keysym) ||
                        keysym == NoSymbol)
                        continue;
                    Placement place{keycode, shifted, false, group};
                    layout.keys.emplace(keysym, place);
                    // Layouts name most characters by their older keysyms (Cyrillic_ef, not U+0444).
                    if (char32_t codePoint = codePointForKeysym(keysym); codePoint != 0)
                        layout.keys.emplace(keysymForCodePoint(codePoint), place);
                }
            }
        }
        layout.activeGroup = aside.group;
        return layout;
    }

    Placement findPlacement(const Layout& layout, KeySym keysym) const {
        auto onKeymap = layout.keys.find(keysym);
        if (onKeymap != layout.keys.end()) return onKeymap->second;
        if (KeyCode keycode = loan_.keycodeFor(keysym); keycode != 0) return {keycode, false, true};
        return {};
    }

    bool typeOn(SentSteps::Text& text, size_t from, const std::atomic<bool>& keepTyping) {
        bool ok = true;
        const std::span<const TextStroke> strokes = text.strokes;
        size_t& next = text.typedTo;
        next = from;
        Layout& layout = layout_;
        int group = layout.activeGroup;
        // The sequence number of each stroke's key press as sent (the ledger's), to find where a hold cut in.
        std::vector<uint64_t>& pressSent = text.pressSent;
        // A hold that took key events from before this one came from an earlier step.
        const uint64_t begun = ownKeyLedger().sentSoFar() + 1;
        // A hold that ended while this text waited for the keyboard took key events of the steps before it.
        if (const std::optional<uint64_t> taken = ownKeyLedger().takeTakenByHold()) {
            ownKeyLedger().noteTakenByHold(*taken);
            earlierTaken_ = true;
            return ok;
        }
        while (next < strokes.size()) {
            if (!keepTyping.load()) {
                cutShort_ = true;
                break;
            }
            if (breaks_.due()) {
                if (!stepAside(group)) return false;
                continue;
            }
            // A batch: as many strokes as the borrowed keycodes can serve without rebinding one of them twice.
            std::vector<Placement> batch;
            std::set<KeyCode> borrowedInBatch;
            bool bound = false;
            Clock::time_point now = Clock::now();
            for (size_t i = next; i < strokes.size(); ++i) {
                KeySym keysym = keysymOf(strokes[i]);
                Placement place = findPlacement(layout, keysym);
                if (place.keycode == 0) {
                    KeymapLoan::Borrowed* slot = loan_.freeSlot(layout.spare, borrowedInBatch, now);
                    if (slot == nullptr) break;
                    loan_.bind(display_, *slot, keysym);
                    bound = true;
                    place = {slot->keycode, false, true};
                }
                if (place.borrowed) borrowedInBatch.insert(place.keycode);
                batch.push_back(place);
            }
            if (batch.empty()) {
                if (loan_.empty()) {  // no spare keycode at all for a character the keymap lacks
                    ok = false;
                    pressSent[next] = next > 0 ? pressSent[next - 1] : 0;
                    ++next;
                    continue;
                }
                if (!waitForOldestBinding(keepTyping)) cutShort_ = true;
                continue;
            }
            if (bound) {
                // Clients reread the keymap when told it changed; telling them all at once, before the
                // keystrokes, lets each do that once instead of racing a stream of changes.
                XSync(display_, False);
                std::this_thread::sleep_for(kBindSettle);
            }
            size_t sent = 0;
            bool holdCameFirst = false;
            for (const Placement& place : batch) {
                if (!keepTyping.load() || breaks_.due()) break;
                if (ownKeyLedger().hotkeyHolds()) {
                    holdCameFirst = true;
                    break;
                }
                if (++sent % kStrokesPerMark == 0) {
                    noteOwnKeysSent(display_);
                    progress_.mark();
                    progress_.awaitMarks(1);
                }
                // A key of another group: that group is locked for the keystroke, which the event's state
                // carries to the receiver; the active group comes back at the end of the text.
                if (!place.borrowed && place.group != group) {
                    group = place.group;
                    XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(group));
                }
                // The Shift is noted as ours while it is down: a hot key pressed meanwhile carries it.
                if (place.shifted) {
                    ownKeyLedger().noteHeld(layout.shiftKeycode, true);
                    sendOwnKey(display_, layout.shiftKeycode, true);
                }
                pressSent[next + sent - 1] = sendOwnKey(display_, place.keycode, true);
                sendOwnKey(display_, place.keycode, false);
                // The first keystroke goes out at once, not once a buffer of them is full: the window shows
                // it that much sooner.
                if (sent == 1) XFlush(display_);
                if (place.shifted) {
                    sendOwnKey(display_, layout.shiftKeycode, false);
                    ownKeyLedger().noteHeld(layout.shiftKeycode, false);
                }
            }
            noteOwnKeysSent(display_);
            XSync(display_, False);
            loan_.noteUse(borrowedInBatch, Clock::now());
            next += sent;
            // A hot key's hold (the pause key, or the stop key before the stop arrives) lets the text go on after
            // it, from the first keystroke whose press the hold took: those never reached the window.
            const bool holding = ownKeyLedger().hotkeyHolds();
            if (holding) awaitKeyboard(display_);
            const std::optional<uint64_t> taken = ownKeyLedger().takeTakenByHold();
            if (holdCameFirst || holding || taken) {
                // Nothing after the stop key's press: its callback ends the text before anything is sent again.
                ownKeyLedger().awaitHotkeysServed(keepTyping, Clock::now() + kHotkeyAnswerWait);
                if (!keepTyping.load()) {
                    cutShort_ = true;
                    break;
                }
                if (taken && *taken < begun) {
                    ownKeyLedger().noteTakenByHold(*taken);
                    earlierTaken_ = true;
                    break;
                }
                if (taken) next = firstCutOff(pressSent, next, *taken);
                continue;
            }
            if (breaks_.due()) continue;
            if (sent < batch.size()) cutShort_ = true;
        }
        if (group != layout.activeGroup)
            XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(layout.activeGroup));
        return ok;
    }

    // The first of the strokes before `next` whose key press has the sequence number `firstTaken` or a later
    // one: the hold took it, and everything of ours after it.
    static size_t firstCutOff(const std::vector<uint64_t>& pressSent, size_t next, uint64_t firstTaken) {
        while (next > 0 && pressSent[next - 1] >= firstTaken) --next;
        return next;
    }

    // False when a stop came first.
    bool waitForOldestBinding(const std::atomic<bool>& keepTyping) {
        const Clock::time_point due = loan_.oldestRebindable();
        while (Clock::now() < due) {
            if (!keepTyping.load()) return false;
            if (breaks_.due()) return true;
            awaitKeyboard(display_);
            std::this_thread::sleep_until(std::min(due, Clock::now() + kStopPollSlice));
        }
        return keepTyping.load();
    }

    Display* display_;
    KeymapLoan& loan_;
    const std::function<bool(unsigned)>& ownKey_;
    TextBreaks& breaks_;
    ServerProgress progress_;
    SetAside aside_;
    Layout layout_;
    bool cutShort_ = false;
    bool earlierTaken_ = false;
};

}  // namespace

TypedText typeText(Display* display, KeymapLoan& loan, const std::function<bool(unsigned)>& ownKey,
                   SentSteps::Text& text, size_t from, const std::atomic<bool>& keepTyping, TextBreaks& breaks) {
    return TextTyper(display, loan, ownKey, breaks).type(text, from, keepTyping);
}

}  // namespace vel::platform
