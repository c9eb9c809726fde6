#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "input/hotkeys.h"
#include "platform/x11_input/hotkey_system.h"

namespace vel::input {

// The table of hot-key bindings and the thread that owns their grabs. Every change to the grabs happens on
// that thread, which sleeps in the system's wait until a key arrives or a message is queued. Keys another
// client holds are served, up to eight, from raw key events instead. The free functions of hotkeys.h use
// one process-wide service on X11; tests build their own over a fake system.
//
// The keyboard of the whole desktop waits after every grabbed press until that thread has answered it, so
// the thread never runs a callback: it hands each hit to a dispatcher thread, which runs the callbacks one at
// a time in press order. A callback that takes long (stopping a run joins its worker) or never returns
// delays later callbacks, never the keyboard.
// Whether a press is a binding's key combination: every modifier of the binding is down, and any other
// modifier down is one this program's own input holds (a macro holding Shift must not hide the stop key,
// while the user's own Shift still makes another combination). The program's own presses never are.
bool pressMatches(const platform::HotkeyKeyPress& press, uint8_t bindingModifiers);

class HotkeyService {
public:
    using SystemFactory = std::function<std::unique_ptr<platform::HotkeySystem>()>;

    // One binding as a snapshot, for display and checks.
    struct BindingInfo {
        const void* owner = nullptr;
        Hotkey hotkey;
        int32_t id = 0;
        bool registered = false;  // grabbed from the system
        bool hooked = false;      // served by the raw-key fallback
    };

    static constexpr int kMaxHookEntries = 8;

    // The factory makes a fresh system each time the thread starts.
    explicit HotkeyService(SystemFactory factory);
    ~HotkeyService();
    HotkeyService(const HotkeyService&) = delete;
    HotkeyService& operator=(const HotkeyService&) = delete;

    // Starts the hot-key thread and its connection now rather than at the first registration.
    bool start(std::string& error) { return startThread(error); }
    bool registerHotkey(Hotkey hotkey, const void* owner, HotkeyCallback callback);
    // Removes every binding of the owner; once it returns, no callback of the owner runs or is about to run
    // (a callback of the owner still running is waited for, unless the call comes from a callback).
    void unregisterHotkeys(const void* owner);
    // Removes everything, waits for a callback still running and ends both threads. Called from a callback,
    // it cannot wait for that callback: the dispatcher thread then ends with the service or the next shut-down.
    void shutdown();
    bool refresh(bool force);

    std::vector<BindingInfo> bindings() const;
    bool threadRunning() const { return threadRunning_.load(); }

private:
    struct Binding {
        const void* owner = nullptr;
        Hotkey hotkey;
        HotkeyCallback callback;
        int32_t id = 0;
        bool registered = false;
        bool wasRefused = false;
        // The keymap gives the combination to an action of the X server: no press of it reaches us, not
        // even as a raw event worth acting on, so the fallback does not serve it either.
        bool serverAction = false;
    };
    struct Grab {
        int32_t id = 0;
        uint16_t evdevCode = 0;
        uint8_t modifiers = 0;
    };
    struct HookEntry {
        uint16_t evdevCode = 0;
        uint8_t modifiers = 0;
        int32_t id = 0;
    };
    struct Message {
        bool quit = false;
        bool force = false;
        std::promise<bool>* promise = nullptr;
    };

    bool startThread(std::string& error);
    void threadMain(std::promise<bool> started);
    bool post(Message message);
    void apply(bool force, std::promise<bool>* promise);
    void takeLostGrabsAgain();
    uint16_t keyCode(uint16_t usage) const;
    void updateHookFallback();
    int32_t match(const platform::HotkeyKeyPress& press) const;
    void dispatch(const platform::HotkeyKeyPress& press, int64_t readAtNs);
    bool onHotkeyThread() const;
    bool startDispatcher();
    void dispatcherMain();
    void stopDispatcher();
    bool onDispatcherThread() const;
    // Waits until no callback of the owner runs (of anyone's with a null owner); from a callback, at once.
    void waitForCallbacksOf(const void* owner, bool anyOwner);

    SystemFactory factory_;

    mutable std::mutex mutex_;  // the table, the grab list, the id counter and the hook entries
    std::vector<Binding> bindings_;
    std::vector<Grab> grabs_;
    int32_t nextId_ = 1;
    std::array<HookEntry, kMaxHookEntries> hookEntries_{};
    int hookEntryCount_ = 0;
    bool hookActive_ = false;

    std::mutex startMutex_;
    std::unique_ptr<platform::HotkeySystem> system_;
    std::string openError_;  // written by a starting thread before it answers, read after
    std::thread thread_;
    std::atomic<bool> threadRunning_{false};
    std::atomic<std::thread::id> threadId_{};

    std::mutex queueMutex_;
    std::deque<Message> queue_;
    bool acceptingMessages_ = false;

    // Lock order: mutex_ before dispatchMutex_ (the dispatcher marks a callback running while the table
    // still holds its binding, so an unregistration either sees it running or keeps it from starting).
    std::mutex dispatchMutex_;
    std::condition_variable dispatchChanged_;
    struct Hit {
        int32_t id = 0;        // the binding's
        int64_t readAtNs = 0;  // when the hot-key thread read the press, steady clock
    };
    std::deque<Hit> hits_;  // in press order
    bool dispatcherQuit_ = false;
    bool callbackRunning_ = false;
    const void* runningOwner_ = nullptr;
    std::thread dispatcher_;
    std::atomic<std::thread::id> dispatcherId_{};
};

}  // namespace vel::input
