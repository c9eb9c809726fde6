#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/geometry.h"

namespace vel::vision {
class CropLibrary;
}

namespace vel::notify {

// Where a notification goes and what it carries. Copied whole wherever it is passed on.
struct NotifierSettings {
    bool enabled = false;  // master switch: notify does nothing while it is off
    bool tray = true;      // a balloon in the notification area (the player never turns it on)
    bool telegram = false;
    std::string botToken;
    std::string chatId;
    bool discord = false;
    std::string webhookUrl;
    // Carried along untouched; nothing in the player reads or sets them.
    bool unreadFlag = false;
    int32_t unreadIntervalMs = 300000;
    uint8_t unreadBytes[16] = {};
    int16_t unreadShort = 0;
    bool unreadSecondFlag = false;
    int32_t pictureSource = 0;  // 0 none, 2 the whole desktop, 3 pictureRect, else the crop cropName
    Rect pictureRect;
    int32_t imageQuality = 2;  // 0 to 4: size limit and format of the picture
    std::string cropName;
    bool unreadFlagA = false;
    bool unreadFlagB = false;
};

// Sends short notifications to the chats its settings name, each message on a sender thread of its own.
// applySettings and notify may be called from several threads at once; the settings are swapped and copied
// under the notifier's own lock.
class Notifier {
public:
    Notifier();
    // Waits for every sender thread still sending.
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Where the crop picture source looks its crops up; not owned. Nothing in the player sets it.
    const vision::CropLibrary* cropLibrary = nullptr;

    void applySettings(const NotifierSettings& settings);
    // Returns at once: the messages are sent by threads of their own.
    void notify(const std::string& title, const std::string& text);

private:
    std::mutex settingsMutex_;
    NotifierSettings settings_;
};

// The process-wide set-up of the HTTPS layer; called once on the main thread before any other thread starts.
void initHttpsOnce();

}  // namespace vel::notify
