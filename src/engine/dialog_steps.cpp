// Message and confirmation boxes, notifications and log lines of a macro.
#include "engine/dialog_steps.h"

#include <string>

#include "engine/player.h"
#include "engine/run_state.h"
#include "foundation/logger.h"
#include "platform/processes/box_process.h"

namespace vel {

namespace {

constexpr const char* kBoxCaption = "Velmaron";

// The box is a child process that watches the run's running flag: a stop closes it (a confirmation then
// answers No). That is why the Player's dismissWorkerDialogs seam has nothing to do for these boxes.
platform::BoxAnswer showRunBox(Player& player, const std::string& text, platform::BoxIcon icon,
                               platform::BoxButtons buttons) {
    return platform::showBox({kBoxCaption, text, icon, buttons}, &player.running);
}

bool messageBoxStep(Player& player, RunState&, const RecordedEvent& step) {
    if (!player.running.load()) return true;
    showRunBox(player, player.expandVariables(step.text), platform::BoxIcon::Information, platform::BoxButtons::Ok);
    return true;
}

bool confirmBoxStep(Player& player, RunState& run, const RecordedEvent& step) {
    if (!player.running.load()) return true;
    platform::BoxAnswer answer = showRunBox(player, player.expandVariables(step.text), platform::BoxIcon::Question,
                                            platform::BoxButtons::YesNo);
    // A stop answers No; the run is over then, so the No jump (and its missing-label error) is not taken.
    if (!player.running.load()) return false;
    if (answer == platform::BoxAnswer::No && !step.target.empty()) return player.jumpToLabel(run, step.target);
    return true;
}

bool notifyStep(Player& player, RunState&, const RecordedEvent& step) {
    const std::string text = player.expandVariables(step.text);
    log(LogLevel::Info, "Notify: " + text);
    if (player.notifyCallback) player.notifyCallback(text);
    return true;
}

bool logMessageStep(Player& player, RunState&, const RecordedEvent& step) {
    log(LogLevel::Info, player.expandVariables(step.text));
    return true;
}

}  // namespace

void addDialogExecutors(ExecutorTable& table) {
    table.set(EventType::MessageBox, messageBoxStep);
    table.set(EventType::ConfirmBox, confirmBoxStep);
    table.set(EventType::Notify, notifyStep);
    table.set(EventType::LogMessage, logMessageStep);
}

}  // namespace vel
