#pragma once

namespace vel::platform {

// For a short-lived tool that must not leave half a job behind: SIGINT, SIGTERM and SIGHUP no longer end the
// process but are noted, so the tool can finish or undo the step it is in and then give up in order. Children
// started afterwards get the default actions back when they start their own program (caught signals always
// do), so Ctrl+C still stops a helper program at once. Call once, from the main thread, before any thread is
// started.
void noteInterruptions();

// The signal noted first since noteInterruptions(), or 0. Any thread may ask.
int notedInterruption();

}  // namespace vel::platform
