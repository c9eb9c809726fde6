#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vel::platform {

enum class BoxIcon : uint8_t { Information = 0, Warning = 1, Error = 2, Question = 3 };
enum class BoxButtons : uint8_t { Ok = 0, YesNo = 1 };
enum class BoxAnswer : uint8_t { Ok = 0, Yes = 1, No = 2 };

struct BoxRequest {
    std::string caption;
    std::string text;
    BoxIcon icon = BoxIcon::Information;
    BoxButtons buttons = BoxButtons::Ok;
};

// The command-line switch that starts our own program as a box child. main checks it before anything else.
inline constexpr const char* kBoxModeSwitch = "--velmaron-message-box";
// Descriptors of a box child: the request arrives on one, the other reaches end-of-file when the parent ends.
inline constexpr int kBoxRequestFd = 3;
inline constexpr int kBoxLifelineFd = 4;
// Exit codes of a box child.
inline constexpr int kBoxExitYes = 0;
inline constexpr int kBoxExitNo = 1;
inline constexpr int kBoxExitNotShown = 2;  // the box could not be shown (its toolkit failed); counts as No

// In the box child, before its toolkit connects: from here on the child ends with kBoxExitNotShown, without a
// word and without a core, when its display goes away (display_loss.h: a crash after the loss, a broken Xlib
// connection, endForLostDisplay). False when the display cannot be reached now: there is nothing to show on.
bool prepareBoxForTheDisplaysLoss();

// In the box child, once its toolkit has connected: a broken Xlib connection ends the child at once with
// kBoxExitNotShown and no word. The toolkit replaces the handler while it connects with its own, which prints
// Xlib's line beside the player's.
void endBoxQuietlyWhenTheDisplayGoes();

// In the box child, first thing: nothing the child's libraries write reaches the player's standard error, as the
// box speaks through its exit code alone. The toolkit, on a connection that breaks while it connects, has Xlib
// print its own line and exit; a server that took the number of a display gone meanwhile prints why it refuses
// the connection. Returns the former standard error (closed on exec) for the program's own word on why no box
// can be shown at all, or -1.
int keepTheBoxOffStandardError();

// Shows a box on the desktop and returns the answer. The box is a child process (our own program re-run with
// kBoxModeSwitch), so any thread may call this, with or without a window of ours. While the box is open the
// call polls keepGoing (may be null) and closes the box when it is cleared (the answer is then No). Every box
// closes by itself when this process ends.
//
// Without a display, or when no child can be started, nothing is shown (the caller says why where it must) and
// the answer is No (Ok for an Ok box). A box that ends without an answer because the display went away while it
// was open ends this process as that loss (display_loss.h). When the
// environment variable VELMARON_BOX_LOG names a file, the box is appended to it as one line instead of being
// shown, and the answer is taken from VELMARON_BOX_ANSWER ("yes" or "no", default "no"); tests use this.
BoxAnswer showBox(const BoxRequest& request, const std::atomic<bool>* keepGoing);

// The program started for boxes; /proc/self/exe unless set (tests run a small host program of their own).
void setBoxProgram(const std::string& path);

// The request as it crosses to a box child (box_request.cpp, kept apart so that the box module, which only
// reads it, links nothing of the parent's side): the parent writes it to a pipe, the child reads it from
// kBoxRequestFd and closes that.
bool writeBoxRequest(int fd, const BoxRequest& request);
bool readBoxRequest(BoxRequest& request);

// One line of the box log: caption, icon, buttons and text with backslash, line feed and carriage return
// escaped, separated by "|".
std::string boxLogLine(const BoxRequest& request);

}  // namespace vel::platform
