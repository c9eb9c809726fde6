#pragma once

#include <string>

namespace vel::seal {

struct SealedCopy {
    std::string objcopy;       // the objcopy to run
    std::string player;        // the checked player program to copy
    std::string container;     // the container text to store in its macro section
    std::string output;        // the program file to write
    std::string containerOut;  // also write the container here, when not empty
};

// Writes the copy of the player that carries the container, and the container file when asked, each beside
// its target and renamed over it only once whole and on the disk. On any failure (objcopy's, a full disk, a
// file-size limit) and on a stop noted before the rename, neither target is touched and nothing of the attempt
// is left; false with a one-line message that says why in this tool's words.
bool writeSealedCopy(const SealedCopy& copy, std::string& error);

}  // namespace vel::seal
