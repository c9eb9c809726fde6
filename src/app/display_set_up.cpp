#include "app/display_set_up.h"

#include <system_error>

#include "input/hotkeys.h"

namespace vel::player {

DisplaySetUp::DisplaySetUp() {
    try {
        thread_ = std::thread(&DisplaySetUp::connect, this);
    } catch (const std::system_error&) {  // no thread to be had: set up here, one step after the other
        connect();
    }
}

DisplaySetUp::~DisplaySetUp() {
    if (thread_.joinable()) thread_.join();
    input::shutdownHotkeys();
    backend_.close();
}

const input::InputResult& DisplaySetUp::backendOpened() {
    if (thread_.joinable()) thread_.join();
    return opened_;
}

void DisplaySetUp::connect() {
    opened_ = backend_.open();
    // Without input there is no run to control; and a server that refuses connections has Xlib print its reason
    // once for every one tried.
    if (opened_.ok()) input::startHotkeys();
}

}  // namespace vel::player
