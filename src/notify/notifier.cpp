/*
 * Distributes a notification to the tray balloon, Telegram and Discord. notify copies the settings
 * under settingsMutex_, shows the balloon, takes one picture for both services and starts a sender
 * thread for each service that is due. Settings and tray state are guarded by settingsMutex_, the
 * list of threads by sendersMutex_; the two locks are never held together here. Finished threads
 * are joined when the next one starts, the rest in the destructor.
 */
#include "notify/notifier.h"

#include <system_error>
#include <utility>

#include "foundation/logger.h"
#include "foundation/text.h"
#include "notify/discord_client.h"
#include "notify/telegram_client.h"
#include "notify/unsent_messages.h"

namespace vel::notify {
namespace {

// Both limits count UTF-16 units, not characters or UTF-8 bytes.
constexpr std::size_t kBalloonTitleUnits = 63;
constexpr std::size_t kBalloonTextUnits = 255;

std::u16string cutWide(const std::string& text, std::size_t units) {
    std::u16string wide = utf8ToWide(text);
    if (wide.size() > units) wide.resize(units);
    return wide;
}

}  // namespace

Notifier::Notifier() : Notifier(makeNoTrayIcon(), liveScreen()) {}

Notifier::Notifier(std::unique_ptr<TrayIcon> tray, ScreenReader screen)
    : tray_(tray ? std::move(tray) : makeNoTrayIcon()), screen_(std::move(screen)) {}

Notifier::~Notifier() {
    {
        std::lock_guard lock(settingsMutex_);
        removeTrayIcon();
    }
    // Joining is required: destroying a std::thread that is still joinable ends the process. A
    // slow request therefore delays destruction until it finishes or times out.
    std::lock_guard lock(sendersMutex_);
    for (Sender& sender : senders_)
        if (sender.thread.joinable()) sender.thread.join();
}

void Notifier::applySettings(const NotifierSettings& settings) {
    std::lock_guard lock(settingsMutex_);
    settings_ = settings;
    if (settings_.enabled && settings_.tray)
        addTrayIcon();
    else
        removeTrayIcon();
}

void Notifier::addTrayIcon() {
    if (trayAdded_) return;
    // A failed add leaves trayAdded_ false, so the next notify or applySettings tries again.
    // Callers hold settingsMutex_.
    trayAdded_ = tray_->add(u"Velmaron");
}

void Notifier::removeTrayIcon() {
    if (!trayAdded_) return;
    tray_->remove();
    trayAdded_ = false;
}

void Notifier::notify(const std::string& title, const std::string& text) {
    NotifierSettings snapshot;
    {
        std::lock_guard lock(settingsMutex_);
        if (!settings_.enabled) return;
        // The copy lets the capture and the sending run without the lock, and a change of settings
        // meanwhile does not affect this message.
        snapshot = settings_;
        if (snapshot.tray) addTrayIcon();
        if (trayAdded_) tray_->showBalloon(cutWide(title, kBalloonTitleUnits), cutWide(text, kBalloonTextUnits));
    }

    const bool telegramDue = snapshot.telegram && !snapshot.botToken.empty() && !snapshot.chatId.empty();
    const bool discordDue = snapshot.discord && isDiscordWebhookUrl(snapshot.webhookUrl);
    // Leaving here spares the screen grab when nobody would receive the picture.
    if (!telegramDue && !discordDue) return;

    const std::string message = title.empty() ? text : title + "\n" + text;
    // The grab happens on the calling thread, so the picture shows the screen at the time of the
    // alert and not when a sender gets to run.
    Bytes picture = capturePicture(snapshot);
    if (telegramDue) {
        if (picture.empty())
            startSender([settings = snapshot, message]() mutable {
                sendTelegramMessage(std::move(settings), std::move(message));
            });
        else
            startSender([settings = snapshot, picture, message]() mutable {
                // Telegram's sender gets a copy of the picture because Discord may need it as
                // well; Discord comes last and takes the original.
                sendTelegramPicture(std::move(settings), std::move(picture), std::move(message));
            });
    }
    if (discordDue)
        startSender([settings = snapshot, message, picture = std::move(picture)]() mutable {
            sendDiscord(std::move(settings), std::move(message), std::move(picture));
        });
}

Bytes Notifier::capturePicture(const NotifierSettings& settings) const {
    return makeAlertPicture(settings, cropLibrary_, screen_);
}

template <typename Body>
void Notifier::startSender(Body body) {
    // The flag is shared by the thread and its list entry, so it lives as long as either needs it.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(sendersMutex_);
    // Reap the senders that are done, so a long run does not keep one thread object per message it ever sent.
    for (auto it = senders_.begin(); it != senders_.end();) {
        if (it->finished->load(std::memory_order_acquire)) {
            // The flag is set as the thread's last step, so this join hardly waits even though the
            // lock is held.
            it->thread.join();
            it = senders_.erase(it);
        } else {
            ++it;
        }
    }
    try {
        std::thread thread([body = std::move(body), finished]() mutable {
            body();
            finished->store(true, std::memory_order_release);
        });
        senders_.push_back({std::move(thread), std::move(finished)});
    } catch (const std::system_error& failure) {
        // A thread that cannot be started costs only this message: notify carries on and still
        // tries the other service.
        tellUnsent(std::string("notification not sent: no thread could be started for it (") + failure.what() + ")");
    }
}

std::size_t Notifier::senderCount() const {
    std::lock_guard lock(sendersMutex_);
    return senders_.size();
}

}  // namespace vel::notify
