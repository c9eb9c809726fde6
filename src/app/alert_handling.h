#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "monitor/alert.h"
#include "notify/notifier.h"

namespace vel::player {

// What handling an alert does to the rest of the program. The player binds the Player, the monitors, box
// threads and the notifier; tests bind recorders.
struct AlertActions {
    std::function<void()> stopMacro;     // returns once the run's worker has ended
    std::function<void()> haltMonitors;  // clears the monitors' running flag without joining them
    std::function<void(std::string text)> showBox;
    std::function<void(const notify::NotifierSettings&)> applyChatSettings;
    std::function<void(const std::string& title, const std::string& text)> notifyChats;
};

// The text an alert is shown and sent with: its message, or a default naming what happened, then a blank
// line and the name with its position.
std::string alertText(const monitor::Alert& alert);

// The monitors' alert callback. Runs on a monitor thread with the monitors' alert mutex held, one alert at
// a time; in this order: logs the alert, stops the macro when the row says so, opens its box on a thread of
// its own, then hands it to the chats.
class AlertHandler {
public:
    // `chatSettings` are the notifier's settings as the application last applied them.
    AlertHandler(AlertActions actions, notify::NotifierSettings chatSettings);

    void onMonitorAlert(const monitor::Alert& alert);

    // Alerts being handed to the notifier right now (picture capture and sender start, not the sending).
    const std::atomic<int>& alertsInFlight() const { return alertsInFlight_; }

private:
    AlertActions actions_;
    // Only alerts change them after start-up, and alerts are handled one at a time: no lock needed.
    notify::NotifierSettings chatSettings_;
    std::atomic<int> alertsInFlight_{0};
};

// Waits while alerts are still being handed over, at most 100 times 20 ms. `sleepMs` sleeps the calling
// thread (tests count the sleeps instead).
void awaitAlertsInFlight(const std::atomic<int>& alertsInFlight, const std::function<void(int ms)>& sleepMs);

// Shows one alert's warning box; the body of a detached thread. Shown whatever the switches say.
void showAlertBox(std::string text);

}  // namespace vel::player
