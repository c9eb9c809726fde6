#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "notify/alert_picture.h"
#include "notify/notifier_settings.h"
#include "notify/request_encoding.h"
#include "notify/tray_icon.h"

namespace vel::vision {
class CropLibrary;
}

namespace vel::notify {

// Delivers short notifications (a title and a text) to the tray and to the Telegram chat and Discord webhook its
// settings name, with a picture of the screen when they ask for one. notify never waits for the network: each
// chat message goes on a sender thread of its own, and the destructor waits for the ones still running (each is
// bounded by its HTTP time-outs).
//
// Any thread may call applySettings and notify, at the same time: the settings are replaced and copied under
// one lock, so a notification always sees one whole set of settings.
class Notifier {
public:
    Notifier();  // no tray, the live screen
    Notifier(std::unique_ptr<TrayIcon> tray, ScreenReader screen);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    void applySettings(const NotifierSettings& settings);
    void notify(const std::string& title, const std::string& text);

    // Crops of the crop picture source; not owned, must outlive the notifier. Set before the first notify.
    void setCropLibrary(const vision::CropLibrary* cropLibrary) { cropLibrary_ = cropLibrary; }

    // The picture the settings ask for (empty when none); runs on the calling thread.
    Bytes capturePicture(const NotifierSettings& settings) const;

    // Sender threads not yet joined: the ones running and the finished ones no later notify has reaped.
    std::size_t senderCount() const;

private:
    struct Sender {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    template <typename Body>
    void startSender(Body body);
    void addTrayIcon();     // settings lock held
    void removeTrayIcon();  // settings lock held

    std::mutex settingsMutex_;
    NotifierSettings settings_;
    std::unique_ptr<TrayIcon> tray_;
    bool trayAdded_ = false;
    ScreenReader screen_;
    const vision::CropLibrary* cropLibrary_ = nullptr;

    mutable std::mutex sendersMutex_;
    std::list<Sender> senders_;  // in the order they were started
};

}  // namespace vel::notify
