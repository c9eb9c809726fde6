/*
 * Fills the empty seams with the process's own services, so that Monitors can call every member
 * without testing it first; a member the caller set stays untouched.
 */
#include "monitor/monitor_seams.h"

#include "foundation/timing.h"

namespace vel::monitor {

MonitorSeams withSystemServices(MonitorSeams seams) {
    if (!seams.capture) seams.capture = vision::captureScreen;
    if (!seams.findImage) seams.findImage = vision::findImageInRegion;
    if (!seams.aiAvailable) seams.aiAvailable = vision::aiVisionAvailable;
    if (!seams.askAi) seams.askAi = vision::askAi;
    if (!seams.nowNs) seams.nowNs = steadyNowNs;
    if (!seams.sleepUntil) seams.sleepUntil = sleepUntil;
    return seams;
}

}  // namespace vel::monitor
