#pragma once

#include <string>

namespace vel::platform {

// The end of a program whose X server went away (killed, or the session logged out). Nothing can be done on
// a broken connection, and the other threads still run, some inside X calls of their own: ending the ordinary
// way (exit(), as Xlib and Qt do) would run static destructors under them. So the first thread that notices
// runs the farewell and ends the process at once; threads that notice after it wait for that end.

// What the end does: `farewell` (may be null) runs once on the noticing thread, which may be inside a signal
// handler (a crash after the display went away): it must make async-signal-safe calls only (no allocation, no
// stdio, no locks), must not touch X and should be quick, as a deadline of half a second ends the process
// without it. Then the process ends with
// `exitCode`, running no destructors and no atexit handlers. Any thread, any time; the last call counts.
void setDisplayLossEnd(void (*farewell)(), int exitCode);

// A connection of the program cut on purpose, by its own guardian (the hot-key connection of a player that
// left a press unanswered, x11_unanswered_hotkeys.h), is no lost display: when `cut` answers true, the end
// runs this farewell and ends with this exit code instead. Any thread, any time; the last call counts.
void setCutConnectionEnd(bool (*cut)(), void (*farewell)(), int exitCode);

// Ends the process as set above. Called wherever a connection to the X server is found broken (the
// program's own Xlib connections do so by themselves from prepareXlib on). Any thread.
[[noreturn]] void endForLostDisplay();

// Whether a new connection to the display can be made now: tells a display that went away from one
// connection of many that was killed (as xkill does to a window's client).
bool displayReachable();

// A connection of its own to the display, opened when made and never used for a request, that tells later
// whether the display went away meanwhile: the server's end of it closes when the server goes. (Asking
// displayReachable again would not do: another server may have taken the display's number since.)
class DisplayWatch {
public:
    DisplayWatch();
    ~DisplayWatch();
    DisplayWatch(const DisplayWatch&) = delete;
    DisplayWatch& operator=(const DisplayWatch&) = delete;

    // Whether the display could be reached when the watch was made.
    bool opened() const { return display_ != nullptr; }
    // Whether the server has closed the connection since; false for a watch never opened. Safe in a signal
    // handler.
    bool gone() const;
    // Whether another connection of this process to the same server has been closed by it: a server that goes
    // down closes its connections one after another, and a toolkit's may break a moment before the watch's.
    // (A connection the server cut on its own, as xkill does, counts too.) Safe in a signal handler.
    bool anotherConnectionClosed() const;

private:
    void* display_ = nullptr;
    int fd_ = -1;
    // The server's address as the watch's connection reaches it, to know the process's other connections to it.
    unsigned char server_[128] = {};
    unsigned serverLength_ = 0;
};

// The display the program connects to, as Xlib names it (the DISPLAY variable); empty when none is set.
std::string displayName();

// From this call on, a crash (SIGSEGV, SIGBUS, SIGABRT) of any thread that comes after the display went away
// ends the process as that loss, above, instead of with a core: a toolkit whose connection dies while it starts
// may fall over (a reply it takes for granted comes back empty, or it aborts) before any connection of the
// program's own notices. A crash waits a moment for the watch to see a loss under way, and a connection of the
// process already closed by the server counts as the loss. A crash while the display is still there stays a
// crash. The display is the one named when this is called; call it from one thread before the toolkit
// connects. Later calls do nothing. Returns whether the display could be reached and so is watched (later
// calls: whether the first one could).
bool endCrashesOfALostDisplayAsItsLoss();

// Whether the display watched by the guard above has gone away; false while nothing is watched. Safe in a
// signal handler.
bool watchedDisplayGone();

// Puts the program's Xlib error handlers back after a toolkit installed its own: Qt's xcb plugin sets
// process-wide handlers that swallow the errors the traps wait for and exit() on a broken connection.
void reclaimXlibHandlers();

}  // namespace vel::platform
