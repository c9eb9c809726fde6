#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/x11_input/hotkey_system.h"

namespace vel::test {

// The desk the fake systems share with the test: keys other clients hold, what is grabbed, whether raw
// keys are watched, and a way to press keys. Each system the service makes talks to the same desk.
struct FakeHotkeyDesk {
    using Key = std::pair<uint16_t, uint8_t>;  // evdev code, modifiers

    std::mutex mutex;
    std::condition_variable changed;
    std::set<Key> heldByOthers;
    std::set<Key> serverActions;  // combinations the keymap gives to the X server (Ctrl+Alt+F1..F12)
    std::set<Key> grabbed;
    bool rawWatching = false;
    bool rawRefused = false;
    bool openFails = false;
    int opens = 0;
    int closes = 0;
    bool woken = false;
    std::deque<platform::HotkeyKeyPress> incoming;
    std::vector<platform::HotkeyKeyPress> passedOn;  // grabbed presses the service let go to the focused window

    // A key press as the X server would deliver it: to the grab holder (whose grabs also cover the key with
    // further modifiers), and raw when watched. ownModifiers and own say what the program's own input did.
    void press(uint16_t evdevCode, uint8_t modifiers, uint8_t ownModifiers = 0, bool own = false) {
        std::lock_guard lock(mutex);
        bool covered = std::any_of(grabbed.begin(), grabbed.end(), [&](const Key& key) {
            return key.first == evdevCode && (key.second & modifiers) == key.second;
        });
        if (covered)
            incoming.push_back({evdevCode, modifiers, platform::HotkeyKeyPress::Source::Grab, ownModifiers, own});
        if (rawWatching)
            incoming.push_back({evdevCode, modifiers, platform::HotkeyKeyPress::Source::Raw, ownModifiers, own});
        changed.notify_all();
    }
};

class FakeHotkeySystem final : public platform::HotkeySystem {
public:
    explicit FakeHotkeySystem(std::shared_ptr<FakeHotkeyDesk> desk) : desk_(std::move(desk)) {}

    bool open(std::string& error) override {
        std::lock_guard lock(desk_->mutex);
        if (desk_->openFails) {
            error = "XOpenDisplay: cannot open the X display";
            return false;
        }
        ++desk_->opens;
        return true;
    }
    void close() override {
        std::lock_guard lock(desk_->mutex);
        ++desk_->closes;
        desk_->grabbed.clear();
        desk_->rawWatching = false;
    }
    platform::GrabResult grab(uint16_t evdevCode, uint8_t modifiers) override {
        std::lock_guard lock(desk_->mutex);
        if (desk_->serverActions.count({evdevCode, modifiers})) return platform::GrabResult::ServerAction;
        if (desk_->heldByOthers.count({evdevCode, modifiers})) return platform::GrabResult::Refused;
        desk_->grabbed.insert({evdevCode, modifiers});
        return platform::GrabResult::Granted;
    }
    void ungrab(uint16_t evdevCode, uint8_t modifiers) override {
        std::lock_guard lock(desk_->mutex);
        desk_->grabbed.erase({evdevCode, modifiers});
    }
    bool watchRawKeys() override {
        std::lock_guard lock(desk_->mutex);
        desk_->rawWatching = !desk_->rawRefused;
        return desk_->rawWatching;
    }
    void stopRawKeys() override {
        std::lock_guard lock(desk_->mutex);
        desk_->rawWatching = false;
    }
    void wait(std::vector<platform::HotkeyKeyPress>& presses, const platform::HotkeyClaim& claim) override {
        std::deque<platform::HotkeyKeyPress> arrived;
        {
            std::unique_lock lock(desk_->mutex);
            desk_->changed.wait(lock, [&] { return desk_->woken || !desk_->incoming.empty(); });
            desk_->woken = false;
            arrived.swap(desk_->incoming);
        }
        for (const platform::HotkeyKeyPress& press : arrived) {
            if (claim(press)) {
                presses.push_back(press);
            } else if (press.source == platform::HotkeyKeyPress::Source::Grab) {
                std::lock_guard lock(desk_->mutex);
                desk_->passedOn.push_back(press);
            }
        }
    }
    void wake() override {
        std::lock_guard lock(desk_->mutex);
        desk_->woken = true;
        desk_->changed.notify_all();
    }

private:
    std::shared_ptr<FakeHotkeyDesk> desk_;
};

}  // namespace vel::test
