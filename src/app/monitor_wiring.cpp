#include "app/monitor_wiring.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "app/standard_error_line.h"
#include "engine/player.h"
#include "foundation/logger.h"
#include "foundation/text.h"
#include "macro/macro_document.h"
#include "notify/https_posting.h"

namespace vel::player {

namespace {

// The notifier's settings for a document that names a chat; the tray stays off in the player.
notify::NotifierSettings chatSettingsOf(const MacroDocument& document) {
    notify::NotifierSettings settings;
    settings.enabled = true;
    settings.tray = false;
    settings.telegram = !document.botToken.empty();
    settings.botToken = document.botToken;
    settings.chatId = document.chatId;
    settings.discord = !document.discordWebhook.empty();
    settings.webhookUrl = document.discordWebhook;
    return settings;
}

bool namesAChat(const MacroDocument& document) {
    return !document.botToken.empty() || !document.discordWebhook.empty();
}

void startAlertBox(std::string text) {
    try {
        std::thread(showAlertBox, std::move(text)).detach();
    } catch (const std::system_error& error) {
        log(LogLevel::Warn, std::string("the alert box could not be shown: ") + error.what());
    }
}

}  // namespace

MonitorWiring::MonitorWiring(Player& player, const MacroDocument& document, monitor::MonitorSeams seams)
    : player_(player),
      alerts_(
          AlertActions{
              [this] { player_.stop(); },
              [this] { monitors_.halt(); },
              startAlertBox,
              [this](const notify::NotifierSettings& settings) { notifier_.applySettings(settings); },
              [this](const std::string& title, const std::string& text) { notifier_.notify(title, text); },
          },
          namesAChat(document) ? chatSettingsOf(document) : notify::NotifierSettings{}),
      monitors_(std::move(seams)) {
    if (namesAChat(document)) {
        // Loads the HTTPS module and sets curl up while the run has not started: a macro without a chat never
        // pays for either.
        notify::initHttps();
        notifierConfigured_ = true;
        notifier_.applySettings(chatSettingsOf(document));
    }
    player_.notifyCallback = [this](const std::string& text) { onNotify(text); };

    if (document.monitorRows.empty()) return;
    rowCount_ = document.monitorRows.size();
    monitors_.cropLibrary = &document.crops;
    monitors_.setRows(document.monitorRows);
    monitors_.setGapMs(document.gapMs);
    monitors_.setAlertCallback([this](const monitor::Alert& alert) { alerts_.onMonitorAlert(alert); });
    // A row that is off for good is told as a message that could not be sent is: logged, and on standard
    // error for a run watched from a terminal.
    monitors_.setRowOffCallback([](const std::string& reason) {
        log(LogLevel::Warn, reason);
        sayOnStandardError(reason);
    });
}

MonitorWiring::~MonitorWiring() {
    monitors_.stop();
    player_.notifyCallback = nullptr;
}

void MonitorWiring::startForRun() {
    if (!monitorsConfigured()) return;
    monitors_.start();
    log(LogLevel::Info,
        "monitors: watching " + decimalText(static_cast<int64_t>(rowCount_)) + " row(s) alongside playback");
}

void MonitorWiring::stopAndWait() {
    if (!monitorsConfigured()) return;
    monitors_.stop();
    awaitAlertsInFlight(alerts_.alertsInFlight(),
                        [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
}

void MonitorWiring::onNotify(const std::string& text) {
    if (notifierConfigured_) {
        notifier_.notify("Velmaron", text);
        return;
    }
    log(LogLevel::Info, "notify (no chat configured): " + text);
}

}  // namespace vel::player
