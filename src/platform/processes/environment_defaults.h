#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vel::platform {

// Some libraries read their settings from the environment once, when they are loaded. Sets each variable of
// `defaults` that the environment lacks (the user's own choice wins) for the life of the process.
//
// Call it from main before any thread starts: changing the environment while another thread reads it (a
// command being started, a library looking up a setting) is a data race that can hand a child a damaged
// environment. Children started through spawnProcess never inherit the variables set here, so the programs a
// macro starts see the environment the user gave the player.
void setEnvironmentDefaults(const std::vector<std::pair<std::string, std::string>>& defaults);

// The names setEnvironmentDefaults added, in the order given. Safe on any thread started after that call.
const std::vector<std::string>& environmentDefaultsAdded();

}  // namespace vel::platform
