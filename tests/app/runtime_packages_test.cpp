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

TEST(RuntimePackages, TheReadmesAptLineNamesEveryPackageThePlayerAndItsModulesLoad) {
    const std::set<std::string> listed = readmeRuntimeLine();
    ASSERT_FALSE(listed.empty()) << "no line with 'sudo apt-get install --no-install-recommends' in the README";

    // Every file that must come from a package: the libraries the player and its modules link, and the qmldir
    // of each QML module the window imports, followed through Qt's own modules (those are loaded by name).
    std::set<std::string> paths;
    std::vector<std::string> files = test::splitText(VEL_MODULE_FILES, ':');
    files.insert(files.begin(), VEL_PLAYER);
    for (const std::string& file : files) {
        for (const auto& [library, path] : linkedLibraries(file)) {
            // The player carries ONNX Runtime in its own file; the dynamic loader comes with the C library.
            if (library.rfind("libonnxruntime.so", 0) == 0 || library.rfind("ld-linux", 0) == 0) continue;
            ASSERT_FALSE(path.empty()) << file << " needs " << library << ", which is not installed here";
            paths.insert(path);
        }
    }
    const test::ProgramOutcome scan =
        test::runProgramForOutput({VEL_QML_SCANNER, "-rootPath", VEL_UI_SOURCES, "-importPath", VEL_QML_IMPORTS});
    ASSERT_EQ(scan.exitCode, 0);
    size_t at = 0;
    int qmlModules = 0;
    while ((at = scan.out.find("\"path\": \"", at)) != std::string::npos) {
        at += 9;
        paths.insert(scan.out.substr(at, scan.out.find('"', at) - at) + "/qmldir");
        ++qmlModules;
    }
    EXPECT_GE(qmlModules, 6) << scan.out;  // QtQuick, its Window and Layouts, QtQml, its Models and WorkerScript

    const std::map<std::string, std::string> owners = owningPackages(paths);
    std::set<std::string> needed;
    for (const std::string& path : paths) {
        const auto owner = owners.find(path);
        EXPECT_NE(owner, owners.end()) << "no Debian package holds " << path;
        if (owner != owners.end()) needed.insert(owner->second);
    }
    for (const std::string& package : needed) EXPECT_TRUE(listed.count(package)) << package << " is missing from the README's line";
}

}  // namespace
}  // namespace vel
