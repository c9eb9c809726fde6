#include "sealed_copy.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/files/program_resources.h"
#include "platform/files/staged_replacement.h"
#include "platform/processes/interruption_note.h"
#include "platform/processes/run_with_error_file.h"
#include "path_checks.h"

namespace vel::seal {
namespace {

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// The reason in objcopy's last line ("objcopy: <file>: No space left on device"): the part after the
// last ": ", as the file it names is one of ours in the staging folder and would only puzzle the user.
std::string objcopyReason(const std::string& errorFile) {
    std::ifstream in(errorFile);
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        // BFD's internal assertions follow a failed write; the write's own line says what went wrong.
        if (!line.empty() && line.find("assertion fail") == std::string::npos) last = line;
    }
    const auto colon = last.rfind(": ");
    return colon == std::string::npos ? last : last.substr(colon + 2);
}

std::string decimal(int value) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

std::string exitText(int code) {
    if (code > 128) return "was ended by signal " + decimal(code - 128);
    return "failed with exit code " + decimal(code);
}

}  // namespace

bool writeSealedCopy(const SealedCopy& copy, std::string& error) {
    const std::string target = writtenTarget(copy.output);
    const std::string cannot = "could not write " + copy.output + ": ";
    platform::StagedReplacement program;
    if (!program.begin(target, error)) {
        error = cannot + error;
        return false;
    }
    const std::string contents = program.scratchPath("macro-section");
    if (!writeFile(contents, copy.container)) {
        error = cannot + "the disk refused the macro's section contents";
        return false;
    }
    const std::string section = platform::resourceSectionName("VELMARONMACRO", 1);
    const std::vector<std::string> args = {
        copy.objcopy,
        "--remove-section",
        section,
        "--add-section",
        section + "=" + contents,
        "--set-section-flags",
        section + "=noload,readonly",
        copy.player,
        program.stagedPath(),
    };
    const std::string objcopyErrors = program.scratchPath("objcopy-errors");
    const auto exit = platform::runWithErrorFile(args, objcopyErrors, error);
    if (!exit) {
        error = "could not run " + copy.objcopy + ": " + error;
        return false;
    }
    if (exit->code != 0) {
        const std::string reason = objcopyReason(objcopyErrors);
        error = cannot + (reason.empty() ? copy.objcopy + " " + exitText(exit->code) : reason);
        return false;
    }

    platform::StagedReplacement containerFile;
    if (!copy.containerOut.empty()) {
        if (!containerFile.begin(writtenTarget(copy.containerOut), error)) {
            error = "could not write " + copy.containerOut + ": " + error;
            return false;
        }
        if (!writeFile(containerFile.stagedPath(), copy.container) || !containerFile.prepare(0666, error)) {
            error = "could not write " + copy.containerOut + ": " + (error.empty() ? "the disk refused it" : error);
            return false;
        }
    }
    // Stopped while objcopy ran (Ctrl+C, a polite kill): nothing is put in place, and the staging goes.
    if (const int signal = platform::notedInterruption()) {
        error = "stopped by signal " + decimal(signal) + " before " + copy.output + " was replaced";
        return false;
    }
    // The sealed copy is a program like the player it was made from, with its permissions (no set-id bits:
    // whoever seals does not hand out their rights through the copy).
    unsigned playerMode = 0;
    if (!platform::filePermissions(copy.player, playerMode, error) || !program.prepare(playerMode & 0777, error) ||
        !program.commit(error)) {
        error = cannot + error;
        return false;
    }
    if (!copy.containerOut.empty() && !containerFile.commit(error)) {
        error = "could not write " + copy.containerOut + ": " + error;
        return false;
    }
    return true;
}

}  // namespace vel::seal
