#pragma once

#include <thread>

#include "input/playback_backend.h"
#include "input/send_input_backend.h"

namespace vel::player {

// The X connections a run needs, input and hot keys, made on a thread of their own from construction on:
// they mostly wait on the X server, so the program reads and decrypts its macro meanwhile instead of
// after. Destruction joins the set-up and closes what it started (the hot-key service and the input
// connection), whichever way the run ended.
class DisplaySetUp {
public:
    DisplaySetUp();
    ~DisplaySetUp();
    DisplaySetUp(const DisplaySetUp&) = delete;
    DisplaySetUp& operator=(const DisplaySetUp&) = delete;

    // Waits for the set-up; what opening the input connection gave.
    const input::InputResult& backendOpened();
    input::SendInputBackend& backend() { return backend_; }

private:
    void connect();

    input::SendInputBackend backend_;
    input::InputResult opened_;
    std::thread thread_;
};

}  // namespace vel::player
