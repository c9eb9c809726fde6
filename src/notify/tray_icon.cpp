#include "notify/tray_icon.h"

namespace vel::notify {
namespace {

class NoTrayIcon final : public TrayIcon {
public:
    bool add(const std::u16string&) override { return false; }
    void remove() override {}
    void showBalloon(const std::u16string&, const std::u16string&) override {}
};

}  // namespace

std::unique_ptr<TrayIcon> makeNoTrayIcon() { return std::make_unique<NoTrayIcon>(); }

}  // namespace vel::notify
