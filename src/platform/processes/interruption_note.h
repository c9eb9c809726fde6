#pragma once

namespace vel::platform {

// For a short-lived tool that must not leave half a job behind: SIGINT, SIGTERM and SIGHUP no longer end the
// process but are noted, so the tool can finish or undo the step it is in and then give up in order. Children
// started afterwards get the default actions back when they start their own program (caught signals always
// do), so Ctrl+C still stops a helper program at once. Call once, from the main thread, before any thread is
// started.
void noteInterruptions();

// Under a file-size limit (ulimit -f) a write past it raises SIGXFSZ, which ends the process with a core and
// no word. Ignored, the write fails with EFBIG instead and the tool can say so and clean up like after any
// failed write; helpers it starts afterwards keep it ignored and fail the same way. Call once, from the main
// thread, before any thread is started.
void failWritesPastTheFileSizeLimit();

// The signal noted first since noteInterruptions(), or 0. Any thread may ask.
int notedInterruption();

}  // namespace vel::platform
