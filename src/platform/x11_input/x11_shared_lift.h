#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace vel::platform {

// Lifts of server actions (x11_server_actions.h) are shared by every program on one X server: two players
// holding Ctrl+Alt both need the console switch off F6, and whichever ends first must leave it off for the
// other. The lifts are kept as records on the root window, one per place and holder, read and written under
// a server grab; a place's action goes back when its last holder lets go of it, or is found gone.

// One holder's lift of one place of the keymap, with what the place held before the first holder lifted it.
struct LiftRecord {
    unsigned keycode = 0;
    int group = 0;
    int level = 0;
    KeySym keysym = NoSymbol;       // the place's own symbol
    KeySym replacement = NoSymbol;  // the symbol it carries while lifted
    XkbAction action{};
    uint64_t holder = 0;  // the holder's window
    uint64_t token = 0;   // and the token on it

    bool samePlace(const LiftRecord& other) const {
        return keycode == other.keycode && group == other.group && level == other.level;
    }
};

// A process's stand-in on the server while it holds lifts: an unmapped window of its connection, which the
// server destroys when that connection closes, marked with a random token so that a window that reuses its
// id is not taken for it.
class LiftHolder {
public:
    bool valid() const { return window_ != 0; }
    void create(Display* display);
    void destroy(Display* display);
    uint64_t window() const { return window_; }
    uint64_t token() const { return token_; }

private:
    uint64_t window_ = 0;
    uint64_t token_ = 0;
};

// Holds the server for this connection alone while it lives; other clients' requests wait.
class ServerGrab {
public:
    explicit ServerGrab(Display* display);
    ~ServerGrab();
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

private:
    Display* display_;
};

// The records on the server (under a grab, to change them).
std::vector<LiftRecord> readLiftRecords(Display* display);
void writeLiftRecords(Display* display, const std::vector<LiftRecord>& records);

// Whether the holder's window still exists and carries its token.
bool liftHolderLives(Display* display, uint64_t window, uint64_t token);

// Removes the records of every holder for which `gone` answers true (asked once per holder) and returns them.
std::vector<LiftRecord> dropLiftHolders(std::vector<LiftRecord>& records,
                                        const std::function<bool(uint64_t window, uint64_t token)>& gone);

// Whether any record is for the place of `record`.
bool placeIsHeld(const std::vector<LiftRecord>& records, const LiftRecord& record);

}  // namespace vel::platform
