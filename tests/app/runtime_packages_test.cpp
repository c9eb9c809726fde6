// The README's apt line for machines that run a sealed player, and its list of what each module needs, checked
// against what the player and its modules really load: the libraries they are linked against with everything
// those load in turn, and the QML modules the window imports. A package missing from the line would leave a
// user's copied player without its window, searches or OCR; a wrong list sends a user who lacks one package
// looking in the wrong place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/program_resources.h"
#include "support/program_run.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace vel {
namespace {

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> result;
    std::stringstream stream(line);
    std::string word;
    while (stream >> word) result.push_back(word);
    return result;
}

// The package that installed each of these files, for those that one did. One query for them all: each query
// reads the whole of dpkg's file lists, which on a busy machine takes seconds. The dynamic loader reports /lib
// paths that dpkg may know under /usr/lib (and the other way round) on a merged /usr, so both are asked for.
std::map<std::string, std::string> owningPackages(const std::set<std::string>& paths) {
    std::vector<std::string> query = {"dpkg-query", "-S"};
    for (const std::string& path : paths) {
        query.push_back(path);
        query.push_back(path.rfind("/usr/", 0) == 0 ? path.substr(4) : "/usr" + path);
    }
    // Not found paths make the answer non-zero; the lines of those that were found still come.
    const test::ProgramOutcome owners = test::runProgramForOutput(query);
    std::map<std::string, std::string> packages;
    for (const std::string& line : test::splitText(owners.out, '\n')) {
        const auto colon = line.find(": /");
        if (colon == std::string::npos || line.starts_with("diversion ")) continue;
        std::string path = line.substr(colon + 2);
        if (!paths.count(path)) path = path.rfind("/usr/", 0) == 0 ? path.substr(4) : "/usr" + path;
        const std::string package = line.substr(0, line.find_first_of(":,"));
        if (paths.count(path) && !package.empty()) packages.emplace(path, package);
    }
    return packages;
}

// The libraries a file names in its dynamic section, with where the loader finds each on this machine.
std::vector<std::pair<std::string, std::string>> linkedLibraries(const std::string& file) {
    std::vector<std::pair<std::string, std::string>> found;
    const test::ProgramOutcome headers = test::runProgramForOutput({VEL_OBJDUMP, "-p", file});
    const test::ProgramOutcome resolved = test::runProgramForOutput({"ldd", file});
    EXPECT_EQ(headers.exitCode, 0) << file;
    EXPECT_EQ(resolved.exitCode, 0) << file;
    for (const std::string& line : test::splitText(headers.out, '\n')) {
        const std::vector<std::string> parts = words(line);
        if (parts.size() != 2 || parts[0] != "NEEDED") continue;
        std::string where;
        for (const std::string& mapping : test::splitText(resolved.out, '\n')) {
            const std::vector<std::string> fields = words(mapping);
            if (fields.size() >= 3 && fields[0] == parts[1] && fields[1] == "=>") where = fields[2];
        }
        found.emplace_back(parts[1], where);
    }
    return found;
}

std::set<std::string> readmeRuntimeLine() {
    std::ifstream readme(VEL_README);
    std::string line;
    const std::string lead = "sudo apt-get install --no-install-recommends ";
    while (std::getline(readme, line)) {
        const auto at = line.find(lead);
        if (at != std::string::npos) {
            const std::vector<std::string> packages = words(line.substr(at + lead.size()));
            return {packages.begin(), packages.end()};
        }
    }
    return {};
}

// The text of a file, or "" when it cannot be read.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The libraries a file and everything it names load, as ldd finds them: the sonames only.
std::set<std::string> loadedLibraries(const std::string& file) {
    std::set<std::string> names;
    const test::ProgramOutcome resolved = test::runProgramForOutput({"ldd", file});
    for (const std::string& line : test::splitText(resolved.out, '\n')) {
        const std::vector<std::string> fields = words(line);
        if (!fields.empty()) names.insert(fields[0]);
    }
    return names;
}

// Whether the QML module in folder must be installed for the window. Qt skips a plugin its qmldir marks
// optional once the module's types are registered, and they are as soon as the library that holds them is
// loaded: when the window module already loads every Qt library the plugin needs, the folder's own package
// is never opened. QtQuick, QtQml and QtQml.Models are such; WorkerScript and Layouts keep their types in
// libraries of their own, and Window's plugin is not optional.
bool windowNeedsQmlModule(const std::string& folder, const std::set<std::string>& windowLoads) {
    std::string plugin;
    bool optional = false;
    for (const std::string& line : test::splitText(fileText(folder + "/qmldir"), '\n')) {
        const std::vector<std::string> parts = words(line);
        if (parts.size() == 3 && parts[0] == "optional" && parts[1] == "plugin") {
            optional = true;
            plugin = parts[2];
        }
        if (parts.size() == 2 && parts[0] == "plugin") plugin = parts[1];
    }
    if (plugin.empty()) return true;  // types in QML files of the folder itself
    if (!optional) return true;
    for (const auto& [library, path] : linkedLibraries(folder + "/lib" + plugin + ".so")) {
        if (library.rfind("libQt6", 0) == 0 && windowLoads.count(library) == 0) return true;
    }
    return false;
}

// The folders of the QML modules the window's markup imports, followed through Qt's own modules.
std::set<std::string> windowQmlFolders() {
    const test::ProgramOutcome scan =
        test::runProgramForOutput({VEL_QML_SCANNER, "-rootPath", VEL_UI_SOURCES, "-importPath", VEL_QML_IMPORTS});
    EXPECT_EQ(scan.exitCode, 0);
    std::set<std::string> qmlFolders;
    size_t at = 0;
    while ((at = scan.out.find("\"path\": \"", at)) != std::string::npos) {
        at += 9;
        qmlFolders.insert(scan.out.substr(at, scan.out.find('"', at) - at));
    }
    EXPECT_GE(qmlFolders.size(), 6u) << scan.out;  // QtQuick, its Window and Layouts, QtQml, its Models and WorkerScript
    return qmlFolders;
}

TEST(RuntimePackages, TheReadmesAptLineNamesEveryPackageThePlayerAndItsModulesLoad) {
    const std::set<std::string> listed = readmeRuntimeLine();
    ASSERT_FALSE(listed.empty()) << "no line with 'sudo apt-get install --no-install-recommends' in the README";

    // Every file that must come from a package: the libraries the player and its modules link, and the qmldir
    // of each QML module the window imports, followed through Qt's own modules (those are loaded by name).
    std::set<std::string> libraryPaths;
    bool https = false;
    std::vector<std::string> files = test::splitText(VEL_MODULE_FILES, ':');
    files.insert(files.begin(), VEL_PLAYER);
    std::string windowModule;
    for (const std::string& file : files) {
        if (file.find("velmaron-window-module") != std::string::npos) windowModule = file;
        for (const auto& [library, path] : linkedLibraries(file)) {
            // The player carries ONNX Runtime in its own file; the dynamic loader comes with the C library.
            if (library.rfind("libonnxruntime.so", 0) == 0 || library.rfind("ld-linux", 0) == 0) continue;
            ASSERT_FALSE(path.empty()) << file << " needs " << library << ", which is not installed here";
            libraryPaths.insert(path);
            if (library.rfind("libcurl.so", 0) == 0) https = true;
        }
    }
    ASSERT_FALSE(windowModule.empty()) << VEL_MODULE_FILES;
    const std::set<std::string> windowLoads = loadedLibraries(windowModule);

    const std::set<std::string> qmlFolders = windowQmlFolders();

    std::set<std::string> paths = libraryPaths;
    for (const std::string& folder : qmlFolders) paths.insert(folder + "/qmldir");
    const std::map<std::string, std::string> owners = owningPackages(paths);
    const auto ownerOf = [&](const std::string& path) {
        const auto owner = owners.find(path);
        EXPECT_NE(owner, owners.end()) << "no Debian package holds " << path;
        return owner == owners.end() ? std::string() : owner->second;
    };

    std::set<std::string> needed;
    for (const std::string& path : libraryPaths) needed.insert(ownerOf(path));
    // libcurl checks every peer against the system's certificate store, which it only recommends: without the
    // store each HTTPS message fails its TLS check.
    if (https) needed.insert("ca-certificates");
    std::set<std::string> qmlPackages;
    for (const std::string& folder : qmlFolders) {
        const std::string package = ownerOf(folder + "/qmldir");
        qmlPackages.insert(package);
        if (windowNeedsQmlModule(folder, windowLoads)) needed.insert(package);
    }
    needed.erase("");
    for (const std::string& package : needed) EXPECT_TRUE(listed.count(package)) << package << " is missing from the README's line";
    // A QML package the window never opens is no reason for a user to install it.
    for (const std::string& package : qmlPackages) {
        if (needed.count(package) == 0) {
            EXPECT_FALSE(listed.count(package)) << package << " is not needed at run time";
        }
    }
}

// Everything the loader maps for a file: the paths of the libraries found, and the names it cannot find.
struct LoadClosure {
    std::set<std::string> paths;
    std::set<std::string> notFound;
};

LoadClosure loadClosure(const std::string& file) {
    LoadClosure closure;
    const test::ProgramOutcome resolved = test::runProgramForOutput({"ldd", file});
    EXPECT_EQ(resolved.exitCode, 0) << file;
    for (const std::string& line : test::splitText(resolved.out, '\n')) {
        const std::vector<std::string> fields = words(line);
        if (fields.size() >= 3 && fields[1] == "=>") {
            if (fields[2].starts_with("/")) closure.paths.insert(fields[2]);
            if (fields[2] == "not") closure.notFound.insert(fields[0]);
        } else if (!fields.empty() && fields[0].starts_with("/")) {
            closure.paths.insert(fields[0]);  // the dynamic loader itself
        }
    }
    return closure;
}

// The README's section on what a machine needs, from its heading to the next heading.
std::vector<std::string> readmeRuntimeSection() {
    std::ifstream readme(VEL_README);
    std::vector<std::string> lines;
    bool inside = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("### ")) inside = line == "### What a machine needs to run a sealed player";
        if (inside) lines.push_back(line);
    }
    return lines;
}

std::set<std::string> backticked(const std::string& text) {
    std::set<std::string> names;
    for (size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open)) {
        const size_t close = text.find('`', open + 1);
        if (close == std::string::npos) break;
        names.insert(text.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return names;
}

// The section's bullets "- <what> (needs `package`, ...): <what happens without them>", as what -> packages;
// a bullet goes on over lines indented by two blanks.
std::map<std::string, std::set<std::string>> readmeModuleBullets(const std::vector<std::string>& section) {
    std::vector<std::string> bullets;
    for (const std::string& line : section) {
        if (line.starts_with("- ")) {
            bullets.push_back(line.substr(2));
        } else if (line.starts_with("  ") && !bullets.empty()) {
            bullets.back() += " " + line.substr(2);
        } else if (!bullets.empty() && !bullets.back().empty()) {
            bullets.push_back("");  // the list ended
        }
    }
    std::map<std::string, std::set<std::string>> needs;
    for (const std::string& bullet : bullets) {
        const size_t open = bullet.find(" (needs ");
        const size_t close = bullet.find("):");
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        needs[bullet.substr(0, open)] = backticked(bullet.substr(open, close - open));
    }
    return needs;
}

// Each carried module, by its section's name, and the README bullet that says what it needs.
const std::map<std::string, std::string> kModuleBullets = {
    {"BOXMODULE", "message boxes"},
    {"WINDOWMODULE", "the player window"},
    {"VISIONMODULE", "searches for images and colours"},
    {"OCRMODULE", "reading text"},
    {"PICTUREMODULE", "GIF, TIFF and WebP crops"},
    {"HTTPSMODULE", "Telegram and Discord messages"},
};

std::string listed(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "nothing" : text;
}

// For every package on the README's line, the README must say which modules its absence stops, and that must
// be what the modules load: each module is taken out of the player's own file as users get it, and its whole
// load closure (not only the libraries it names) is mapped to the packages that hold it. Leptonica, which the
// OCR module loads, reads GIF, TIFF and WebP; Tesseract is linked with libcurl; the window loads Qt Core but
// not Qt Widgets: such ties are found here, not remembered.
TEST(RuntimePackages, TheReadmeSaysWhatEachPackageStopsAsTheModulesLoadIt) {
    const std::set<std::string> aptLine = readmeRuntimeLine();
    ASSERT_FALSE(aptLine.empty());
    const std::vector<std::string> section = readmeRuntimeSection();
    const std::map<std::string, std::set<std::string>> bullets = readmeModuleBullets(section);

    const std::filesystem::path dir = test::makeTempDir("vel-runtime-packages");
    std::map<std::string, std::set<std::string>> modulePaths;  // section name -> libraries it loads
    std::set<std::string> curlUsers;
    const test::ProgramOutcome headers = test::runProgramForOutput({VEL_OBJDUMP, "-h", "-w", VEL_PLAYER});
    ASSERT_EQ(headers.exitCode, 0);
    for (const std::string& line : test::splitText(headers.out, '\n')) {
        const std::vector<std::string> fields = words(line);
        if (fields.size() < 2 || !fields[1].starts_with(".velrsrc.") || !fields[1].ends_with("MODULE.1")) continue;
        const std::string name = fields[1].substr(9, fields[1].size() - 9 - 2);
        std::vector<std::uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(platform::readResourceFromFile(VEL_PLAYER, name, 1, bytes, error)) << name << ": " << error;
        const std::string file = (dir / (name + ".so")).string();
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        const LoadClosure closure = loadClosure(file);
        for (const std::string& missing : closure.notFound) {
            // The player carries ONNX Runtime in its own file and hands it to the OCR module itself.
            EXPECT_TRUE(missing.starts_with("libonnxruntime.so")) << name << " needs " << missing << ", not installed here";
        }
        modulePaths[name] = closure.paths;
        for (const auto& [library, path] : linkedLibraries(file)) {
            if (library.starts_with("libcurl.so")) curlUsers.insert(name);
        }
    }
    std::filesystem::remove_all(dir);
    ASSERT_EQ(modulePaths.size(), kModuleBullets.size()) << "a module without a bullet, or a bullet without a module";

    // The window also loads the QML modules it imports, each from its folder, with their plugins' libraries.
    const std::set<std::string> windowLoads = loadedLibraries(VEL_WINDOW_MODULE);
    std::set<std::string> qmlFiles;
    for (const std::string& folder : windowQmlFolders()) {
        if (!windowNeedsQmlModule(folder, windowLoads)) continue;
        qmlFiles.insert(folder + "/qmldir");
        modulePaths["WINDOWMODULE"].insert(folder + "/qmldir");
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() != ".so") continue;
            const LoadClosure plugin = loadClosure(entry.path().string());
            modulePaths["WINDOWMODULE"].insert(plugin.paths.begin(), plugin.paths.end());
        }
    }
    const LoadClosure player = loadClosure(VEL_PLAYER);

    std::set<std::string> allPaths = player.paths;
    allPaths.insert(qmlFiles.begin(), qmlFiles.end());
    for (const auto& [name, paths] : modulePaths) allPaths.insert(paths.begin(), paths.end());
    const std::map<std::string, std::string> owners = owningPackages(allPaths);
    const auto packagesOf = [&](const std::set<std::string>& paths) {
        std::set<std::string> packages;
        for (const std::string& path : paths) {
            const auto owner = owners.find(path);
            if (owner != owners.end() && aptLine.count(owner->second)) packages.insert(owner->second);
        }
        return packages;
    };

    // The player's own packages stop everything, so the README names them once, as a run of the line.
    const std::set<std::string> playerOwn = packagesOf(player.paths);
    std::string lastOwn;
    for (const std::string& line : section) {
        const size_t at = line.find("the libraries up to `");
        if (at != std::string::npos) lastOwn = line.substr(at + 21, line.find('`', at + 21) - at - 21);
    }
    ASSERT_FALSE(lastOwn.empty()) << "no 'the libraries up to `...`' in the README's section";
    std::set<std::string> ownInReadme;
    {
        std::ifstream readme(VEL_README);
        const std::string lead = "sudo apt-get install --no-install-recommends ";
        for (std::string line; std::getline(readme, line);) {
            const size_t at = line.find(lead);
            if (at == std::string::npos) continue;
            for (const std::string& package : words(line.substr(at + lead.size()))) {
                ownInReadme.insert(package);
                if (package == lastOwn) break;
            }
            break;
        }
    }
    EXPECT_EQ(ownInReadme, playerOwn) << "the README's run of the player's own packages is not what the player loads";

    for (const auto& [name, bulletLead] : kModuleBullets) {
        ASSERT_TRUE(modulePaths.count(name)) << "the player carries no " << name;
        std::set<std::string> needs = packagesOf(modulePaths[name]);
        // libcurl checks every server against the system's certificate store, which it only recommends.
        if (curlUsers.count(name)) needs.insert("ca-certificates");
        for (const std::string& own : playerOwn) needs.erase(own);
        const auto bullet = bullets.find(bulletLead);
        ASSERT_NE(bullet, bullets.end()) << "no README bullet '- " << bulletLead << " (needs ...):' for " << name;
        std::set<std::string> unsaid, untrue;
        for (const std::string& package : needs)
            if (!bullet->second.count(package)) unsaid.insert(package);
        for (const std::string& package : bullet->second)
            if (!needs.count(package)) untrue.insert(package);
        EXPECT_TRUE(unsaid.empty()) << "without " << listed(unsaid) << ", '" << bulletLead
                                    << "' stops working, but the README's bullet does not say so";
        EXPECT_TRUE(untrue.empty()) << "the README says '" << bulletLead << "' needs " << listed(untrue)
                                    << ", which that module does not load";
    }
}

}  // namespace
}  // namespace vel
