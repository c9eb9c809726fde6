// Global hot keys on a private Xvfb server, pressed through the XTest backend.
// gtest first: Xlib defines macros (None) that clash with its names.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hotkey_presses.h"
#include "input/hotkey_service.h"
#include "input/send_input_backend.h"
#include "platform/x11_input/own_key_ledger.h"
#include "platform/x11_input/x11_keyboard_hold.h"
#include "platform/x11_display/x11_error_trap.h"
#include "platform/x11_input/x11_key_grabs.h"
#include "support/program_run.h"
#include "support/wait_until.h"
#include "support/x_receiver.h"
#include "support/xvfb_server.h"

namespace vel::input {
namespace {

constexpr int kF6Keycode = 64 + 8;

using Presses = vel::test::HotkeyPresses;

class X11HotkeyTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << server.error();
        std::string display = server.display();
        service = std::make_unique<HotkeyService>([display] { return platform::makeX11HotkeySystem(display); });
        backend = std::make_unique<SendInputBackend>(platform::makeX11InputInjector(display));
        ASSERT_TRUE(backend->open().ok());
        other = XOpenDisplay(display.c_str());
        ASSERT_NE(other, nullptr);
        receiver = std::make_unique<test::XReceiver>(display);
        ASSERT_TRUE(receiver->ok());
    }
    void TearDown() override {
        if (service) service->shutdown();
        if (backend) backend->close();
        if (other != nullptr) XCloseDisplay(other);
    }
    // The macro's own key press, through the backend.
    void tap(uint16_t usage) {
        ASSERT_TRUE(backend->key(usage, true).ok());
        ASSERT_TRUE(backend->key(usage, false).ok());
    }
    // The user's key (an X keycode), pressed from another client, while the listed keycodes are held.
    void userTap(unsigned keycode, std::initializer_list<unsigned> held = {}) {
        for (unsigned modifier : held) XTestFakeKeyEvent(other, modifier, True, CurrentTime);
        XTestFakeKeyEvent(other, keycode, True, CurrentTime);
        XTestFakeKeyEvent(other, keycode, False, CurrentTime);
        for (unsigned modifier : held) XTestFakeKeyEvent(other, modifier, False, CurrentTime);
        XSync(other, False);
    }
    // The F6 presses the focused window received.
    size_t f6AtTheWindow() {
        size_t count = 0;
        for (const XEvent& event : test::XReceiver::ofType(receiver->collect(), KeyPress))
            if (event.xkey.keycode == kF6Keycode) ++count;
        return count;
    }
    // Another client takes a key with exactly these X modifiers; true when the server granted it.
    bool grabElsewhere(unsigned modifiers) {
        platform::X11ErrorTrap trap(other);
        XGrabKey(other, kF6Keycode, modifiers, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
        return trap.sync();
    }

    test::XvfbServer server{640, 480};
    std::unique_ptr<HotkeyService> service;
    std::unique_ptr<SendInputBackend> backend;
    std::unique_ptr<test::XReceiver> receiver;
    Display* other = nullptr;
    int owner = 0;
};

constexpr unsigned kCtrlKeycode = 37, kShiftKeycode = 50, kAltKeycode = 64, kCapsKeycode = 66, kNumLockKeycode = 77,
                   kScrollLockKeycode = 78;
constexpr unsigned kAKeycode = 38, kF7Keycode = 65 + 8;

TEST_F(X11HotkeyTest, UsersKeyFiresWhateverTheLockKeysButNotWithTheirOtherModifiers) {
    Presses presses;
    ASSERT_TRUE(service->registerHotkey({0x3F, 0}, &owner, presses.callback()));
    ASSERT_TRUE(service->bindings()[0].registered);
    userTap(kF6Keycode);
    EXPECT_TRUE(presses.waitFor(1));

    userTap(kCapsKeycode);
    userTap(kNumLockKeycode);
    userTap(kF6Keycode);
    EXPECT_TRUE(presses.waitFor(2));
    userTap(kCapsKeycode);
    userTap(kNumLockKeycode);
    EXPECT_EQ(f6AtTheWindow(), 0u) << "a hot key is kept from the focused window";

    // Ctrl+F6 is another combination: it goes on to the window untouched.
    userTap(kF6Keycode, {kCtrlKeycode});
    EXPECT_EQ(presses.countAfter(std::chrono::milliseconds(100)), 2);
    EXPECT_EQ(f6AtTheWindow(), 1u);

    // So is F6 with a modifier no hot key names: here Scroll Lock, given Mod3 for the test.
    XModifierKeymap* map = XGetModifierMapping(other);
    map = XInsertModifiermapEntry(map, kScrollLockKeycode, Mod3MapIndex);
    ASSERT_EQ(XSetModifierMapping(other, map), MappingSuccess);
    XFreeModifiermap(map);
    userTap(kF6Keycode, {kScrollLockKeycode});
    EXPECT_EQ(presses.countAfter(std::chrono::milliseconds(100)), 2);
    EXPECT_EQ(f6AtTheWindow(), 1u);
}

// A combination of the key that another client held first stays with it; the hot key itself still fires.
TEST_F(X11HotkeyTest, ACombinationAnotherClientHoldsStaysWithItAndTheKeyStillFires) {
    ASSERT_TRUE(grabElsewhere(Mod1Mask));
    Presses presses;
    ASSERT_TRUE(service->registerHotkey({0x3F, 0}, &owner, presses.callback()));
    ASSERT_TRUE(service->bindings()[0].registered);
    userTap(kF6Keycode);
    EXPECT_TRUE(presses.waitFor(1));

    userTap(kF6Keycode, {kAltKeycode});
    XEvent event;
    EXPECT_TRUE(test::waitUntil([&] { return XCheckTypedEvent(other, KeyPress, &event) != 0; },
                                std::chrono::seconds(2)));
    EXPECT_EQ(presses.countAfter(std::chrono::milliseconds(100)), 1);
    EXPECT_EQ(f6AtTheWindow(), 0u);
}

TEST_F(X11HotkeyTest, ModifiedKeyFires) {
    Presses presses;
    ASSERT_TRUE(service->registerHotkey({0x3F, kHotkeyCtrl | kHotkeyShift}, &owner, presses.callback()));
    userTap(kF6Keycode, {kCtrlKeycode, kShiftKeycode});
    EXPECT_TRUE(presses.waitFor(1));
}

// The macro's own press of a hot key is input for the target window; the modifiers the macro holds do not
// hide the user's press of it.
TEST_F(X11HotkeyTest, MacrosOwnKeysReachTheWindowAndItsHeldModifiersDoNotHideTheUsersKey) {
    Presses presses;
    ASSERT_TRUE(service->registerHotkey({0x3F, 0}, &owner, presses.callback()));
    tap(0x3F);
    EXPECT_EQ(presses.countAfter(std::chrono::milliseconds(100)), 0);
    EXPECT_EQ(f6AtTheWindow(), 1u);

    ASSERT_TRUE(backend->key(0xE1, true).ok());  // the macro holds lshift
    tap(0x3F);
    EXPECT_EQ(presses.countAfter(std::chrono::milliseconds(100)), 0);
    EXPECT_EQ(f6AtTheWindow(), 1u);
    userTap(kF6Keycode);
    EXPECT_TRUE(presses.waitFor(1));
    // At once after the hot key's release: while the macro's keys may still be on the way the hold has the
    // keyboard, and gives the user's keystrokes to the window when it ends.
    userTap(kF6Keycode, {kCtrlKeycode});  // the user's own Ctrl still makes it Ctrl+F6
    EXPECT_EQ(presses.countAfter(std::chrono::milliseconds(100)), 1);
    EXPECT_TRUE(test::waitUntil([] { return !platform::ownKeyLedger().hotkeyHolds(); }, std::chrono::seconds(4)));
    ASSERT_TRUE(backend->releaseAll().ok());
    EXPECT_EQ(f6AtTheWindow(), 1u);
    EXPECT_TRUE(receiver->nothingPressed());
}

// A keystroke the user types while a hot key holds the keyboard reaches the window once the hold ends, also
// when it repeats the macro's latest keystroke, which had reached the window before the hot key's press.
TEST_F(X11HotkeyTest, UsersKeystrokeRepeatingTheMacrosLastReachesTheWindowAfterAHold) {
    Presses presses;
    ASSERT_TRUE(service->registerHotkey({0x3F, 0}, &owner, presses.callback()));
    tap(0x04);  // the macro's A
    XTestFakeKeyEvent(other, kF6Keycode, True, CurrentTime);
    XSync(other, False);
    ASSERT_TRUE(presses.waitFor(1));
    userTap(kAKeycode);
    XTestFakeKeyEvent(other, kF6Keycode, False, CurrentTime);
    XSync(other, False);
    size_t pressesOfA = 0;
    const auto countA = [&] {
        for (const XEvent& event : test::XReceiver::ofType(receiver->collect(), KeyPress))
            if (event.xkey.keycode == kAKeycode) ++pressesOfA;
        return pressesOfA >= 2;
    };
    EXPECT_TRUE(test::waitUntil(countA, std::chrono::seconds(5))) << pressesOfA << " presses of A at the window";
    EXPECT_EQ(pressesOfA, 2u);
}

TEST_F(X11HotkeyTest, KeyHeldByAnotherClientFallsBackToRawKeysThatIgnoreOurOwnInput) {
    ASSERT_TRUE(grabElsewhere(0));
    Presses presses, withCtrl;
    ASSERT_TRUE(service->registerHotkey({0x3F, 0}, &owner, presses.callback()));
    std::vector<HotkeyService::BindingInfo> bindings = service->bindings();
    EXPECT_FALSE(bindings[0].registered);
    EXPECT_TRUE(bindings[0].hooked);
    // The other client only holds F6 without modifiers.
    ASSERT_TRUE(service->registerHotkey({0x3F, kHotkeyCtrl}, &owner, withCtrl.callback()));
    EXPECT_TRUE(service->bindings()[1].registered);

    // Raw events from the XTest device are our own input: the fallback must not fire on them.
    tap(0x3F);
    EXPECT_EQ(presses.countAfter(std::chrono::milliseconds(100)), 0);

    // Once the other client lets go, the next refresh grabs the key and the user's presses fire it.
    XUngrabKey(other, kF6Keycode, 0, DefaultRootWindow(other));
    XSync(other, False);
    EXPECT_TRUE(service->refresh(true));
    EXPECT_TRUE(service->bindings()[0].registered);
    userTap(kF6Keycode);
    EXPECT_TRUE(presses.waitFor(1));
    EXPECT_EQ(withCtrl.countAfter(std::chrono::milliseconds(50)), 0);
}

// A letter hot key is the key labelled with that letter in the layout in use; a letter the active layout
// group lacks stays at its place.
TEST_F(X11HotkeyTest, LetterKeysGoByTheirLabelInTheLayout) {
    constexpr unsigned kUsY = 21 + 8, kUsZ = 44 + 8, kUsA = 30 + 8, kUsQ = 16 + 8, kUsS = 31 + 8;
    struct Case {
        const char* layouts;
        int group;
        uint16_t usage;
        unsigned fires;
        unsigned passes;
    };
    const Case cases[] = {
        {"us", 0, 0x1D, kUsZ, kUsY},     // Z
        {"de", 0, 0x1D, kUsY, kUsZ},     // Z and Y trade places
        {"fr", 0, 0x14, kUsA, kUsQ},     // Q sits where a US keyboard has A
        {"us,ru", 1, 0x16, kUsS, kUsA},  // no S in the Cyrillic group: the key at the place of S
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layouts);
        const test::ProgramOutcome set =
            test::runProgramForOutput({"setxkbmap", "-display", server.display(), "-layout", c.layouts});
        ASSERT_EQ(set.exitCode, 0);
        XkbLockGroup(other, XkbUseCoreKbd, static_cast<unsigned>(c.group));
        XSync(other, False);
        Presses presses;
        ASSERT_TRUE(service->registerHotkey({c.usage, kHotkeyCtrl}, &owner, presses.callback()));
        userTap(c.passes, {kCtrlKeycode});
        EXPECT_EQ(presses.countAfter(std::chrono::milliseconds(100)), 0);
        userTap(c.fires, {kCtrlKeycode});
        EXPECT_TRUE(presses.waitFor(1));
        service->shutdown();
        XkbLockGroup(other, XkbUseCoreKbd, 0);
    }
}

// Keys given back for a while (the program stopped from its terminal) and taken again: a combination another
// client took meanwhile stays with it and is reported, whether the key was held whole (every combination in one
// grab) or combination by combination, so that its binding can fall back instead of being lost in silence.
TEST_F(X11HotkeyTest, KeysTakenAgainReportTheCombinationsAnotherClientTookMeanwhile) {
    const std::vector<unsigned> masks = {0, LockMask};
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "held whole" : "held combination by combination");
        Display* ours = XOpenDisplay(server.display().c_str());
        ASSERT_NE(ours, nullptr);
        // Another client's Shift+F6 keeps the key from being held whole.
        if (!whole) {
            ASSERT_TRUE(grabElsewhere(ShiftMask));
        }
        {
            platform::KeyGrabs grabs(ours, DefaultRootWindow(ours));
            ASSERT_TRUE(grabs.take(kF6Keycode, masks));
            grabs.letGoOfAll();
            ASSERT_TRUE(grabElsewhere(0));
            const std::set<std::pair<unsigned, unsigned>> refused = grabs.takeAllAgain();
            EXPECT_EQ(refused, (std::set<std::pair<unsigned, unsigned>>{{kF6Keycode, 0u}}));
            // The free one is ours again: the other client cannot take it.
            EXPECT_FALSE(grabElsewhere(LockMask));
        }
        XCloseDisplay(ours);
        XUngrabKey(other, kF6Keycode, AnyModifier, DefaultRootWindow(other));
        XSync(other, False);
    }
}

TEST_F(X11HotkeyTest, ShutdownGivesTheKeysBack) {
    Presses presses;
    ASSERT_TRUE(service->registerHotkey({0x3F, 0}, &owner, presses.callback()));
    EXPECT_FALSE(grabElsewhere(0));
    service->shutdown();
    EXPECT_FALSE(service->threadRunning());
    EXPECT_TRUE(grabElsewhere(0));
    EXPECT_TRUE(grabElsewhere(ShiftMask)) << "the combinations with further modifiers go back too";
}

// A callback that takes long (the stop key waits for the run's step to notice) holds up the callbacks after
// it, never the keyboard: what the user types meanwhile reaches the focused window while the callback still
// runs, and the hot keys pressed meanwhile fire after it, in press order.
TEST_F(X11HotkeyTest, SlowCallbackNeverHoldsTheKeyboard) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> fired;  // 6 and 7 for F6 and F7, as the callbacks start
    auto record = [&](int key) {
        return [&, key](HotkeyEvent) {
            {
                std::lock_guard lock(mutex);
                fired.push_back(key);
            }
            changed.notify_all();
            if (key == 6 && fired.size() == 1) std::this_thread::sleep_for(std::chrono::seconds(2));
        };
    };
    auto firedSoFar = [&] {
        std::lock_guard lock(mutex);
        return fired;
    };
    ASSERT_TRUE(service->registerHotkey({0x3F, 0}, &owner, record(6)));
    ASSERT_TRUE(service->registerHotkey({0x40, 0}, &owner, record(7)));
    userTap(kF6Keycode);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(2), [&] { return !fired.empty(); }));
    }

    userTap(kF6Keycode);
    userTap(kF7Keycode);
    userTap(kAKeycode);
    userTap(kF6Keycode, {kCtrlKeycode});
    std::vector<unsigned> atTheWindow;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (atTheWindow.size() < 2 && std::chrono::steady_clock::now() < deadline)
        for (const XEvent& event : test::XReceiver::ofType(receiver->collect(20), KeyPress))
            if (event.xkey.keycode != kCtrlKeycode) atTheWindow.push_back(event.xkey.keycode);
    EXPECT_EQ(firedSoFar(), std::vector<int>{6}) << "the keys arrived only after the callback";
    EXPECT_EQ(atTheWindow, (std::vector<unsigned>{kAKeycode, kF6Keycode})) << "a, then Ctrl+F6, which is no hot key";

    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(4), [&] { return fired.size() >= 3; }));
    EXPECT_EQ(fired, (std::vector<int>{6, 6, 7}));
}

// The user's stop key may land amid keystrokes sent just before it, and its release too: each keystroke
// reaches the focused window whole, the hot key never, and a key the user types at once after the hot key's
// release (while the hold may still wait for keys on their way) follows them.
TEST_F(X11HotkeyTest, KeystrokesAroundTheHotkeysPressAndReleaseReachTheWindowWhole) {
    constexpr unsigned kSKeycode = 39;
    struct Case {
        const char* name;
        std::vector<std::pair<unsigned, bool>> events;  // keycode, down; as they reach the X server
        bool pressedAgain;  // the hot key once more 45 ms later, and the user's key 50 ms after that
    };
    const Case cases[] = {
        {"cut by the release", {{kF6Keycode, true}, {kAKeycode, true}, {kF6Keycode, false}, {kAKeycode, false}}, false},
        {"cut by the press", {{kAKeycode, true}, {kF6Keycode, true}, {kAKeycode, false}, {kF6Keycode, false}}, false},
        {"pressed again", {{kF6Keycode, true}, {kAKeycode, true}, {kF6Keycode, false}, {kAKeycode, false}}, true},
    };
    Presses presses;
    ASSERT_TRUE(service->registerHotkey({0x3F, 0}, &owner, presses.callback()));
    int pressesSoFar = 0;
    for (const Case& c : cases) {
        {
            platform::OwnKeyLedger::Sending sending;  // as the injector is over a text
            for (auto [keycode, down] : c.events) XTestFakeKeyEvent(other, keycode, down ? True : False, CurrentTime);
            XSync(other, False);
        }
        if (c.pressedAgain) {
            std::this_thread::sleep_for(std::chrono::milliseconds(45));
            userTap(kF6Keycode);
            ++pressesSoFar;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        userTap(kSKeycode);  // the user's next key
        EXPECT_TRUE(presses.waitFor(++pressesSoFar)) << c.name;
        // Per key, as the window got it: a busy machine may let the user's key pass the release owed to ours.
        std::map<unsigned, std::vector<int>> atTheWindow;
        size_t events = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (events < 4 && std::chrono::steady_clock::now() < deadline)
            for (const XEvent& event : receiver->collect(20))
                if (event.type == KeyPress || event.type == KeyRelease) {
                    atTheWindow[event.xkey.keycode].push_back(event.type);
                    ++events;
                }
        const std::vector<int> whole{KeyPress, KeyRelease};
        const std::map<unsigned, std::vector<int>> expected{{kAKeycode, whole}, {kSKeycode, whole}};
        EXPECT_EQ(atTheWindow, expected) << c.name;
        EXPECT_TRUE(test::waitUntil([] { return !platform::ownKeyLedger().hotkeyHolds(); }, std::chrono::seconds(4)));
    }
}

// A key the user presses while a hot key holds the keyboard and still holds as the hold would end (a busy
// machine makes the hold wait for our keys on the way) reaches the window whole: its press, and its release
// once the user lets go; the player never lets go of it for the user.
TEST_F(X11HotkeyTest, UsersKeyHeldPastTheHoldReachesTheWindowWhole) {
    constexpr unsigned kZKeycode = 52;
    Presses presses;
    ASSERT_TRUE(service->registerHotkey({0x3F, 0}, &owner, presses.callback()));
    for (const bool oursOnTheWay : {false, true}) {
        SCOPED_TRACE(oursOnTheWay ? "our keys on the way" : "none of ours on the way");
        {
            std::optional<platform::OwnKeyLedger::Sending> sending;
            if (oursOnTheWay) sending.emplace();  // as the injector is over a text
            XTestFakeKeyEvent(other, kF6Keycode, True, CurrentTime);
            XTestFakeKeyEvent(other, kZKeycode, True, CurrentTime);
            XTestFakeKeyEvent(other, kF6Keycode, False, CurrentTime);
            XSync(other, False);
        }
        ASSERT_TRUE(presses.waitFor(oursOnTheWay ? 2 : 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<int> zAtTheWindow;
        for (const XEvent& event : receiver->collect(20))
            if ((event.type == KeyPress || event.type == KeyRelease) && event.xkey.keycode == kZKeycode)
                zAtTheWindow.push_back(event.type);
        XTestFakeKeyEvent(other, kZKeycode, False, CurrentTime);
        XSync(other, False);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (zAtTheWindow.size() < 2 && std::chrono::steady_clock::now() < deadline)
            for (const XEvent& event : receiver->collect(20))
                if ((event.type == KeyPress || event.type == KeyRelease) && event.xkey.keycode == kZKeycode)
                    zAtTheWindow.push_back(event.type);
        EXPECT_EQ(zAtTheWindow, (std::vector<int>{KeyPress, KeyRelease}));
        EXPECT_TRUE(test::waitUntil([] { return !platform::ownKeyLedger().hotkeyHolds(); }, std::chrono::seconds(4)));
        EXPECT_TRUE(receiver->nothingPressed());
    }
}

// Key events the X server handed to the hold's connection in the moment the hold gives the keyboard back (the
// user's next key, just after the mark behind our keys came through) are the hold's to pass on: the window gets
// them whole, not lost to the grab. Driven step by step, as the hot-key thread would, to land in that moment.
TEST_F(X11HotkeyTest, KeysHandedOverAsTheHoldEndsReachTheWindowWhole) {
    constexpr unsigned kSKeycode = 39;
    Display* hotkeys = XOpenDisplay(server.display().c_str());
    ASSERT_NE(hotkeys, nullptr);
    const Window root = DefaultRootWindow(hotkeys);
    XGrabKey(hotkeys, kF6Keycode, 0, root, False, GrabModeAsync, GrabModeSync);
    XSync(hotkeys, False);
    platform::KeyboardHold hold(hotkeys, root, [](unsigned keycode) { return keycode != kF6Keycode; });
    const auto next = [&](int type, unsigned keycode) {
        XEvent event;
        do XNextEvent(hotkeys, &event);
        while (event.type != type || event.xkey.keycode != keycode);
        return event;
    };
    const auto userKey = [&](unsigned keycode, bool down) {
        XTestFakeKeyEvent(other, keycode, down ? True : False, CurrentTime);
        XSync(other, False);
    };
    userKey(kF6Keycode, true);
    {
        platform::OwnKeyLedger::Sending sending;  // our keys on the way: the end waits for a mark behind them
        hold.begin(kF6Keycode, next(KeyPress, kF6Keycode).xkey.time);
    }
    userKey(kF6Keycode, false);
    hold.noteKey(next(KeyRelease, kF6Keycode).xkey);
    hold.goOn();
    ASSERT_EQ(hold.phase(), platform::KeyboardHold::Phase::AwaitingMark);
    // The mark's release is read; the user's key comes before the hold has looked at it.
    XEvent mark;
    do XNextEvent(hotkeys, &mark);
    while (mark.type != KeyRelease);
    hold.noteKey(mark.xkey);
    userKey(kSKeycode, true);
    userKey(kSKeycode, false);
    hold.goOn();
    while (hold.holding()) {
        XEvent event;
        XNextEvent(hotkeys, &event);
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        hold.noteKey(event.xkey);
        hold.goOn();
    }
    std::vector<int> sAtTheWindow;
    for (const XEvent& event : receiver->collect(200))
        if ((event.type == KeyPress || event.type == KeyRelease) && event.xkey.keycode == kSKeycode)
            sAtTheWindow.push_back(event.type);
    EXPECT_EQ(sAtTheWindow, (std::vector<int>{KeyPress, KeyRelease}));
    XCloseDisplay(hotkeys);
}

// Keys the user presses in the moment the hold gives the keyboard back come through the hold's grab, which no
// passive grab replays. A combination of the hot key's key goes on as the grab it would have activated wants:
// to another client that grabbed Alt+F6 first, or to the focused window for Ctrl+F6. The hot key pressed
// again fires and holds the keyboard anew, and no half of it reaches the window. The keys around them reach
// the window whole. The hold ends while the keys wait, as it does when the process stops.
TEST_F(X11HotkeyTest, KeysPressedAsTheHoldEndsReachWhomTheirGrabsGiveThem) {
    constexpr unsigned kSKeycode = 39;
    ASSERT_TRUE(grabElsewhere(Mod1Mask));
    struct Case {
        const char* name;
        std::initializer_list<unsigned> held;  // with F6
        bool toTheOtherClient;
        bool fires;
    };
    const Case cases[] = {{"Alt+F6, another client's", {kAltKeycode}, true, false},
                          {"Ctrl+F6, no hot key", {kCtrlKeycode}, false, false},
                          {"F6 again", {}, false, true}};
    Display* hotkeys = XOpenDisplay(server.display().c_str());
    ASSERT_NE(hotkeys, nullptr);
    const Window root = DefaultRootWindow(hotkeys);
    // As the hot-key connection holds F6 and its combinations with the modifiers no other client took.
    for (unsigned modifiers : {0u, static_cast<unsigned>(ControlMask)})
        XGrabKey(hotkeys, kF6Keycode, modifiers, root, False, GrabModeAsync, GrabModeSync);
    XSync(hotkeys, False);
    const auto next = [&](int type, unsigned keycode) {
        XEvent event;
        do XNextEvent(hotkeys, &event);
        while (event.type != type || event.xkey.keycode != keycode);
        return event;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::KeyboardHold hold(hotkeys, root, [](unsigned keycode) { return keycode != kF6Keycode; });
        XTestFakeKeyEvent(other, kF6Keycode, True, CurrentTime);
        XSync(other, False);
        hold.begin(kF6Keycode, next(KeyPress, kF6Keycode).xkey.time);
        hold.goOn();
        XTestFakeKeyEvent(other, kF6Keycode, False, CurrentTime);
        XSync(other, False);
        hold.noteKey(next(KeyRelease, kF6Keycode).xkey);
        // The user's keys wait behind the hold's grab as the hold ends.
        userTap(kF6Keycode, c.held);
        userTap(kSKeycode);
        hold.endNow();
        // The hot-key thread's reading: F6 without modifiers is the hot key.
        int fired = 0;
        const auto read = [&](const XEvent& event) {
            const XKeyEvent& key = event.xkey;
            const bool hotkey = key.keycode == kF6Keycode;
            if (hold.fromBeforeTheEnd(key, hotkey)) {
                hold.handOnLate(key);
            } else if (event.type == KeyRelease) {
                hold.noteKey(key);
                hold.goOn();
            } else if (hotkey && (key.state & (ControlMask | Mod1Mask)) == 0) {
                ++fired;
                hold.begin(key.keycode, key.time);
                hold.goOn();
            } else {
                hold.passOn(key, false);
            }
        };
        std::vector<int> otherGot, windowGot;           // F6's key events
        std::map<unsigned, std::vector<int>> aroundIt;  // the other keys', at the window
        const std::vector<int> whole{KeyPress, KeyRelease}, none;
        std::map<unsigned, std::vector<int>> wholeAround{{kSKeycode, whole}};
        for (unsigned modifier : c.held) wholeAround[modifier] = whole;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (aroundIt != wholeAround && std::chrono::steady_clock::now() < deadline) {
            while (XPending(hotkeys) > 0) {
                XEvent event;
                XNextEvent(hotkeys, &event);
                if (event.type == KeyPress || event.type == KeyRelease) read(event);
            }
            if (hold.msUntilDeadline() == 0) hold.endAtDeadline();
            while (XPending(other) > 0) {
                XEvent event;
                XNextEvent(other, &event);
                if ((event.type == KeyPress || event.type == KeyRelease) && event.xkey.keycode == kF6Keycode)
                    otherGot.push_back(event.type);
            }
            for (const XEvent& event : receiver->collect(20)) {
                if (event.type != KeyPress && event.type != KeyRelease) continue;
                if (event.xkey.keycode == kF6Keycode) windowGot.push_back(event.type);
                else aroundIt[event.xkey.keycode].push_back(event.type);
            }
        }
        EXPECT_EQ(fired, c.fires ? 1 : 0);
        EXPECT_EQ(otherGot, c.toTheOtherClient ? whole : none);
        EXPECT_EQ(windowGot, c.toTheOtherClient || c.fires ? none : whole);
        EXPECT_EQ(aroundIt, wholeAround);
        EXPECT_FALSE(hold.holding());
        EXPECT_TRUE(receiver->nothingPressed());
    }
    XCloseDisplay(hotkeys);
}

// A hot key pressed while a text is typed takes the keyboard, and with it keystrokes of ours that were on the
// way: the hold's end gives them back to the injector, which sends them again, so the window gets exactly the
// text, in whole pairs, whichever hot key it was, pressed once or twice. The same over a macro of short steps,
// where a hold takes the end of one step and the start of the next: texts, and key steps between them. A stop
// key's press ends the text: nothing of it reaches the window after the press.
TEST_F(X11HotkeyTest, HotkeyPressedAmidATextCostsItNoKeystroke) {
    struct Case {
        const char* name;
        int taps;
        bool stops;
        size_t stepLength = 0;  // the text in steps of this many letters; 0: one step
        bool keySteps = false;  // the last letter of each step a key step (a lower-case letter or a space)
    };
    const Case cases[] = {{"pause and go on", 1, false},
                          {"pressed twice", 2, false},
                          {"stop", 1, true},
                          {"steps of 40 letters, pressed twice", 2, false, 40},
                          {"steps of 150 letters", 1, false, 150},
                          {"texts and key steps", 2, false, 20, true},
                          {"stop over texts and key steps", 1, true, 20, true}};
    std::string text;
    for (int i = 0; text.size() < 30000; ++i) text += "The Quick brown fox " + std::to_string(i) + ". ";
    // The server's order of every key event, F6's press among them.
    int xiOpcode = 0, eventBase = 0, errorBase = 0;
    ASSERT_TRUE(XQueryExtension(other, "XInputExtension", &xiOpcode, &eventBase, &errorBase));
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(other, DefaultRootWindow(other), &mask, 1);
    XSync(other, False);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> keepTyping{true};
        Presses presses;
        ASSERT_TRUE(service->registerHotkey({0x3F, 0}, &owner, [&](HotkeyEvent event) {
            if (c.stops) keepTyping = false;
            presses.callback()(event);
        }));
        receiver->typedText.clear();
        // The press comes amid the text: a few thousand of its key events after the typing began.
        auto sentSoFar = [] {
            const std::vector<platform::KeyEventSent> last = platform::ownKeyLedger().lastSent(1);
            return last.empty() ? uint64_t{0} : last.front().sequence;
        };
        const uint64_t sentBefore = sentSoFar();
        const auto keyStep = [](char letter) -> uint16_t {
            if (letter >= 'a' && letter <= 'z') return static_cast<uint16_t>(0x04 + (letter - 'a'));
            return letter == ' ' ? 0x2C : 0;
        };
        std::thread typing([&] {
            if (c.stepLength == 0) {
                EXPECT_TRUE(backend->typeTextWhile(text, keepTyping).ok() || c.stops);
                return;
            }
            for (size_t at = 0; at < text.size(); at += c.stepLength) {
                std::string step = text.substr(at, c.stepLength);
                const uint16_t key = c.keySteps ? keyStep(step.back()) : 0;
                if (key != 0) step.pop_back();
                EXPECT_TRUE(backend->typeTextWhile(step, keepTyping).ok() || c.stops);
                if (!keepTyping.load()) return;  // as a run ends at a stop
                if (key != 0) {
                    EXPECT_TRUE(backend->key(key, true).ok());
                    EXPECT_TRUE(backend->key(key, false).ok());
                }
            }
        });
        std::vector<XEvent> atTheWindow;
        for (int tap = 0; tap < c.taps; ++tap) {
            while (sentSoFar() < sentBefore + 3000u * (tap + 1)) {
                std::vector<XEvent> more = receiver->collectUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(2));
                atTheWindow.insert(atTheWindow.end(), more.begin(), more.end());
            }
            XTestFakeKeyEvent(other, kF6Keycode, True, CurrentTime);
            XSync(other, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            XTestFakeKeyEvent(other, kF6Keycode, False, CurrentTime);
            XSync(other, False);
        }
        typing.join();
        std::vector<XEvent> rest = receiver->collect(300);
        atTheWindow.insert(atTheWindow.end(), rest.begin(), rest.end());
        EXPECT_TRUE(presses.waitFor(c.taps));
        service->unregisterHotkeys(&owner);

        std::string typed(receiver->typedText.begin(), receiver->typedText.end());
        if (c.stops) {
            EXPECT_LT(typed.size(), text.size());
            EXPECT_EQ(typed, text.substr(0, typed.size())) << "what reached the window has no hole";
            Time f6Pressed = 0;
            while (XPending(other) > 0) {
                XEvent event;
                XNextEvent(other, &event);
                if (event.type != GenericEvent || event.xcookie.extension != xiOpcode) continue;
                if (!XGetEventData(other, &event.xcookie)) continue;
                auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
                if (raw->detail == static_cast<int>(kF6Keycode) && f6Pressed == 0) f6Pressed = raw->time;
                XFreeEventData(other, &event.xcookie);
            }
            ASSERT_NE(f6Pressed, 0u);
            for (const XEvent& event : test::XReceiver::ofType(atTheWindow, KeyPress))
                EXPECT_LE(event.xkey.time, f6Pressed) << "a key of the text after the stop key's press";
        } else {
            const size_t same = static_cast<size_t>(
                std::mismatch(typed.begin(), typed.end(), text.begin(), text.end()).first - typed.begin());
            EXPECT_TRUE(typed == text) << "the window got " << typed.size() << " of " << text.size()
                                       << " characters, the first difference at " << same;
        }
        std::map<unsigned, int> balance;  // whole pairs: every press released, no release without its press
        for (const XEvent& event : atTheWindow) {
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            int& down = balance[event.xkey.keycode];
            down += event.type == KeyPress ? 1 : -1;
            EXPECT_GE(down, 0) << "a release without its press, keycode " << event.xkey.keycode;
        }
        for (auto [keycode, down] : balance) EXPECT_EQ(down, 0) << "keycode " << keycode << " left down";
        EXPECT_EQ(balance.count(kF6Keycode), 0u) << "the hot key reached the window";
        // Drop raw events of this case.
        while (XPending(other) > 0) {
            XEvent event;
            XNextEvent(other, &event);
            if (event.type == GenericEvent && XGetEventData(other, &event.xcookie)) XFreeEventData(other, &event.xcookie);
        }
    }
}

}  // namespace
}  // namespace vel::input
