#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/processes/box_process.h"

namespace vel::platform {

namespace {

// Holds no state: the box module links its own copy of this file.
int endTheBox(Display*) { _exit(kBoxExitNotShown); }

}  // namespace

void endBoxQuietlyWhenTheDisplayGoes() { XSetIOErrorHandler(endTheBox); }

int keepTheBoxOffStandardError() {
    const int former = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere >= 0) {
        dup2(nowhere, STDERR_FILENO);
        close(nowhere);
    }
    return former;
}

}  // namespace vel::platform
