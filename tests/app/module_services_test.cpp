// The player's modules and the process-wide services: each module links its own copies of the static libraries
// it uses, and must still use the player's logger, page mode and per-thread state, not copies of its own.
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "ocr/ocr_engines.h"

namespace {

// The variables of ours defined in a binary: data, read-only data, BSS, thread-local and unique symbols
// (function-local statics of inline functions), as `nm` names them. Type descriptions and virtual tables are
// the compiler's, not state.
std::set<std::string> ourVariables(const std::string& binary) {
    std::set<std::string> names;
    const std::string command = std::string(VEL_NM) + " -C --defined-only '" + binary + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char buffer[4096];
    std::string line;
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // "address type name": the name may itself hold blanks.
        const size_t typeAt = line.find(' ');
        if (typeAt == std::string::npos || typeAt + 3 > line.size()) continue;
        const char type = line[typeAt + 1];
        std::string name = line.substr(typeAt + 3);
        if (std::string("bBdDgGrRsSuvV").find(type) == std::string::npos) continue;
        constexpr std::string_view guard = "guard variable for ";
        if (name.starts_with(guard)) name.erase(0, guard.size());
        if (name.starts_with("vel::")) names.insert(name);
    }
    pclose(pipe);
    return names;
}

TEST(ModuleServices, NoModuleDefinesAVariableThePlayerDefines) {
    const std::set<std::string> player = ourVariables(VEL_PLAYER);
    ASSERT_TRUE(player.count("vel::(anonymous namespace)::logger()::instance"))
        << "nm found no variables of ours in the player: " << VEL_PLAYER;
    for (const char* module : {VEL_MODULES}) {
        SCOPED_TRACE(module);
        std::string twice;
        for (const std::string& name : ourVariables(module))
            if (player.count(name) != 0) twice += "\n  " + name;
        EXPECT_EQ(twice, "") << "defined both in the player and in the module";
    }
}

// Nor do two modules both define one: a second copy of the picture decoders in the OCR module would link the
// picture libraries into it. The pointer to the player's services is each module's own.
TEST(ModuleServices, NoTwoModulesDefineTheSameVariable) {
    std::map<std::string, std::string> owner;
    for (const char* module : {VEL_MODULES}) {
        for (const std::string& name : ourVariables(module)) {
            if (name == "vel::player::(anonymous namespace)::host") continue;
            const auto [at, first] = owner.emplace(name, module);
            EXPECT_TRUE(first) << name << " is defined both in " << at->second << " and in " << module;
        }
    }
    EXPECT_FALSE(owner.empty());
}

// This program loads the OCR module from its own file with the player's loader, as the player does. It carries
// no Tesseract data, so the module's start of Tesseract logs an error: it must reach this program's sink.
TEST(ModuleServices, OcrModuleLogsToTheProgramsSinks) {
    std::mutex mutex;
    std::vector<std::string> lines;
    vel::addLogSink([&](vel::LogLevel level, const std::string& message) {
        std::lock_guard lock(mutex);
        lines.push_back(std::string(vel::logLevelName(level)) + " " + message);
    });
    std::string whyNot;
    const vel::ocr::OcrEngines* engines = vel::ocr::ocrEngines(&whyNot);
    ASSERT_NE(engines, nullptr) << whyNot;
    EXPECT_FALSE(engines->tesseractReady());
    vel::clearLogSinks();
    EXPECT_EQ(lines, std::vector<std::string>{"ERROR Tesseract language data is missing from this executable"});
}

}  // namespace
