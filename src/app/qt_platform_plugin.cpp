/*
 * Checks the platform plugin Qt would load before Qt itself touches it. The file name comes from
 * the first platform listed, and is looked for in the built-in plugin folder, then in the user's
 * folders.
 */
#include "app/qt_platform_plugin.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/files/library_damage.h"

namespace vel::player {
namespace {

// Folders in a list as QT_PLUGIN_PATH writes them.
std::vector<std::string> listedFolders(std::string_view list) {
    std::vector<std::string> folders;
    while (!list.empty()) {
        // The last entry has no colon, so the end is clamped to the list's size; "/a::/b" gives
        // "/a" and "/b", the empty entry being dropped.
        const std::size_t end = std::min(list.find(':'), list.size());
        if (end > 0) folders.emplace_back(list.substr(0, end));
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    return folders;
}

// The platform Qt tries first: QT_QPA_PLATFORM names a list ("xcb;offscreen"), each with its options after a
// colon.
std::string platformName() {
    const char* named = std::getenv("QT_QPA_PLATFORM");
    const std::string_view list = named == nullptr ? std::string_view() : std::string_view(named);
    // "xcb:opt;offscreen" gives "xcb"; an unset or empty variable falls through to the default.
    const std::string_view first = list.substr(0, list.find_first_of(":;"));
    return first.empty() ? std::string("xcb") : std::string(first);
}

}  // namespace

std::string damagedQtPlatformPlugin() {
    std::vector<std::string> folders = {VEL_QT_PLUGIN_FOLDER};
    if (const char* named = std::getenv("QT_PLUGIN_PATH")) {
        for (std::string& folder : listedFolders(named)) folders.push_back(std::move(folder));
    }
    const std::string file = "/platforms/libq" + platformName() + ".so";
    for (const std::string& folder : folders) {
        // With an error code, a folder that cannot be examined is skipped instead of throwing.
        std::error_code failed;
        if (!std::filesystem::is_regular_file(folder + file, failed)) continue;
        // A whole plugin does not end the search: later folders are checked too.
        if (const std::optional<platform::DamagedLibrary> damaged = platform::firstDamagedLibrary(folder + file))
            return "Qt's platform plugin cannot load: " + platform::damagedLibraryText(*damaged);
    }
    return {};
}

}  // namespace vel::player
