// The README's apt line for machines that run a sealed player, checked against what the player and its
// modules really load: the libraries they are linked against, and the QML modules the window imports. A
// package missing from the line would leave a user's copied player without its window, searches or OCR.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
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

    const test::ProgramOutcome scan =
        test::runProgramForOutput({VEL_QML_SCANNER, "-rootPath", VEL_UI_SOURCES, "-importPath", VEL_QML_IMPORTS});
    ASSERT_EQ(scan.exitCode, 0);
    std::set<std::string> qmlFolders;
    size_t at = 0;
    while ((at = scan.out.find("\"path\": \"", at)) != std::string::npos) {
        at += 9;
        qmlFolders.insert(scan.out.substr(at, scan.out.find('"', at) - at));
    }
    EXPECT_GE(qmlFolders.size(), 6u) << scan.out;  // QtQuick, its Window and Layouts, QtQml, its Models and WorkerScript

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

}  // namespace
}  // namespace vel
