#include "platform/x11_input/desktop_hand_back.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace vel::platform {

namespace {

// Held for the whole of a stop, so that no holder comes or goes in the middle of one.
std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<DesktopHolder*>& holders() {
    static std::vector<DesktopHolder*> list;
    return list;
}

}  // namespace

void addDesktopHolder(DesktopHolder* holder) {
    std::lock_guard lock(registryMutex());
    if (std::find(holders().begin(), holders().end(), holder) == holders().end()) holders().push_back(holder);
}

void removeDesktopHolder(DesktopHolder* holder) {
    std::lock_guard lock(registryMutex());
    std::erase(holders(), holder);
}

DesktopHandedBack::DesktopHandedBack() {
    registryMutex().lock();
    for (DesktopHolder* holder : holders()) holder->handBack();
}

void DesktopHandedBack::takeBack() {
    for (DesktopHolder* holder : holders()) holder->takeBack();
}

DesktopHandedBack::~DesktopHandedBack() {
    for (DesktopHolder* holder : holders()) holder->goOn();
    registryMutex().unlock();
}

}  // namespace vel::platform
