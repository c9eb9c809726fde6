// A notifier that only logs what it would send: this build carries no chat clients.
#include "foundation/logger.h"
#include "notify/notifier.h"

namespace vel::notify {

Notifier::Notifier() = default;

Notifier::~Notifier() = default;

void Notifier::applySettings(const NotifierSettings& settings) {
    std::lock_guard lock(settingsMutex_);
    settings_ = settings;
}

void Notifier::notify(const std::string& title, const std::string& text) {
    NotifierSettings snapshot;
    {
        std::lock_guard lock(settingsMutex_);
        snapshot = settings_;
    }
    if (!snapshot.enabled) return;
    // Never the token, the chat or the webhook: only which chats the message would reach.
    log(LogLevel::Info, std::string("notification not sent (no chat clients in this build): telegram=") +
                            (snapshot.telegram ? "yes" : "no") + " discord=" + (snapshot.discord ? "yes" : "no") +
                            " picture=" + std::to_string(snapshot.pictureSource) + ": " + title + " / " + text);
}

void initHttpsOnce() {}

}  // namespace vel::notify
