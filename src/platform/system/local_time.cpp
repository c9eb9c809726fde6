/*
 * Reads the real-time clock once and splits that reading into local calendar fields, so seconds
 * and milliseconds belong to the same instant.
 */
#include "platform/system/local_time.h"

#include <ctime>

namespace vel::platform {

LocalTime localTimeNow() {
    LocalTime result;
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return result;
    // localtime_r need not read the time zone itself; load it once per process.
    static const bool zoneLoaded = (tzset(), true);
    (void)zoneLoaded;
    tm local{};
    if (localtime_r(&now.tv_sec, &local) == nullptr) return result;
    // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    result.year = static_cast<unsigned>(local.tm_year + 1900);
    result.month = static_cast<unsigned>(local.tm_mon + 1);
    result.day = static_cast<unsigned>(local.tm_mday);
    result.hour = static_cast<unsigned>(local.tm_hour);
    result.minute = static_cast<unsigned>(local.tm_min);
    result.second = static_cast<unsigned>(local.tm_sec);
    // Truncates, so 999,999,999 ns gives 999, never 1000.
    result.millisecond = static_cast<unsigned>(now.tv_nsec / 1'000'000);
    return result;
}

}  // namespace vel::platform
