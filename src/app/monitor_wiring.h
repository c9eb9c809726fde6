#pragma once

#include <cstddef>
#include <string>

#include "app/alert_handling.h"
#include "monitor/monitors.h"
#include "notify/notifier.h"

namespace vel {
class Player;
struct MacroDocument;
}  // namespace vel

namespace vel::player {

// The monitors and the notifier of one player call, with the two callbacks through which they reach back:
// the Player's notify callback and the monitors' alert callback. Built after the Player and destroyed
// before it; the document (its crops) must outlive it. Main thread only, except for the callbacks.
class MonitorWiring {
public:
    // Switches the notifier on when the document names a Telegram bot or a Discord webhook, installs the
    // Player's notify callback and hands the document's monitor rows, when it has any, to the monitors.
    MonitorWiring(Player& player, const MacroDocument& document, monitor::MonitorSeams seams = {});
    // Makes sure no monitor thread is left (the end of the run has normally stopped them), removes the
    // notify callback, then destroys the notifier, waiting for its senders, and the monitors.
    ~MonitorWiring();
    MonitorWiring(const MonitorWiring&) = delete;
    MonitorWiring& operator=(const MonitorWiring&) = delete;

    // Right after each Player::start: starts the monitors when the document has rows. Not before it: a row
    // that stops the macro may see its picture at the first pass, and its stop must find the run going.
    void startForRun();
    // At the end of each run: stops the monitors, joins their threads and waits, at most 2 s, for alerts
    // still being handed to the notifier.
    void stopAndWait();

    bool monitorsConfigured() const { return rowCount_ > 0; }
    bool notifierConfigured() const { return notifierConfigured_; }
    int alertsInFlight() const { return alerts_.alertsInFlight().load(); }

private:
    void onNotify(const std::string& text);

    Player& player_;
    std::size_t rowCount_ = 0;  // the document's monitor rows; none leaves the monitors unconfigured
    bool notifierConfigured_ = false;
    // In this order so the notifier goes first, then the monitors, then the handler their callback uses.
    AlertHandler alerts_;
    monitor::Monitors monitors_;
    notify::Notifier notifier_;
};

}  // namespace vel::player
