#include "input/hotkeys.h"

#include "foundation/logger.h"
#include "input/hotkey_service.h"

namespace vel::input {

namespace {

HotkeyService& processHotkeys() {
    // The service logs while it shuts down at exit, so the logger has to be made first (and so destroyed
    // after it).
    log(LogLevel::Debug, "Global hot-key service in use");
    static HotkeyService service([] { return platform::makeX11HotkeySystem(); });
    return service;
}

}  // namespace

bool registerHotkey(Hotkey hotkey, const void* owner, HotkeyCallback callback) {
    return processHotkeys().registerHotkey(hotkey, owner, std::move(callback));
}

void startHotkeys() {
    std::string ignored;
    processHotkeys().start(ignored);
}

void unregisterHotkeys(const void* owner) { processHotkeys().unregisterHotkeys(owner); }

void shutdownHotkeys() { processHotkeys().shutdown(); }

bool refreshHotkeys(bool force) { return processHotkeys().refresh(force); }

}  // namespace vel::input
