#pragma once

namespace vel::platform {

// The wall-clock time in the user's time zone, to the millisecond.
struct LocalTime {
    unsigned year = 0;
    unsigned month = 0;  // 1..12
    unsigned day = 0;    // 1..31
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;  // 0..60 (leap second)
    unsigned millisecond = 0;
};

// Now, as local time. All fields stay 0 when the system cannot say. Any thread.
LocalTime localTimeNow();

}  // namespace vel::platform
