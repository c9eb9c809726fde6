#pragma once

#include <functional>
#include <set>
#include <utility>

#include "platform/x11_input/x11_key_grabs.h"
#include "platform/x11_input/x11_keyboard_hold.h"

namespace vel::platform {

// A process stopped with its grabs in place freezes the keyboard of the whole desktop at the next press of one
// of its hot keys, until it is continued: the user could not even type "fg". So the connection that holds the
// grabs takes a stop from the terminal (SIGTSTP) itself: it gives the keys back, stops, and takes them again
// once continued. The signal handler only tells that connection's thread, through an eventfd. One connection
// of the process serves the terminal's stop; one that ignored it goes on ignoring it.
class TerminalStop {
public:
    TerminalStop();
    ~TerminalStop();
    TerminalStop(const TerminalStop&) = delete;
    TerminalStop& operator=(const TerminalStop&) = delete;

    // Takes SIGTSTP for this connection, unless another connection of the process has it or it is ignored.
    void take();
    bool taken() const { return taken_; }
    // Readable once a stop has arrived (to poll while taken()).
    int fd() const { return fd_; }
    // Whether a stop arrived that the thread has not served yet; serves it.
    bool arrived();
    // Gives SIGTSTP back as it was. True when a stop arrived that the thread has not served yet: the caller
    // stops (raise(SIGSTOP)) once its grabs are gone.
    bool giveBack();
    // Serves a stop: gives the keys back, answers the presses that took a grab before they went
    // (`answerPending`), ends a hold (a stopped process that held the keyboard would leave the desktop without
    // one), hands back what the macro holds (desktop_hand_back.h), stops, and once continued takes all of it
    // again. Returns the key combinations that another client took meanwhile (KeyGrabs::takeAllAgain).
    static std::set<std::pair<unsigned, unsigned>> stopHere(KeyGrabs& grabs, KeyboardHold& hold,
                                                            const std::function<void()>& answerPending);

private:
    int fd_ = -1;
    bool taken_ = false;
};

}  // namespace vel::platform
