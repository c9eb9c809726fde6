// Global hot keys on a private Xvfb server, pressed through the XTest backend.
// gtest first: Xlib defines macros (None) that clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>

#include "hotkey_presses.h"
#include "input/hotkey_service.h"
#include "input/send_input_backend.h"
#include "platform/x11_error_trap.h"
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
    }
    void TearDown() override {
        if (service) service->shutdown();
        if (backend) backend->close();
        if (other != nullptr) XCloseDisplay(other);
    }
    void tap(uint16_t usage) {
        ASSERT_TRUE(backend->key(usage, true).ok());
        ASSERT_TRUE(backend->key(usage, false).ok());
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
    Display* other = nullptr;
    int owner = 0;
};

TEST_F(X11HotkeyTest, GrabbedKeyFiresWhateverTheLockKeysButNotWithOtherModifiers) {
    Presses presses;
    ASSERT_TRUE(service->registerHotkey({0x3F, 0}, &owner, presses.callback()));
    ASSERT_TRUE(service->bindings()[0].registered);
    tap(0x3F);
    EXPECT_TRUE(presses.waitFor(1));

    tap(0x39);  // CapsLock on
    tap(0x53);  // NumLock on
    tap(0x3F);
    EXPECT_TRUE(presses.waitFor(2));
    tap(0x39);
    tap(0x53);

    ASSERT_TRUE(backend->key(0xE0, true).ok());
    tap(0x3F);
    ASSERT_TRUE(backend->key(0xE0, false).ok());
    EXPECT_EQ(presses.countAfter(std::chrono::milliseconds(100)), 2);
}

TEST_F(X11HotkeyTest, ModifiedKeyFires) {
    Presses presses;
    ASSERT_TRUE(service->registerHotkey({0x3F, kHotkeyCtrl | kHotkeyShift}, &owner, presses.callback()));
    ASSERT_TRUE(backend->key(0xE0, true).ok());
    ASSERT_TRUE(backend->key(0xE5, true).ok());  // rshift
    tap(0x3F);
    ASSERT_TRUE(backend->releaseAll().ok());
    EXPECT_TRUE(presses.waitFor(1));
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

    // Once the other client lets go, the next refresh grabs the key and injected presses fire it.
    XUngrabKey(other, kF6Keycode, 0, DefaultRootWindow(other));
    XSync(other, False);
    EXPECT_TRUE(service->refresh(true));
    EXPECT_TRUE(service->bindings()[0].registered);
    tap(0x3F);
    EXPECT_TRUE(presses.waitFor(1));
}

TEST_F(X11HotkeyTest, ShutdownGivesTheKeysBack) {
    Presses presses;
    ASSERT_TRUE(service->registerHotkey({0x3F, 0}, &owner, presses.callback()));
    EXPECT_FALSE(grabElsewhere(0));
    service->shutdown();
    EXPECT_FALSE(service->threadRunning());
    EXPECT_TRUE(grabElsewhere(0));
}

}  // namespace
}  // namespace vel::input
