// The box child's watch on its display, made by the program before the box module is loaded: the program
// holds the one copy of the display-loss state, which the box module reaches through it (app/box_mode.h).
#include <signal.h>

#include "platform/processes/box_process.h"
#include "platform/x11_display/display_loss.h"

namespace vel::platform {

bool prepareBoxForTheDisplaysLoss() {
    // No word from the box child: the player says what happened. A box has nothing to hand over on its way out.
    setDisplayLossEnd(nullptr, kBoxExitNotShown);
    // XCB writes to the server without MSG_NOSIGNAL: a write to a server that just went would end the child by
    // SIGPIPE before its toolkit finds the connection broken. Ignored, it is the EPIPE the connection reports;
    // a box child starts no programs to pass that on to.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    // Xlib's own handler prints its line and exits, should a connection break before the toolkit sets its own:
    // the watch's own, below, may already meet a server that is going.
    endBoxQuietlyWhenTheDisplayGoes();
    // A display already gone leaves nothing to show; one that goes while the toolkit connects may bring it
    // down on a reply it takes for granted, which must end as the loss and leave no core.
    return endCrashesOfALostDisplayAsItsLoss();
}

}  // namespace vel::platform
