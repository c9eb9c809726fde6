#pragma once

namespace vel::platform {

// A stop from the terminal (Ctrl+Z) hands the desktop back the way a full-screen terminal program hands back
// the terminal: while the program is stopped, the user must find the keyboard as if it did not run, or the
// "fg" typed to continue it would reach the terminal as Ctrl+Shift+F. Whatever holds part of the desktop for
// the macro (the injector: held keys and buttons, auto-repeat switches, borrowed keycodes, server-action lifts)
// registers here, and the stop from the terminal hands every one of them back around the stop.
class DesktopHolder {
public:
    virtual ~DesktopHolder() = default;
    // Waits for the work under way (a keystroke, a server grab) to end, keeps further work from starting, and
    // puts back everything held; returns with that work still kept waiting.
    virtual void handBack() = 0;
    // After the stop: takes again what was held (the macro's keys and buttons go down again).
    virtual void takeBack() = 0;
    // Lets the work go on.
    virtual void goOn() = 0;
};

// Any thread. Removing waits for a stop in progress to end, so a holder being destroyed is never handed back.
// A holder must not hold its own lock when it adds or removes itself: the stop takes the registry first.
void addDesktopHolder(DesktopHolder* holder);
void removeDesktopHolder(DesktopHolder* holder);

// Every registered holder handed back while it lives: the constructor hands them back, takeBack() takes them
// again, the destructor lets them go on. On the thread that serves the stop; one at a time.
class DesktopHandedBack {
public:
    DesktopHandedBack();
    ~DesktopHandedBack();
    DesktopHandedBack(const DesktopHandedBack&) = delete;
    DesktopHandedBack& operator=(const DesktopHandedBack&) = delete;

    void takeBack();
};

}  // namespace vel::platform
