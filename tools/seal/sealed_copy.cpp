#include "sealed_copy.h"

#include <charconv>
#include <filesystem>
#include <sstream>
#include <vector>

#include "platform/files/file_writing.h"
#include "platform/files/program_resources.h"
#include "platform/files/staged_replacement.h"
#include "platform/processes/interruption_note.h"
#include "platform/processes/run_capturing_errors.h"
#include "path_checks.h"

namespace vel::seal {
namespace {

// The reason in objcopy's last line ("objcopy: <file>: No space left on device"): the part after the
// last ": ", as the file it names is one of ours in the staging folder and would only puzzle the user.
std::string objcopyReason(const std::string& errors) {
    std::istringstream in(errors);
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
    // From here a stop must remove the staging, not leave it beside the user's files. Until here nothing was
    // written, and a stop ends the tool at once, however long a large document took to check and seal.
    platform::noteInterruptions();
    const std::string target = writtenTarget(copy.output);
    const std::string cannot = "could not write " + copy.output + ": ";
    const auto stopped = [&] {
        const int signal = platform::notedInterruption();
        if (signal != 0) error = "stopped by signal " + decimal(signal) + " before " + copy.output + " was replaced";
        return signal != 0;
    };
    platform::StagedReplacement program;
    if (!program.begin(target, "sealing", error)) {
        error = cannot + error;
        return false;
    }
    const std::string contents = program.scratchPath("macro-section");
    if (!platform::writeFileBytes(contents, copy.container, error)) {
        error = cannot + error;
        return false;
    }
    if (stopped()) return false;  // while the section went to the disk: no need to start objcopy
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
    const auto run = platform::runCapturingErrors(args, error);
    if (!run) {
        error = "could not run " + copy.objcopy + ": " + error;
        return false;
    }
    // Ctrl+C reaches objcopy too, and its end by SIGINT is the stop, not a failure of its own.
    if (stopped()) return false;
    if (run->exit.code != 0) {
        // objcopy's words for a full disk name its staged file, and for a file-size limit a full disk.
        std::error_code unknown;
        const std::uintmax_t programBytes = std::filesystem::file_size(copy.player, unknown) + copy.container.size();
        std::string reason = unknown ? std::string() : platform::lackOfRoomFor(program.stagedPath(), programBytes);
        if (reason.empty()) reason = objcopyReason(run->errors);
        error = cannot + (reason.empty() ? copy.objcopy + " " + exitText(run->exit.code) : reason);
        return false;
    }

    platform::StagedReplacement containerFile;
    if (!copy.containerOut.empty()) {
        if (!containerFile.begin(writtenTarget(copy.containerOut), "sealing", error) ||
            !platform::writeFileBytes(containerFile.stagedPath(), copy.container, error) ||
            !containerFile.prepare(0666, error)) {
            error = "could not write " + copy.containerOut + ": " + error;
            return false;
        }
    }
    // The sealed copy is a program like the player it was made from, with its permissions (no set-id bits:
    // whoever seals does not hand out their rights through the copy).
    unsigned playerMode = 0;
    if (!platform::filePermissions(copy.player, playerMode, error) || !program.prepare(playerMode & 0777, error)) {
        error = cannot + error;
        return false;
    }
    // Stopped while objcopy ran or while the copies went to the disk (Ctrl+C, a polite kill): nothing is put
    // in place, and the staging goes. Asked last, right before the rename, so that a stop the tool heard is
    // one it honours; one that comes after this comes after the point of no return.
    if (stopped()) return false;
    if (!program.commit(error)) {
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
