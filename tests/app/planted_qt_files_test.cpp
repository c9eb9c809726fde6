// Qt plugins and QML modules planted where a sealed player is kept (Downloads, /tmp): beside the program file,
// and behind a qt.conf there that points Qt's plugin folder elsewhere. Each planted plugin notes its own
// loading; neither the player's window nor its message boxes may load any of them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/box_geometry.h"
#include "support/program_run.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "support/xvfb_server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path seal(const std::string& json, const fs::path& dir) {
    const fs::path doc = dir / "doc.json";
    std::ofstream(doc, std::ios::binary) << json;
    const fs::path out = dir / "player";
    const pid_t pid = fork();
    if (pid == 0) {
        execl(VEL_SEAL_TOOL, VEL_SEAL_TOOL, "--player", VEL_PLAYER, "--output", out.c_str(), "--document", doc.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sealing failed";
    return out;
}

// A plugin folder of the system's with planted plugins added.
void plantedBesideTheSystems(const fs::path& folder, const fs::path& systemFolder,
                             const std::vector<fs::path>& planted) {
    fs::create_directories(folder);
    if (fs::is_directory(systemFolder))
        for (const auto& entry : fs::directory_iterator(systemFolder))
            fs::create_symlink(entry.path(), folder / entry.path().filename());
    for (const fs::path& plugin : planted) fs::copy_file(plugin, folder / plugin.filename());
}

// The planted plugins that were loaded, by path.
std::vector<std::string> loadedPlants(const fs::path& dir) {
    std::vector<std::string> loaded;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().extension() == ".loaded") loaded.push_back(entry.path().string());
    return loaded;
}

// Plants the test's plugins beside the program: in the plugin folders Qt would search there, and as a QML
// module the window imports, which the engine would take from there before the system's.
void plantBesideTheProgram(const fs::path& kept) {
    const fs::path image = VEL_PLANTED_IMAGE_PLUGIN;
    plantedBesideTheSystems(kept / "imageformats", {}, {image});
    plantedBesideTheSystems(kept / "platformthemes", {}, {VEL_PLANTED_THEME_PLUGIN});
    fs::create_directories(kept / "QtQuick" / "Layouts");
    std::ofstream(kept / "QtQuick" / "Layouts" / "qmldir")
        << "module QtQuick.Layouts\nplugin " << image.stem().string().substr(3) << "\n";
    fs::copy_file(image, kept / "QtQuick" / "Layouts" / image.filename());
}

// Plants a qt.conf beside the program that moves Qt's plugin folder to one with all of the system's plugins
// and the test's.
void plantBehindAQtConf(const fs::path& kept) {
    const fs::path systemPlugins = VEL_QT_PLUGINS;
    const fs::path elsewhere = kept.parent_path() / "elsewhere";
    fs::create_directories(elsewhere);
    for (const auto& entry : fs::directory_iterator(systemPlugins))
        if (entry.path().filename() != "imageformats")
            fs::create_directory_symlink(entry.path(), elsewhere / entry.path().filename());
    plantedBesideTheSystems(elsewhere / "imageformats", systemPlugins / "imageformats", {VEL_PLANTED_IMAGE_PLUGIN});
    plantedBesideTheSystems(elsewhere / "platformthemes", {}, {VEL_PLANTED_THEME_PLUGIN});
    std::ofstream(kept / "qt.conf") << "[Paths]\nPlugins=" << elsewhere.string() << "\n";
}

TEST(PlantedQtFiles, NeitherTheWindowNorABoxLoadsPluginsOrQmlModulesFromBesideTheProgram) {
    vel::test::TempHome home;
    const struct {
        const char* where;
        void (*plant)(const fs::path& kept);
    } arrangements[] = {{"beside the program", plantBesideTheProgram}, {"behind a qt.conf there", plantBehindAQtConf}};
    for (const auto& arrangement : arrangements) {
        SCOPED_TRACE(arrangement.where);
        vel::test::XvfbServer server(1280, 800);
        ASSERT_TRUE(server.ok()) << server.error();
        const fs::path dir = vel::test::makeTempDir("vel-planted");
        const fs::path kept = dir / "Downloads";
        fs::create_directories(kept);
        // The window shows, the run starts and asks for confirmation in a box: both processes start Qt.
        const fs::path player = seal(R"({"format": 14, "title": "Demo", "recording": {"version": 4, "events": [)"
                                     R"({"t": "confirmbox", "text": "Go on?"}]}})",
                                     kept);
        arrangement.plant(kept);

        const fs::path windowLog = dir / "window.log";
        const fs::path boxButtons = dir / "box-buttons";
        const fs::path standardError = dir / "stderr.txt";
        // A GNOME desktop, where Qt asks for a platform theme that Debian's Qt does not install.
        const pid_t pid = vel::test::startProgram({player.string(), "--controls", "--run"},
                                                  {{"DISPLAY", server.display()},
                                                   {"XDG_CURRENT_DESKTOP", "GNOME"},
                                                   {"VELMARON_WINDOW_LOG", windowLog.string()},
                                                   {"VELMARON_BOX_GEOMETRY", boxButtons.string()}},
                                                  standardError.string());
        ASSERT_GT(pid, 0);
        const bool windowShown = vel::test::waitUntil(
            [&] { return vel::test::readFile(windowLog).find("frame") != std::string::npos; }, 30s);
        const bool boxShown = vel::test::waitForBoxButton(boxButtons, "yes", 30s).has_value();
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);

        EXPECT_TRUE(windowShown) << vel::test::readFile(standardError);
        EXPECT_TRUE(boxShown) << vel::test::readFile(standardError);
        EXPECT_EQ(loadedPlants(dir), std::vector<std::string>{});
    }
}

// What the user names is searched, the program's own folder too: a plugin folder in QT_PLUGIN_PATH and a QML
// module folder in QML2_IMPORT_PATH alike.
TEST(PlantedQtFiles, TheProgramsFolderIsSearchedWhenTheUserNamesIt) {
    vel::test::TempHome home;
    vel::test::XvfbServer server(1280, 800);
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string image = fs::path(VEL_PLANTED_IMAGE_PLUGIN).filename().string();
    const std::string theme = fs::path(VEL_PLANTED_THEME_PLUGIN).filename().string();
    // Qt reads both names for the QML module folders.
    for (const char* importVariable : {"QML2_IMPORT_PATH", "QML_IMPORT_PATH"}) {
        SCOPED_TRACE(importVariable);
        const fs::path dir = vel::test::makeTempDir("vel-named");
        const fs::path kept = dir / "Downloads";
        fs::create_directories(kept);
        const fs::path player = seal(R"({"format": 14, "title": "Demo", "recording": {"version": 4, "events": [)"
                                     R"({"t": "confirmbox", "text": "Go on?"}]}})",
                                     kept);
        plantBesideTheProgram(kept);
        // The theme is loaded with the application object, the module when the window's scene imports it.
        const std::vector<std::string> expected{(kept / "QtQuick" / "Layouts" / image).string() + ".loaded",
                                                (kept / "platformthemes" / theme).string() + ".loaded"};
        auto allLoaded = [&] {
            const std::vector<std::string> plants = loadedPlants(dir);
            return std::all_of(expected.begin(), expected.end(), [&](const std::string& plant) {
                return std::find(plants.begin(), plants.end(), plant) != plants.end();
            });
        };

        const fs::path standardError = dir / "stderr.txt";
        const pid_t pid = vel::test::startProgram({player.string(), "--controls", "--run"},
                                                  {{"DISPLAY", server.display()},
                                                   {"XDG_CURRENT_DESKTOP", "GNOME"},
                                                   {"QT_PLUGIN_PATH", kept.string()},
                                                   {importVariable, kept.string()}},
                                                  standardError.string());
        ASSERT_GT(pid, 0);
        const bool loaded = vel::test::waitUntil(allLoaded, 30s);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        EXPECT_TRUE(loaded) << testing::PrintToString(loadedPlants(dir)) << "\n"
                            << vel::test::readFile(standardError);
    }
}

}  // namespace
