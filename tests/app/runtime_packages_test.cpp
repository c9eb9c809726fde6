// The README's apt line for machines that run a sealed player, checked against what the player and its
// modules really load: the libraries they are linked against, and the QML modules the window imports. A
// package missing from the line would leave a user's copied player without its window, searches or OCR.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"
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

// The package that installed a file, or "" when none did. The dynamic loader reports /lib paths that dpkg may
// know under /usr/lib (and the other way round) on a merged /usr.
std::string owningPackage(const std::string& path) {
    for (const std::string& candidate : {path, path.rfind("/usr/", 0) == 0 ? path.substr(4) : "/usr" + path}) {
        const test::ProgramOutcome owner = test::runProgramForOutput({"dpkg-query", "-S", candidate});
        if (owner.exitCode != 0) continue;
        const std::string first = owner.out.substr(0, owner.out.find('\n'));
        const std::string package = first.substr(0, first.find_first_of(":,"));
        if (!package.empty()) return package;
    }
    return "";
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

TEST(RuntimePackages, TheReadmesAptLineNamesEveryPackageThePlayerAndItsModulesLoad) {
    const std::set<std::string> listed = readmeRuntimeLine();
    ASSERT_FALSE(listed.empty()) << "no line with 'sudo apt-get install --no-install-recommends' in the README";

    std::set<std::string> needed;
    std::vector<std::string> files = test::splitText(VEL_MODULE_FILES, ':');
    files.insert(files.begin(), VEL_PLAYER);
    std::string windowModule;
    for (const std::string& file : files) {
        if (file.find("velmaron-window-module") != std::string::npos) windowModule = file;
        for (const auto& [library, path] : linkedLibraries(file)) {
            // The player carries ONNX Runtime in its own file; the dynamic loader comes with the C library.
            if (library.rfind("libonnxruntime.so", 0) == 0 || library.rfind("ld-linux", 0) == 0) continue;
            ASSERT_FALSE(path.empty()) << file << " needs " << library << ", which is not installed here";
            const std::string package = owningPackage(path);
            ASSERT_FALSE(package.empty()) << "no Debian package holds " << path;
            needed.insert(package);
            // libcurl checks every peer against the system's certificate store, which it only recommends: without
            // the store each HTTPS message fails its TLS check.
            if (library.rfind("libcurl.so", 0) == 0) needed.insert("ca-certificates");
        }
    }
    ASSERT_FALSE(windowModule.empty()) << VEL_MODULE_FILES;
    const std::set<std::string> windowLoads = loadedLibraries(windowModule);

    // QML modules are loaded by name, not linked: the window's imports, followed through Qt's own modules.
    const test::ProgramOutcome scan =
        test::runProgramForOutput({VEL_QML_SCANNER, "-rootPath", VEL_UI_SOURCES, "-importPath", VEL_QML_IMPORTS});
    ASSERT_EQ(scan.exitCode, 0);
    size_t at = 0;
    int qmlModules = 0;
    std::set<std::string> qmlPackages;
    while ((at = scan.out.find("\"path\": \"", at)) != std::string::npos) {
        at += 9;
        const std::string folder = scan.out.substr(at, scan.out.find('"', at) - at);
        const std::string package = owningPackage(folder + "/qmldir");
        ASSERT_FALSE(package.empty()) << "no Debian package holds " << folder;
        qmlPackages.insert(package);
        if (windowNeedsQmlModule(folder, windowLoads)) needed.insert(package);
        ++qmlModules;
    }
    EXPECT_GE(qmlModules, 6) << scan.out;  // QtQuick, its Window and Layouts, QtQml, its Models and WorkerScript

    for (const std::string& package : needed) EXPECT_TRUE(listed.count(package)) << package << " is missing from the README's line";
    // A QML package the window never opens is no reason for a user to install it.
    for (const std::string& package : qmlPackages) {
        if (needed.count(package) == 0) {
            EXPECT_FALSE(listed.count(package)) << package << " is not needed at run time";
        }
    }
}

}  // namespace
}  // namespace vel
