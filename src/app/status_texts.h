#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vel::player {

// The texts and limits of the player window's status line and steppers. Pure functions, any thread.

// A speed as the Speed stepper shows it: two decimals, trailing zeros and point dropped, then "×".
std::string speedText(double speed);

// The run's elapsed whole seconds: "0:00" below 0, "m:ss" under an hour, "h:mm:ss" from an hour on.
std::string elapsedText(std::int64_t seconds);

// Listing line n (1-based) as the status line shows it: blanks and tabs trimmed, and a line over 40 bytes cut
// to 39 bytes (less, so no UTF-8 character is split) and "…". "" for a number outside the listing.
std::string scriptLineText(const std::vector<std::string>& scriptLines, int n);

// The steppers: repeat moves by one within 0..1000000, speed by 0.25 within 0.25..10.
inline constexpr int kMaxRepeat = 1000000;
int steppedRepeat(int repeat, int step);
double steppedSpeed(double speed, int step);
// What the Repeat stepper shows: "Until stopped" for 0, else the number.
std::string repeatText(int repeat);

// The end of a run with a window: whether it counts as failed (the Player failed and the user did not stop
// it: Stop button, closing the window or the stop key) and the status line that says so.
struct RunEnd {
    bool failed = false;
    std::string status;
};
RunEnd decideRunEnd(bool playerFailed, bool stoppedByUser, int runsDone, const std::string& error);

// A text for the one-line status: each run of line breaks (CR, LF) becomes one blank.
std::string oneLine(const std::string& text);

}  // namespace vel::player
