#pragma once

#include <memory>
#include <string>

namespace vel::notify {

// An icon in the desktop's notification area that can show a balloon. The notifier calls it under its own lock,
// so an implementation needs none of its own.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Puts the icon up with its tool tip; false when there is no notification area (the caller tries again at
    // its next notification).
    virtual bool add(const std::u16string& tip) = 0;
    virtual void remove() = 0;
    // Title at most 63 and text at most 255 UTF-16 units, already cut by the caller.
    virtual void showBalloon(const std::u16string& title, const std::u16string& text) = 0;
};

// The player never switches the tray on, so this is the only implementation it has: no notification area,
// every add refused.
std::unique_ptr<TrayIcon> makeNoTrayIcon();

}  // namespace vel::notify
