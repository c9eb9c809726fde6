#pragma once

#include <cstdint>
#include <string>

#include "foundation/geometry.h"

namespace vel::notify {

// Picture sources with a meaning of their own; any other value names the crop in cropName.
inline constexpr std::int32_t kPictureNone = 0;
inline constexpr std::int32_t kPictureWholeDesktop = 2;
inline constexpr std::int32_t kPictureArea = 3;

// Where and how notifications go. A plain record, copied whole wherever it is passed on. Texts are UTF-8.
struct NotifierSettings {
    bool enabled = false;  // master switch: notify does nothing while it is off
    bool tray = true;      // a balloon in the notification area; the player always turns it off
    bool telegram = false;
    std::string botToken;  // secret: goes only into the request path, never into a log line
    std::string chatId;
    bool discord = false;
    std::string webhookUrl;  // secret as well
    // Which part of the screen the picture shows: 0 none, 2 the whole desktop, 3 pictureRect (the whole desktop
    // when it has no area), any other value the screen rectangle of the crop named cropName.
    std::int32_t pictureSource = 0;
    Rect pictureRect;
    std::int32_t imageQuality = 2;  // 0 to 4: the picture's size limit and format (pictureLimit)
    std::string cropName;
};

}  // namespace vel::notify
