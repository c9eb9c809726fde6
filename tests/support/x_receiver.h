#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/x11_input/x11_input_math.h"

namespace vel::test {

// A plain window over the whole screen with the keyboard focus: it receives what the tests inject and
// reads it like an ordinary X client would.
class XReceiver {
public:
    explicit XReceiver(const std::string& displayName) {
        display = XOpenDisplay(displayName.c_str());
        if (display == nullptr) return;
        // Xlib fetches its copy of the keymap at the first lookup and only then asks to hear of changes to it: a
        // change made between the two (a text borrowing keycodes as the first key is read) would go unheard, and
        // the borrowed characters read as nothing. Fetched now, before anything is typed.
        XkbKeycodeToKeysym(display, XKeysymToKeycode(display, XK_a), 0, 0);
        int screen = DefaultScreen(display);
        window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, DisplayWidth(display, screen),
                                     DisplayHeight(display, screen), 0, 0, 0);
        XSelectInput(display, window,
                     KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                         StructureNotifyMask);
        XMapWindow(display, window);
        XEvent event;
        do XNextEvent(display, &event);
        while (event.type != MapNotify);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }
    ~XReceiver() {
        if (display != nullptr) XCloseDisplay(display);
    }
    XReceiver(const XReceiver&) = delete;
    XReceiver& operator=(const XReceiver&) = delete;

    bool ok() const { return display != nullptr; }

    // Every event that arrives until none has come for quietMs.
    std::vector<XEvent> collect(int quietMs = 60) {
        std::vector<XEvent> events;
        XSync(display, False);
        for (;;) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
                // Looked up as it is read, like a live client, against the keymap of that moment.
                typedText += typed({event});
                events.push_back(event);
            }
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            if (poll(&fd, 1, quietMs) <= 0) return events;
        }
    }

    // Every event that arrives until `deadline`, or until the key presses have typed something when `untilTyped`:
    // unlike collect(), a stream that never pauses does not keep it reading.
    std::vector<XEvent> collectUntil(std::chrono::steady_clock::time_point deadline, bool untilTyped = false) {
        std::vector<XEvent> events;
        XFlush(display);
        while (!(untilTyped && !typedText.empty())) {
            while (XPending(display) > 0 && !(untilTyped && !typedText.empty())) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
                typedText += typed({event});
                events.push_back(event);
                if (std::chrono::steady_clock::now() >= deadline) return events;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left.count()));
        }
        return events;
    }

    // Reads until the key presses have typed `characters` characters (into typedText) or timeoutMs passed.
    void readText(size_t characters, int timeoutMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (typedText.size() < characters && std::chrono::steady_clock::now() < deadline) collect(20);
    }

    static std::vector<XEvent> ofType(const std::vector<XEvent>& events, int type) {
        std::vector<XEvent> matching;
        for (const XEvent& event : events)
            if (event.type == type) matching.push_back(event);
        return matching;
    }

    // The text the key presses type, as a client reading them now sees it (modifier keys type nothing).
    std::u32string typed(const std::vector<XEvent>& events) {
        std::u32string text;
        for (XEvent event : events) {
            if (event.type != KeyPress) continue;
            KeySym keysym = NoSymbol;
            char buffer[16];
            XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
            if (keysym == XK_Return)
                text += U'\n';
            else if (keysym == XK_Tab)
                text += U'\t';
            else if (char32_t codePoint = platform::codePointForKeysym(static_cast<uint32_t>(keysym)); codePoint != 0)
                text += codePoint;
        }
        return text;
    }

    // True when the server reports no key and no pointer button down.
    bool nothingPressed() {
        char keys[32];
        XQueryKeymap(display, keys);
        for (char byte : keys)
            if (byte != 0) return false;
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
        return (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) == 0;
    }

    // What a text step must leave as it found it: the keymap, the lock and latch state and per-key auto-repeat.
    struct KeyboardSnapshot {
        std::vector<KeySym> keymap;
        int keysymsPerKeycode = 0;
        unsigned lockedMods = 0, latchedMods = 0, lockedGroup = 0;
        std::vector<char> autoRepeats;
        friend bool operator==(const KeyboardSnapshot&, const KeyboardSnapshot&) = default;
    };
    KeyboardSnapshot keyboard() {
        KeyboardSnapshot snapshot;
        int minKeycode = 0, maxKeycode = 0;
        XDisplayKeycodes(display, &minKeycode, &maxKeycode);
        KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1,
                                          &snapshot.keysymsPerKeycode);
        if (map != nullptr) {
            snapshot.keymap.assign(map, map + (maxKeycode - minKeycode + 1) * snapshot.keysymsPerKeycode);
            XFree(map);
        }
        XkbStateRec state{};
        XkbGetState(display, XkbUseCoreKbd, &state);
        snapshot.lockedMods = state.locked_mods;
        snapshot.latchedMods = state.latched_mods;
        snapshot.lockedGroup = state.locked_group;
        XKeyboardState control{};
        XGetKeyboardControl(display, &control);
        snapshot.autoRepeats.assign(control.auto_repeats, control.auto_repeats + 32);
        return snapshot;
    }
    // Waits up to timeoutMs for the keyboard to be as `expected` says (borrowed keycodes go back after a delay).
    bool keyboardBecomes(const KeyboardSnapshot& expected, int timeoutMs = 3000) {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            if (keyboard() == expected) return true;
            collect(50);
        }
        return keyboard() == expected;
    }

    bool keyAutoRepeats(unsigned keycode) {
        XKeyboardState state{};
        XGetKeyboardControl(display, &state);
        return ((state.auto_repeats[keycode / 8] >> (keycode % 8)) & 1) != 0;
    }

    Display* display = nullptr;
    Window window = 0;
    std::u32string typedText;  // everything collect() has read so far
};

}  // namespace vel::test
