/*
 * Vets the program given as --player in stages, stopping at the first failure with a message for
 * the user. It looks at the file's status, then its first four bytes, and last the mark section,
 * which must equal kPlayerMark. The order matters: the status is judged before anything opens the
 * file, and the section is looked up only in something that starts like an ELF file.
 */
#include "player_check.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/files/program_resources.h"
#include "player_mark.h"

namespace vel::seal {
namespace {

// A file that is there but cannot hold a program: said by what it is, before anything opens it (opening a
// FIFO would wait for a writer).
const char* specialFileKind(std::filesystem::file_type type) {
    switch (type) {
        case std::filesystem::file_type::directory: return "a folder";
        case std::filesystem::file_type::fifo: return "a FIFO";
        case std::filesystem::file_type::character: return "a character device";
        case std::filesystem::file_type::block: return "a block device";
        case std::filesystem::file_type::socket: return "a socket";
        default: return nullptr;
    }
}

bool startsLikeElf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file shorter than four bytes makes the read fail, so an empty file counts as no ELF.
    std::array<char, 4> magic{};
    return in.read(magic.data(), magic.size()) && magic == std::array<char, 4>{'\x7f', 'E', 'L', 'F'};
}

}  // namespace

bool checkPlayer(const std::string& path, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Status follows links, so a link is judged by what it points to, and a dangling one counts as
    // no file.
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) {
        error = "--player names no file: " + path;
        return false;
    }
    if (const char* kind = specialFileKind(status.type())) {
        error = "--player names " + std::string(kind) + ", not a player program: " + path;
        return false;
    }
    if (!startsLikeElf(path)) {
        error = "--player is no program file (not an ELF executable), so no player: " + path;
        return false;
    }
    std::vector<std::uint8_t> mark;
    std::string readError;
    if (!platform::readResourceFromFile(path, "VELMARONPLAYER", 1, mark, readError)) {
        // An empty readError means the section was not found; otherwise it holds the reason
        // reading failed.
        error = readError.empty()
                    ? "--player is a program but no Velmaron player (it lacks the player's mark section " +
                          platform::resourceSectionName("VELMARONPLAYER", 1) + "): " + path
                    : "--player cannot be read as a program file (" + readError + ")";
        return false;
    }
    // The length comes from the section, so a mark cut short does not match.
    if (std::string_view(reinterpret_cast<const char*>(mark.data()), mark.size()) != kPlayerMark) {
        error = "--player is a player built with other sealing settings, which could not open what this tool "
                "seals: " + path;
        return false;
    }
    return true;
}

}  // namespace vel::seal
