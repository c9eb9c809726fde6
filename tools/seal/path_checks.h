#pragma once

#include <string>

namespace vel::seal {

// The files a sealing names: three it reads and two it writes (empty when not given).
struct GivenPaths {
    std::string player;
    std::string document;
    std::string rawFile;
    std::string output;
    std::string containerOut;
};

// Refuses, before anything is read or written, paths that would make the sealing write over what it was given
// or write where no file can go: a written file that is one of the files read or the other written file,
// however the paths are spelt (links, "..", hard links; for a file not yet there, its folder resolved through
// links plus its name, or where a link to it points), a folder where a file belongs, a FIFO, device or socket
// as a file to write, a link that leads back to itself, and a missing folder to write in. False with a message naming the option.
bool checkPaths(const GivenPaths& paths, std::string& error);

// The file a write to path replaces: path with its folders and, when it is a link, the link itself followed,
// so writing keeps the link and changes what it points to. A link to a file not there yet is followed too:
// the write makes that file.
std::string writtenTarget(const std::string& path);

}  // namespace vel::seal
