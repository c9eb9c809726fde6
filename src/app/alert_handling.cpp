/*
 * Carries out what a monitor alert asks for: it logs the alert, then stops the macro, shows a box
 * and notifies the chats, as the alert's flags choose. The work goes through callbacks, and one
 * left unset is skipped. A counter is raised around the chat part, so that another thread can wait
 * a limited time for it to finish.
 */
#include "app/alert_handling.h"

#include <utility>

#include "app/report.h"
#include "foundation/logger.h"
#include "platform/processes/box_process.h"

namespace vel::player {

namespace {

// Together these limit the wait to 100 sleeps of 20 ms, about two seconds.
constexpr int kInFlightPolls = 100;
constexpr int kInFlightPollMs = 20;

}  // namespace

std::string alertText(const monitor::Alert& alert) {
    std::string text = alert.message;
    // Every kind other than WentAway reads as "appeared."
    if (text.empty()) text = quoted(alert.name) + (alert.kind == monitor::AlertKind::WentAway ? " went away." : " appeared.");
    return text + "\n\n" + alert.name + " " + alert.positionText();
}

AlertHandler::AlertHandler(AlertActions actions, notify::NotifierSettings chatSettings)
    : actions_(std::move(actions)), chatSettings_(std::move(chatSettings)) {}

void AlertHandler::onMonitorAlert(const monitor::Alert& alert) {
    const std::string text = alertText(alert);
    log(LogLevel::Warn, "monitor alert: " + text);

    // The stop comes before the box and the chats, so neither can delay it.
    if (alert.stop) {
        log(LogLevel::Info, "monitor row " + quoted(alert.name) + " stops the macro");
        if (actions_.stopMacro) actions_.stopMacro();
        log(LogLevel::Info, "the macro was stopped by a monitor row");
        // This runs on a monitor thread, which cannot join itself: the end of the run joins both.
        if (actions_.haltMonitors) actions_.haltMonitors();
    }

    if (alert.popup && actions_.showBox) actions_.showBox(text);

    if (alert.telegram || alert.discord) {
        alertsInFlight_.fetch_add(1);
        // The alert's choices stay in force for later alerts and for the macro's own notify steps.
        chatSettings_.telegram = alert.telegram;
        chatSettings_.discord = alert.discord;
        chatSettings_.pictureSource = alert.shot ? notify::kPictureWholeDesktop : notify::kPictureNone;
        // Applied before the message is handed over, so that this alert's choice of chats and
        // picture is already set.
        if (actions_.applyChatSettings) actions_.applyChatSettings(chatSettings_);
        if (actions_.notifyChats) actions_.notifyChats("Velmaron monitor", text);
        alertsInFlight_.fetch_sub(1);
    }
}

// Returns at once when the count is zero, and also when the polls run out, so returning does not
// prove that the alerts have finished.
void awaitAlertsInFlight(const std::atomic<int>& alertsInFlight, const std::function<void(int ms)>& sleepMs) {
    for (int poll = 0; poll < kInFlightPolls && alertsInFlight.load() > 0; ++poll) sleepMs(kInFlightPollMs);
}

void showAlertBox(std::string text) {
    platform::showBox({kProductWord, std::move(text), platform::BoxIcon::Warning, platform::BoxButtons::Ok}, nullptr);
}

}  // namespace vel::player
