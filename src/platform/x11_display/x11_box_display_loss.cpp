#include <X11/Xlib.h>
#include <unistd.h>

#include "platform/processes/box_process.h"

namespace vel::platform {

namespace {

// Holds no state: the box module links its own copy of this file.
int endTheBox(Display*) { _exit(kBoxExitNotShown); }

}  // namespace

void endBoxQuietlyWhenTheDisplayGoes() { XSetIOErrorHandler(endTheBox); }

}  // namespace vel::platform
