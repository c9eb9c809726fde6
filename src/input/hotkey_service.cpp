#include "input/hotkey_service.h"

#include <algorithm>
#include <bit>

#include "foundation/key_table.h"
#include "foundation/logger.h"
#include "foundation/timing.h"
#include "input/hotkey_log_texts.h"
#include "platform/x11_input/own_key_ledger.h"

namespace vel::input {

namespace {

// When the hot-key thread read the press whose callback runs on this thread (the dispatcher's).
thread_local int64_t pressReadAtNs = 0;

}  // namespace

int64_t hotkeyPressReadAtNs() { return pressReadAtNs; }

bool pressMatches(const platform::HotkeyKeyPress& press, uint8_t bindingModifiers) {
    if (press.own || press.foreignModifier || (press.modifiers & bindingModifiers) != bindingModifiers) return false;
    uint8_t extra = press.modifiers & static_cast<uint8_t>(~bindingModifiers);
    return (extra & static_cast<uint8_t>(~press.ownModifiers)) == 0;
}

HotkeyService::HotkeyService(SystemFactory factory) : factory_(std::move(factory)) {}

HotkeyService::~HotkeyService() {
    shutdown();
    std::lock_guard lock(startMutex_);
    stopDispatcher();  // left running by a shut-down from a callback
}

bool HotkeyService::onHotkeyThread() const { return threadId_.load() == std::this_thread::get_id(); }

bool HotkeyService::onDispatcherThread() const { return dispatcherId_.load() == std::this_thread::get_id(); }

bool HotkeyService::registerHotkey(Hotkey hotkey, const void* owner, HotkeyCallback callback) {
    if (hotkey.usage == 0 || !callback || keyEvdevCode(hotkey.usage) == 0) return false;
    std::string startError;
    if (!startThread(startError)) {
        log(LogLevel::Error, kHotkeysUnavailablePrefix.text() + startError);
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        auto same = std::find_if(bindings_.begin(), bindings_.end(),
                                 [&](const Binding& b) { return b.owner == owner && b.hotkey == hotkey; });
        if (same != bindings_.end())
            same->callback = std::move(callback);
        else
            bindings_.push_back(Binding{owner, hotkey, std::move(callback), nextId_++, false, false});
    }
    refresh(true);
    std::lock_guard lock(mutex_);
    auto binding = std::find_if(bindings_.begin(), bindings_.end(),
                                [&](const Binding& b) { return b.owner == owner && b.hotkey == hotkey; });
    if (binding == bindings_.end()) return false;
    if (binding->registered) return true;
    if (!hookActive_) return false;
    for (int i = 0; i < hookEntryCount_; ++i)
        if (hookEntries_[i].id == binding->id) return true;
    return false;
}

void HotkeyService::unregisterHotkeys(const void* owner) {
    std::vector<Binding> removed;
    {
        std::lock_guard lock(mutex_);
        auto keep = std::stable_partition(bindings_.begin(), bindings_.end(),
                                          [&](const Binding& b) { return b.owner != owner; });
        std::move(keep, bindings_.end(), std::back_inserter(removed));
        bindings_.erase(keep, bindings_.end());
    }
    removed.clear();  // callbacks are destroyed outside the lock
    // The keys go back first: a callback that never returns must not keep them from the desktop.
    refresh(true);
    waitForCallbacksOf(owner, false);
}

void HotkeyService::shutdown() {
    // The keys stay taken until the hot-key thread closes its connection, which gives them all back at once:
    // a press of the stop key while the program winds up is still the program's, never the focused window's.
    // The thread never waits for a callback, so it ends as soon as it has closed.
    const bool fromHotkeyThread = onHotkeyThread();  // a log sink shutting the service down
    if (threadRunning_.load()) post(Message{true, false, nullptr});
    if (!fromHotkeyThread) {
        std::lock_guard lock(startMutex_);
        if (thread_.joinable()) thread_.join();
    }
    std::vector<Binding> removed;
    {
        std::lock_guard lock(mutex_);
        removed.swap(bindings_);
    }
    removed.clear();
    if (fromHotkeyThread) return;  // the thread ends after this callback
    waitForCallbacksOf(nullptr, true);
    std::lock_guard lock(startMutex_);
    if (!onDispatcherThread()) stopDispatcher();
}

bool HotkeyService::refresh(bool force) {
    if (!threadRunning_.load()) return false;
    if (onHotkeyThread()) {
        apply(force, nullptr);
        return true;
    }
    std::promise<bool> promise;
    std::future<bool> answer = promise.get_future();
    if (!post(Message{false, force, &promise})) return false;
    return answer.get();
}

std::vector<HotkeyService::BindingInfo> HotkeyService::bindings() const {
    std::lock_guard lock(mutex_);
    std::vector<BindingInfo> infos;
    for (const Binding& binding : bindings_) {
        bool hooked = false;
        for (int i = 0; hookActive_ && i < hookEntryCount_; ++i) hooked = hooked || hookEntries_[i].id == binding.id;
        infos.push_back({binding.owner, binding.hotkey, binding.id, binding.registered, hooked});
    }
    return infos;
}

bool HotkeyService::startThread(std::string& error) {
    std::lock_guard lock(startMutex_);
    if (threadRunning_.load()) return true;
    if (thread_.joinable()) thread_.join();  // an earlier thread, ended by a quit message
    error = kHotkeyThreadFailedText.text();
    system_ = factory_();
    if (!system_) return false;
    std::promise<bool> started;
    std::future<bool> answer = started.get_future();
    try {
        thread_ = std::thread(&HotkeyService::threadMain, this, std::move(started));
    } catch (const std::system_error&) {
        return false;
    }
    if (!answer.get()) {
        thread_.join();
        error = openError_;
        return false;
    }
    if (!startDispatcher()) {
        post(Message{true, false, nullptr});
        thread_.join();
        return false;
    }
    return true;
}

bool HotkeyService::startDispatcher() {
    if (dispatcher_.joinable()) return true;
    try {
        dispatcher_ = std::thread(&HotkeyService::dispatcherMain, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void HotkeyService::stopDispatcher() {
    if (!dispatcher_.joinable()) return;
    {
        std::lock_guard lock(dispatchMutex_);
        dispatcherQuit_ = true;
        for (size_t i = 0; i < hits_.size(); ++i) platform::ownKeyLedger().noteHotkeyServed();
        hits_.clear();
    }
    dispatchChanged_.notify_all();
    if (onDispatcherThread()) {
        dispatcher_.detach();  // the service is destroyed from a callback: the thread ends after it
        return;
    }
    dispatcher_.join();
    std::lock_guard lock(dispatchMutex_);
    dispatcherQuit_ = false;
}

void HotkeyService::dispatcherMain() {
    dispatcherId_.store(std::this_thread::get_id());
    std::unique_lock lock(dispatchMutex_);
    for (;;) {
        dispatchChanged_.wait(lock, [&] { return dispatcherQuit_ || !hits_.empty(); });
        if (dispatcherQuit_) break;
        const Hit hit = hits_.front();
        hits_.pop_front();
        const int32_t id = hit.id;
        lock.unlock();
        HotkeyCallback callback;
        {
            std::lock_guard tableLock(mutex_);
            auto binding = std::find_if(bindings_.begin(), bindings_.end(),
                                        [&](const Binding& b) { return b.id == id; });
            if (binding != bindings_.end()) {
                callback = binding->callback;
                std::lock_guard runningLock(dispatchMutex_);
                callbackRunning_ = true;
                runningOwner_ = binding->owner;
            }
        }
        if (callback) {
            pressReadAtNs = hit.readAtNs;
            callback(HotkeyEvent::Pressed);
            pressReadAtNs = 0;
            callback = nullptr;  // its captures go before the owner is told it may go
        }
        platform::ownKeyLedger().noteHotkeyServed();
        lock.lock();
        callbackRunning_ = false;
        runningOwner_ = nullptr;
        dispatchChanged_.notify_all();
    }
    dispatcherId_.store(std::thread::id{});
}

void HotkeyService::waitForCallbacksOf(const void* owner, bool anyOwner) {
    if (onDispatcherThread()) return;  // the running callback is the caller
    std::unique_lock lock(dispatchMutex_);
    dispatchChanged_.wait(lock, [&] { return !callbackRunning_ || (!anyOwner && runningOwner_ != owner); });
}

bool HotkeyService::post(Message message) {
    {
        std::lock_guard lock(queueMutex_);
        if (!acceptingMessages_) return false;
        queue_.push_back(message);
    }
    system_->wake();
    return true;
}

void HotkeyService::threadMain(std::promise<bool> started) {
    openError_.clear();
    if (!system_->open(openError_)) {
        started.set_value(false);
        return;
    }
    {
        std::lock_guard lock(queueMutex_);
        acceptingMessages_ = true;
    }
    threadId_.store(std::this_thread::get_id());
    threadRunning_.store(true);
    started.set_value(true);

    std::vector<platform::HotkeyKeyPress> presses;
    std::vector<int64_t> readAt;  // of each press claimed, in order
    bool quit = false;
    while (!quit) {
        // Presses first: the keyboard of the whole desktop waits for their answers. A queued message has woken
        // the system, so the wait returns at once when no key is pending.
        presses.clear();
        readAt.clear();
        // A press is read, and claimed, as the system takes it in; the wait may return much later, once a hold
        // of the keyboard that the press began has ended.
        system_->wait(presses, [this, &readAt](const platform::HotkeyKeyPress& press) {
            if (match(press) == 0) return false;
            platform::ownKeyLedger().noteHotkeyClaimed();
            readAt.push_back(steadyNowNs());
            return true;
        });
        for (size_t i = 0; i < presses.size(); ++i) dispatch(presses[i], readAt[i]);
        takeLostGrabsAgain();
        std::deque<Message> messages;
        {
            std::lock_guard lock(queueMutex_);
            messages.swap(queue_);
        }
        for (Message& message : messages) {
            if (message.quit)
                quit = true;
            else if (quit)
                message.promise->set_value(false);
            else
                apply(message.force, message.promise);
        }
    }

    {
        std::lock_guard lock(queueMutex_);
        acceptingMessages_ = false;
        for (Message& message : queue_)
            if (message.promise != nullptr) message.promise->set_value(false);
        queue_.clear();
    }
    {
        std::lock_guard lock(mutex_);
        if (hookActive_) system_->stopRawKeys();
        hookActive_ = false;
        hookEntryCount_ = 0;
        grabs_.clear();  // closing the connection gives every grab back
        for (Binding& binding : bindings_) binding.registered = false;
    }
    system_->close();
    threadId_.store(std::thread::id{});
    threadRunning_.store(false);
}

// Keys another program took while this one was stopped from its terminal: taken again as new bindings are, so
// the refusal is reported and the raw-key fallback serves them.
void HotkeyService::takeLostGrabsAgain() {
    const std::vector<std::pair<uint16_t, uint8_t>> lost = system_->takeLostGrabs();
    if (lost.empty()) return;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(grabs_, [&](const Grab& grab) {
            const std::pair<uint16_t, uint8_t> key{grab.evdevCode, grab.modifiers};
            if (std::find(lost.begin(), lost.end(), key) == lost.end()) return false;
            for (Binding& binding : bindings_)
                if (binding.id == grab.id) binding.registered = false;
            return true;
        });
    }
    apply(false, nullptr);
}

uint16_t HotkeyService::keyCode(uint16_t usage) const {
    // Letter keys go by their label in the layout in use, as desktop hot keys do (a German Ctrl+Alt+Z is the
    // key labelled Z, where a US keyboard has its Y); every other key, and a letter the active layout lacks,
    // by its place.
    constexpr uint16_t kUsageA = 0x04, kUsageZ = 0x1D;
    if (usage >= kUsageA && usage <= kUsageZ) {
        const uint16_t labelled = system_->letterKey(static_cast<char>('a' + (usage - kUsageA)));
        if (labelled != 0) return labelled;
    }
    return keyEvdevCode(usage);
}

void HotkeyService::apply(bool force, std::promise<bool>* promise) {
    std::lock_guard lock(mutex_);
    bool ok = true;
    int refused = 0;
    if (force) {
        for (const Grab& grab : grabs_) system_->ungrab(grab.evdevCode, grab.modifiers);
        grabs_.clear();
        for (Binding& binding : bindings_) binding.registered = false;
    }
    for (Binding& binding : bindings_) {
        if (binding.registered) continue;
        uint16_t evdevCode = keyCode(binding.hotkey.usage);
        if (evdevCode == 0) {
            ok = false;
            continue;
        }
        // One client cannot hold a key twice: a second binding of the same key counts as refused.
        bool ours = std::any_of(grabs_.begin(), grabs_.end(), [&](const Grab& grab) {
            return grab.evdevCode == evdevCode && grab.modifiers == binding.hotkey.modifiers;
        });
        const platform::GrabResult result =
            ours ? platform::GrabResult::Refused : system_->grab(evdevCode, binding.hotkey.modifiers);
        if (result == platform::GrabResult::ServerAction) {
            if (!binding.serverAction)
                log(LogLevel::Info, kHotkeyAvailableLeadIn.text() + hotkeyText(binding.hotkey) +
                                        " cannot be taken: the keymap gives it to the X server (a console switch)");
            binding.serverAction = true;
            ok = false;
            continue;
        }
        binding.serverAction = false;
        if (result == platform::GrabResult::Granted) {
            binding.registered = true;
            grabs_.push_back(Grab{binding.id, evdevCode, binding.hotkey.modifiers});
            if (binding.wasRefused) {
                log(LogLevel::Info, kHotkeyAvailableLeadIn.text() + hotkeyText(binding.hotkey) + " is available again");
                binding.wasRefused = false;
            }
        } else {
            ++refused;
            binding.wasRefused = true;
        }
    }
    updateHookFallback();
    if (refused > 0 && !hookActive_) ok = false;
    if (promise != nullptr) promise->set_value(ok);
}

void HotkeyService::updateHookFallback() {
    hookEntryCount_ = 0;
    for (const Binding& binding : bindings_) {
        if (binding.registered || binding.serverAction || hookEntryCount_ == kMaxHookEntries) continue;
        uint16_t evdevCode = keyCode(binding.hotkey.usage);
        if (evdevCode == 0) continue;
        hookEntries_[hookEntryCount_++] = HookEntry{evdevCode, binding.hotkey.modifiers, binding.id};
    }
    if (hookEntryCount_ == 0) {
        if (hookActive_) {
            system_->stopRawKeys();
            hookActive_ = false;
            log(LogLevel::Info, kKeyboardHookRemovedText.text());
        }
    } else if (!hookActive_) {
        if (system_->watchRawKeys()) {
            hookActive_ = true;
            log(LogLevel::Info, kKeyboardHookLeadIn.text() + std::to_string(hookEntryCount_) +
                                    " refused binding(s) with a keyboard hook instead");
        } else {
            log(LogLevel::Warn, kKeyboardHookFailedText.text());
        }
    }
    std::vector<std::pair<uint16_t, uint8_t>> hooked;
    for (int i = 0; hookActive_ && i < hookEntryCount_; ++i)
        hooked.emplace_back(hookEntries_[i].evdevCode, hookEntries_[i].modifiers);
    system_->hookedKeys(hooked);
}

// The binding a press stands for; with several (F6 and Shift+F6 while the macro holds Shift), the one with
// the most modifiers down.
int32_t HotkeyService::match(const platform::HotkeyKeyPress& press) const {
    std::lock_guard lock(mutex_);
    int32_t id = 0;
    int best = -1;
    auto consider = [&](uint16_t evdevCode, uint8_t modifiers, int32_t candidate) {
        int weight = std::popcount(modifiers);
        if (evdevCode == press.evdevCode && weight > best && pressMatches(press, modifiers)) {
            id = candidate;
            best = weight;
        }
    };
    if (press.source == platform::HotkeyKeyPress::Source::Grab) {
        for (const Grab& grab : grabs_) consider(grab.evdevCode, grab.modifiers, grab.id);
    } else if (hookActive_) {
        for (int i = 0; i < hookEntryCount_; ++i)
            consider(hookEntries_[i].evdevCode, hookEntries_[i].modifiers, hookEntries_[i].id);
    }
    return id;
}

void HotkeyService::dispatch(const platform::HotkeyKeyPress& press, int64_t readAtNs) {
    int32_t id = match(press);
    if (id == 0) {
        platform::ownKeyLedger().noteHotkeyServed();  // its binding went meanwhile
        return;
    }
    {
        std::lock_guard lock(dispatchMutex_);
        hits_.push_back(Hit{id, readAtNs});
    }
    dispatchChanged_.notify_all();
}

}  // namespace vel::input
