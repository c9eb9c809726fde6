/*
 * Checks the text form of hot keys, then runs a HotkeyService against a fake desk instead of a
 * real display. A test prepares the desk, registers bindings, injects key presses through the
 * desk, and waits on a HotkeyPresses counter, because callbacks arrive on the service's thread.
 * The desk is shared by the test and the systems the service opens, so grabs, opens and closes can
 * still be read after a shutdown. Tests change its settings under its mutex, before the
 * registration that should see them. A second fixture holds one callback open to show which calls
 * wait for it.
 */
#include "input/hotkeys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "fake_hotkey_system.h"
#include "foundation/key_table.h"
#include "foundation/logger.h"
#include "foundation/timing.h"
#include "hotkey_presses.h"
#include "input/hotkey_service.h"

namespace vel::input {
namespace {

// Modifier bits carry no order, so the text uses a fixed one: kHotkeyWin | kHotkeyAlt comes out as
// "Alt+Win". A usage of 0 gives "None" even with modifier bits set.
TEST(HotkeyText, ShowsModifiersInTableOrder) {
    EXPECT_EQ(hotkeyText({0x3F, kHotkeyCtrl | kHotkeyShift}), "Ctrl+Shift+F6");
    EXPECT_EQ(hotkeyText({0x16, kHotkeyWin | kHotkeyAlt}), "Alt+Win+S");
    EXPECT_EQ(hotkeyText({0, kHotkeyCtrl}), "None");
    EXPECT_EQ(hotkeyText({0x04, 0}), "A");
    EXPECT_EQ(hotkeyText({0x28, 0}), "Enter");
    EXPECT_EQ(hotkeyText({0x32, kHotkeyCtrl}), "Ctrl+");  // a usage without a name adds nothing
}

// The expected modifiers are raw bits: 5 is Ctrl (1) plus Shift (4), and 10 is Alt plus Win.
// Letter case and modifier order do not matter and a repeated modifier counts once. A modifier
// name standing alone is a key of its own. Spaces, empty parts, unknown names and a modifier after
// the key all give an empty Hotkey.
TEST(ParseHotkey, AcceptsTheTextFormOnly) {
    struct Case {
        const char* text;
        Hotkey expected;
    };
    for (const Case& c : {
             Case{"Ctrl+Shift+F6", {0x3F, 5}},
             Case{"ctrl+shift+f6", {0x3F, 5}},
             Case{"Shift+CTRL+F6", {0x3F, 5}},
             Case{"ctrl+ctrl+f6", {0x3F, 1}},
             Case{"Alt+Win+s", {0x16, 10}},
             Case{"F6", {0x3F, 0}},
             Case{"shift", {0xE1, 0}},
             Case{"ctrl + f6", {}},
             Case{"Ctrl+", {}},
             Case{"+F6", {}},
             Case{"Ctrl+Foo", {}},
             Case{"Hyper+A", {}},
             Case{"F6+Ctrl", {}},
             Case{"", {}},
             Case{" F6", {}},
         }) {
        EXPECT_EQ(parseHotkey(c.text), c.expected) << "\"" << c.text << "\"";
    }
    // Whatever hotkeyText writes must parse back to the same value, here with all four modifier
    // bits (15), with none and with one.
    for (Hotkey hotkey : {Hotkey{0x3F, 15}, Hotkey{0x04, 0}, Hotkey{0x28, 2}})
        EXPECT_EQ(parseHotkey(hotkeyText(hotkey)), hotkey) << hotkeyText(hotkey);
}

// Bindings are registered by usage while the desk is pressed by evdev code, so a test registers
// 0x3F and then presses kF6.
constexpr uint16_t kF6 = 64;  // evdev codes of the keys used below
constexpr uint16_t kF7 = 65;

using Presses = vel::test::HotkeyPresses;

// Gives each test its own desk and service, and collects log lines so that a test can check what
// the service reported.
class HotkeyServiceTest : public testing::Test {
protected:
    // The factory captures its own shared pointer to the desk and builds a new fake system on each
    // call, so a service that is started again gets a fresh system on the same desk.
    HotkeyServiceTest()
        : desk(std::make_shared<test::FakeHotkeyDesk>()),
          service([d = desk] { return std::make_unique<test::FakeHotkeySystem>(d); }) {
        // The lock lets a line arrive from the service's thread while a test searches the list.
        // The level name goes in front, which is why the expected lines begin with INFO, WARN or
        // ERROR.
        addLogSink([this](LogLevel level, const std::string& line) {
            std::lock_guard lock(logMutex);
            logLines.push_back(std::string(logLevelName(level)) + " " + line);
        });
    }
    // The service must stop first: logMutex and logLines are declared after it and so are
    // destroyed before it, and its thread could otherwise still log into them.
    ~HotkeyServiceTest() override {
        service.shutdown();
        clearLogSinks();
    }
    // Compares whole lines, level name included, so a changed message text fails the tests that
    // look for it.
    bool logged(const std::string& line) {
        std::lock_guard lock(logMutex);
        return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
    }
    // Makes the desk refuse a grab of exactly this key and modifier set, as if another client had
    // it. Call it before registering the key.
    void holdElsewhere(uint16_t evdevCode, uint8_t modifiers) {
        std::lock_guard lock(desk->mutex);
        desk->heldByOthers.insert({evdevCode, modifiers});
    }

    // Must stay declared before service: members are initialized in declaration order, and the
    // service's factory copies this pointer.
    std::shared_ptr<test::FakeHotkeyDesk> desk;
    HotkeyService service;
    std::mutex logMutex;
    std::vector<std::string> logLines;
    // Only the addresses of these two are used, to tell one owner's bindings from the other's.
    // Their values are never read.
    int owner = 0;
    int otherOwner = 0;
};

// A usage of 0, a usage without a key-table row and an empty callback are turned down before the
// system is opened, so opens stays 0 and no binding is left behind.
TEST_F(HotkeyServiceTest, BadKeysAreRefusedWithoutStartingTheThread) {
    Presses presses;
    EXPECT_FALSE(service.registerHotkey({0, 0}, &owner, presses.callback()));
    EXPECT_FALSE(service.registerHotkey({0x32, 0}, &owner, presses.callback()));  // no row in the key table
    EXPECT_FALSE(service.registerHotkey({0x3F, 0}, &owner, HotkeyCallback{}));
    EXPECT_TRUE(service.bindings().empty());
    EXPECT_EQ(desk->opens, 0);
    EXPECT_FALSE(service.refresh(true));
}

// The grab succeeds, so the raw keyboard watch stays off. Ctrl+F6 is another combination and must
// leave the count at 1; the 20 ms give a wrong call time to show up.
TEST_F(HotkeyServiceTest, GrabbedKeyFiresOnItsExactModifiers) {
    Presses presses;
    ASSERT_TRUE(service.registerHotkey({0x3F, 0}, &owner, presses.callback()));
    EXPECT_TRUE(desk->grabbed.count({kF6, 0}));
    EXPECT_FALSE(desk->rawWatching);
    desk->press(kF6, 0);
    EXPECT_TRUE(presses.waitFor(1));
    desk->press(kF6, kHotkeyCtrl);
    EXPECT_EQ(presses.countAfter(std::chrono::milliseconds(20)), 1);
}

// A press matches when all modifiers of the binding are down, each extra one is held by the
// program itself, and the press is not the program's own.
TEST(PressMatches, ModifiersTheProgramHoldsItselfDoNotChangeTheCombination) {
    using Press = platform::HotkeyKeyPress;
    constexpr uint8_t C = kHotkeyCtrl, S = kHotkeyShift, A = kHotkeyAlt;
    struct Case {
        uint8_t binding, held, ownHeld;
        bool own, matches;
    };
    // Simply removing the program's modifiers from the held ones would be wrong. For a Ctrl+Shift
    // binding with both down and Ctrl held by the macro, that would leave Shift alone and miss the
    // match.
    for (const Case& c : {
             Case{0, 0, 0, false, true},
             Case{0, C, 0, false, false},          // the user's own Ctrl: another combination
             Case{0, S, S, false, true},           // Shift held by the macro
             Case{0, S | C, S, false, false},      // ... and the user's Ctrl
             Case{C | S, C | S, C, false, true},   // the macro holds one of the key's own modifiers
             Case{C | S, C, C, false, false},      // a binding modifier that is not down
             Case{C, C | A | S, A | S, false, true},
             Case{0, 0, 0, true, false},           // the program's own press
         }) {
        Press press{kF6, c.held, Press::Source::Grab, c.ownHeld, c.own};
        EXPECT_EQ(pressMatches(press, c.binding), c.matches)
            << "binding " << int(c.binding) << ", held " << int(c.held) << ", own " << int(c.ownHeld) << (c.own ? ", own press" : "");
    }
}

// The program's own press of a hot key goes on to the focused window; the user's press with the modifiers the
// macro holds still fires, on the grab and on the fallback alike.
TEST_F(HotkeyServiceTest, OwnPressesPassOnAndOwnModifiersAreLookedThrough) {
    // F7 is refused and so runs on the fallback while F6 is grabbed, which puts both paths through
    // the same presses.
    holdElsewhere(kF7, 0);
    Presses f6, f7;
    ASSERT_TRUE(service.registerHotkey({0x3F, 0}, &owner, f6.callback()));
    ASSERT_TRUE(service.registerHotkey({0x40, 0}, &owner, f7.callback()));
    desk->press(kF6, 0, 0, true);
    desk->press(kF6, kHotkeyShift, kHotkeyShift);
    desk->press(kF7, kHotkeyShift, kHotkeyShift);
    EXPECT_TRUE(f6.waitFor(1));
    EXPECT_TRUE(f7.waitFor(1));
    // The Shift is the macro's but the Ctrl is the user's, so this is Ctrl+F6 and must not fire
    // the plain F6 binding.
    desk->press(kF6, kHotkeyShift | kHotkeyCtrl, kHotkeyShift);
    EXPECT_EQ(f6.countAfter(std::chrono::milliseconds(20)), 1);
    std::lock_guard lock(desk->mutex);
    // Only the two F6 presses that did not fire were passed on, in order: the program's own press,
    // then the one with the user's Ctrl. The size is asserted first because the next lines index
    // the list.
    ASSERT_EQ(desk->passedOn.size(), 2u);
    EXPECT_TRUE(desk->passedOn[0].own);
    EXPECT_EQ(desk->passedOn[1].modifiers, kHotkeyShift | kHotkeyCtrl);
}

// Registration still succeeds when the grab is refused, as long as the fallback serves the key.
// The binding then reports hooked instead of registered.
TEST_F(HotkeyServiceTest, KeyHeldElsewhereIsServedByTheFallback) {
    holdElsewhere(kF6, 0);
    Presses presses;
    ASSERT_TRUE(service.registerHotkey({0x3F, 0}, &owner, presses.callback()));
    EXPECT_TRUE(desk->rawWatching);
    EXPECT_TRUE(logged("INFO Watching the keyboard for 1 refused binding(s) with a keyboard hook instead"));
    std::vector<HotkeyService::BindingInfo> bindings = service.bindings();
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_FALSE(bindings[0].registered);
    EXPECT_TRUE(bindings[0].hooked);
    // Every key-down fires, repeats included; other modifiers do not match.
    desk->press(kF6, 0);
    desk->press(kF6, 0);
    EXPECT_TRUE(presses.waitFor(2));
    desk->press(kF6, kHotkeyCtrl);
    EXPECT_EQ(presses.countAfter(std::chrono::milliseconds(20)), 2);
}

// Usages 0x3A to 0x42 are F1 to F9, all held by another client. The fallback takes eight of them;
// the ninth registration returns false, yet its binding stays in the table, so the count is 9.
TEST_F(HotkeyServiceTest, EightRefusedKeysAreServedTheNinthWaitsForARefresh) {
    Presses presses;
    for (uint16_t usage = 0x3A; usage <= 0x42; ++usage) holdElsewhere(keyEvdevCode(usage), 0);
    for (uint16_t usage = 0x3A; usage <= 0x41; ++usage)
        EXPECT_TRUE(service.registerHotkey({usage, 0}, &owner, presses.callback())) << usage;
    EXPECT_FALSE(service.registerHotkey({0x42, 0}, &owner, presses.callback()));  // F9
    EXPECT_EQ(service.bindings().size(), 9u);

    // The other client lets F9 go; the next change of the table grabs it.
    {
        std::lock_guard lock(desk->mutex);
        desk->heldByOthers.erase({keyEvdevCode(0x42), 0});
    }
    // Registering F12 for another owner changes the table, and that makes the service try F9
    // again. Index 8 below is F9, the ninth binding added.
    EXPECT_TRUE(service.registerHotkey({0x45, 0}, &otherOwner, presses.callback()));
    EXPECT_TRUE(service.bindings()[8].registered);
    EXPECT_TRUE(logged("INFO Hot key F9 is available again"));
    desk->press(keyEvdevCode(0x42), 0);
    EXPECT_TRUE(presses.waitFor(1));
}

// Registering the same key again for the same owner replaces the callback instead of adding a
// binding. The first counter is checked after the second has fired, so the press has been handled
// by then.
TEST_F(HotkeyServiceTest, SameOwnerAndKeyKeepsOneBindingWithTheNewCallback) {
    Presses first, second;
    ASSERT_TRUE(service.registerHotkey({0x3F, kHotkeyCtrl}, &owner, first.callback()));
    ASSERT_TRUE(service.registerHotkey({0x3F, kHotkeyCtrl}, &owner, second.callback()));
    EXPECT_EQ(service.bindings().size(), 1u);
    desk->press(kF6, kHotkeyCtrl);
    EXPECT_TRUE(second.waitFor(1));
    EXPECT_EQ(first.countAfter(std::chrono::milliseconds(20)), 0);
}

// Removing one owner's binding frees its grab at once, while the other owner's F7 goes on firing.
TEST_F(HotkeyServiceTest, UnregisteringOneOwnerKeepsTheOthersAndIdsAreNeverReused) {
    Presses mine, theirs;
    ASSERT_TRUE(service.registerHotkey({0x3F, 0}, &owner, mine.callback()));
    ASSERT_TRUE(service.registerHotkey({0x40, 0}, &otherOwner, theirs.callback()));
    // Kept from before the removal: the new F6 binding must get a higher id than this one too, not
    // only a higher one than the remaining binding.
    int32_t firstId = service.bindings()[0].id;
    service.unregisterHotkeys(&owner);
    EXPECT_FALSE(desk->grabbed.count({kF6, 0}));
    desk->press(kF7, 0);
    EXPECT_TRUE(theirs.waitFor(1));
    ASSERT_TRUE(service.registerHotkey({0x3F, 0}, &owner, mine.callback()));
    std::vector<HotkeyService::BindingInfo> bindings = service.bindings();
    ASSERT_EQ(bindings.size(), 2u);
    EXPECT_GT(bindings[1].id, bindings[0].id);
    EXPECT_GT(bindings[1].id, firstId);
}

// F6 is grabbed and F7 is on the fallback, so the shutdown has to undo both kinds of watching. The
// later registration opens a second system, which makes opens 2.
TEST_F(HotkeyServiceTest, ShutdownDropsEverythingAndALaterRegistrationStartsAgain) {
    holdElsewhere(kF7, 0);
    Presses presses;
    ASSERT_TRUE(service.registerHotkey({0x3F, 0}, &owner, presses.callback()));
    ASSERT_TRUE(service.registerHotkey({0x40, 0}, &owner, presses.callback()));
    service.shutdown();
    EXPECT_FALSE(service.threadRunning());
    EXPECT_TRUE(desk->grabbed.empty());
    EXPECT_FALSE(desk->rawWatching);
    EXPECT_TRUE(service.bindings().empty());
    EXPECT_EQ(desk->closes, 1);
    ASSERT_TRUE(service.registerHotkey({0x3F, 0}, &owner, presses.callback()));
    EXPECT_EQ(desk->opens, 2);
}

// With both the grab and the hook refused, registration returns false but the binding stays in the
// table, and refresh reports false while it is inactive.
TEST_F(HotkeyServiceTest, NoFallbackMeansARefusedKeyIsInactive) {
    holdElsewhere(kF6, 0);
    {
        std::lock_guard lock(desk->mutex);
        desk->rawRefused = true;
    }
    Presses presses;
    EXPECT_FALSE(service.registerHotkey({0x3F, 0}, &owner, presses.callback()));
    EXPECT_TRUE(logged("WARN The keyboard hook cannot be installed: refused hot keys stay inactive"));
    EXPECT_EQ(service.bindings().size(), 1u);
    EXPECT_FALSE(service.refresh(true));
}


// A combination the keymap gives to the X server never reaches any client, so neither the grab nor the raw-key
// fallback can serve it: it is not taken (the stop key moves on to its next form), and other keys stay served.
TEST_F(HotkeyServiceTest, CombinationOfAServerActionIsNotTakenNorHooked) {
    // F7 needs the fallback, so the keyboard hook is running in this test. Ctrl+Alt+F6 must stay
    // unhooked even so.
    holdElsewhere(kF7, 0);
    {
        std::lock_guard lock(desk->mutex);
        desk->serverActions.insert({kF6, kHotkeyCtrl | kHotkeyAlt});
    }
    Presses vt, held, shifted;
    EXPECT_FALSE(service.registerHotkey({0x3F, kHotkeyCtrl | kHotkeyAlt}, &owner, vt.callback()));
    EXPECT_TRUE(service.registerHotkey({0x40, 0}, &owner, held.callback())) << "F7 through the fallback";
    // Adding Shift makes a different combination, which the keymap does not give to the server, so
    // it can be grabbed.
    EXPECT_TRUE(service.registerHotkey({0x3F, kHotkeyCtrl | kHotkeyAlt | kHotkeyShift}, &owner, shifted.callback()));
    EXPECT_TRUE(
        logged("INFO Hot key Ctrl+Alt+F6 cannot be taken: the keymap gives it to the X server (a console switch)"));
    const std::vector<HotkeyService::BindingInfo> bindings = service.bindings();
    ASSERT_EQ(bindings.size(), 3u);
    EXPECT_FALSE(bindings[0].registered || bindings[0].hooked);
    EXPECT_TRUE(bindings[1].hooked);
    EXPECT_TRUE(bindings[2].registered);
    EXPECT_FALSE(service.refresh(true)) << "a binding stays inactive";
    desk->press(kF6, kHotkeyCtrl | kHotkeyAlt | kHotkeyShift);
    EXPECT_TRUE(shifted.waitFor(1));
    desk->press(kF6, kHotkeyCtrl | kHotkeyAlt);
    EXPECT_EQ(vt.countAfter(std::chrono::milliseconds(20)), 0);
}
// When the display cannot be opened, no binding is kept at all, unlike a refused key, which stays
// in the table as inactive.
TEST_F(HotkeyServiceTest, NoDisplayMeansNoHotkeys) {
    {
        std::lock_guard lock(desk->mutex);
        desk->openFails = true;
    }
    Presses presses;
    EXPECT_FALSE(service.registerHotkey({0x3F, 0}, &owner, presses.callback()));
    EXPECT_TRUE(logged("ERROR Hot keys are unavailable: XOpenDisplay: cannot open the X display"));
    EXPECT_TRUE(service.bindings().empty());
}

// The callback registers F7 from the service's own thread, so registerHotkey must not wait there
// for work that only this thread can do.
TEST_F(HotkeyServiceTest, CallbacksMayChangeTheTableFromTheHotkeyThread) {
    Presses added;
    std::atomic<bool> answer{false};
    Presses trigger;
    ASSERT_TRUE(service.registerHotkey({0x3F, 0}, &owner, [&](HotkeyEvent event) {
        answer = service.registerHotkey({0x40, 0}, &owner, added.callback());
        // Counted last, so answer is already set when waitFor(1) returns.
        trigger.callback()(event);
    }));
    desk->press(kF6, 0);
    ASSERT_TRUE(trigger.waitFor(1));
    EXPECT_TRUE(answer);
    desk->press(kF7, 0);
    EXPECT_TRUE(added.waitFor(1));
}

// A callback held up in the middle, and the calls that must (or must not) wait for it.
class BlockedCallbackTest : public HotkeyServiceTest {
protected:
    // F6 of `owner`: the first press blocks in the callback until release().
    void registerBlockingF6() {
        // Counts the press before it blocks, so a test can tell that the callback is running and
        // not merely queued.
        ASSERT_TRUE(service.registerHotkey({0x3F, 0}, &owner, [this](HotkeyEvent event) {
            entered.callback()(event);
            std::unique_lock lock(releaseMutex);
            releaseChanged.wait(lock, [&] { return released; });
        }));
        desk->press(kF6, 0);
        ASSERT_TRUE(entered.waitFor(1));
    }
    // The flag changes under the mutex, so the callback cannot check it, miss the notification and
    // then sleep for good.
    void release() {
        {
            std::lock_guard lock(releaseMutex);
            released = true;
        }
        releaseChanged.notify_all();
    }
    // Polls up to 200 times, 10 ms apart, so about two seconds at most. The lock is dropped before
    // each sleep so that the service can change the desk meanwhile.
    bool nothingGrabbedSoon() {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard lock(desk->mutex);
                if (desk->grabbed.empty()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The release must come first: shutdown waits for the running callback, which would never end
    // if a test had stopped early. The base destructor's shutdown comes too late, after this
    // class's members are gone.
    ~BlockedCallbackTest() override {
        release();
        service.shutdown();  // the callback uses this fixture's members up to its end
    }

    Presses entered;
    std::mutex releaseMutex;
    std::condition_variable releaseChanged;
    // Never set back to false, so callbacks that run after release() pass straight through.
    bool released = false;
};

TEST_F(BlockedCallbackTest, UnregisteringWaitsForTheOwnersRunningCallbackAndDropsItsQueuedPresses) {
    Presses theirs;
    ASSERT_TRUE(service.registerHotkey({0x40, 0}, &otherOwner, theirs.callback()));
    registerBlockingF6();
    desk->press(kF6, 0);  // queued behind the running callback
    desk->press(kF6, 0);

    // Another owner's bindings go at once.
    auto unregisterTheirs = std::async(std::launch::async, [&] { service.unregisterHotkeys(&otherOwner); });
    EXPECT_EQ(unregisterTheirs.wait_for(std::chrono::seconds(2)), std::future_status::ready);

    // The checks up to release() are EXPECTs for a reason: the destructor of a std::async future
    // waits for its task, so an early return here would hang before the fixture could release the
    // callback.
    auto unregisterMine = std::async(std::launch::async, [&] { service.unregisterHotkeys(&owner); });
    EXPECT_TRUE(nothingGrabbedSoon()) << "a callback that never returns must not keep the key";
    EXPECT_EQ(unregisterMine.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "returned while the owner's callback still ran";
    release();
    EXPECT_EQ(unregisterMine.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    // Three presses were made but only the first ran; the two queued ones were dropped with the
    // binding.
    EXPECT_EQ(entered.countAfter(std::chrono::milliseconds(50)), 1) << "a queued press ran after unregistering";
}

// A callback that runs late, behind another one, still learns when its press was read; outside callbacks there
// is no press.
TEST_F(BlockedCallbackTest, QueuedCallbackLearnsWhenItsPressWasRead) {
    // Starts at -1 so that a time that was never stored fails the lower bound below.
    std::atomic<int64_t> readAt{-1};
    Presses f7;
    ASSERT_TRUE(service.registerHotkey({0x40, 0}, &otherOwner, [&](HotkeyEvent event) {
        readAt = hotkeyPressReadAtNs();
        f7.callback()(event);
    }));
    registerBlockingF6();
    const int64_t beforePress = steadyNowNs();
    desk->press(kF7, 0);  // queued behind the running callback
    // Puts a clear gap between reading the press and running its callback: the press is read near
    // the start of these 100 ms, while the callback can only run after them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // This local hides the fixture's flag of the same name; release() still sets the member.
    const int64_t released = steadyNowNs();
    release();
    ASSERT_TRUE(f7.waitFor(1));
    EXPECT_GE(readAt.load(), beforePress);
    EXPECT_LT(readAt.load(), released) << "the time its callback ran, not the time its press was read";
    EXPECT_EQ(hotkeyPressReadAtNs(), 0);
}

// Shutdown gives up the grabs before it waits, so a stuck callback does not keep the keys from
// other programs.
TEST_F(BlockedCallbackTest, ShutdownWaitsForTheRunningCallback) {
    registerBlockingF6();
    auto shutdown = std::async(std::launch::async, [&] { service.shutdown(); });
    EXPECT_TRUE(nothingGrabbedSoon());
    EXPECT_EQ(shutdown.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release();
    EXPECT_EQ(shutdown.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_FALSE(service.threadRunning());
}

// A callback cannot wait for itself: unregistering its own owner and shutting the service down from it return
// at once, and a later registration starts the service again.
TEST_F(HotkeyServiceTest, CallbacksMayUnregisterTheirOwnerAndShutTheServiceDown) {
    // The callback goes on using its captures after its own binding has been removed, so the
    // service must keep the function alive until it returns.
    Presses done;
    ASSERT_TRUE(service.registerHotkey({0x3F, 0}, &owner, [&](HotkeyEvent event) {
        service.unregisterHotkeys(&owner);
        service.shutdown();
        done.callback()(event);
    }));
    desk->press(kF6, 0);
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_FALSE(service.threadRunning());
    EXPECT_TRUE(desk->grabbed.empty());
    ASSERT_TRUE(service.registerHotkey({0x3F, 0}, &owner, done.callback()));
    desk->press(kF6, 0);
    EXPECT_TRUE(done.waitFor(2));
}

}  // namespace
}  // namespace vel::input
