#pragma once

#include <string>

namespace vel::platform {

// A file replaced whole or not at all. The new contents are written into a private folder made beside the
// target (in the target's own folder, so the final rename stays on one file system, and named after the
// target and the job, `NAME.LABEL-XXXXXX`, so a user who finds one left by a process killed outright sees
// what it was and that it can go), and only once they are
// whole, with their final permissions and flushed to the disk, are they renamed over the target. Until then
// the target keeps its old bytes, and when anything fails on the way (a full disk, a file-size limit, a
// helper program that stops half-way) the folder goes with everything in it and the target is as it was.
// One owner; not thread-safe.
class StagedReplacement {
public:
    // Makes the private folder beside target, its name's label being a word for the job ("sealing"). False
    // with error when the folder cannot be made.
    bool begin(const std::string& target, const std::string& label, std::string& error);

    ~StagedReplacement();
    StagedReplacement() = default;
    StagedReplacement(const StagedReplacement&) = delete;
    StagedReplacement& operator=(const StagedReplacement&) = delete;

    // Where the new contents are to be written; empty before begin() succeeded.
    const std::string& stagedPath() const { return staged_; }
    // A working file of the caller's in the private folder, removed with it: name is a plain file name.
    std::string scratchPath(const std::string& name) const;

    // Gives the staged file its final permissions (mode & ~umask) and flushes it to the disk, so that what
    // the rename puts in place is complete even after a power cut. False with error when it is missing or
    // the system refuses.
    bool prepare(unsigned mode, std::string& error);

    // Renames the prepared file over the target and flushes the folder that holds them both. False with
    // error, and the target as it was, when the rename is refused.
    bool commit(std::string& error);

private:
    void removeFolder();

    std::string target_;
    std::string folder_;
    std::string staged_;
};

// The permission bits of the file at path (as mode_t's low 12 bits); false with error when it cannot be
// read.
bool filePermissions(const std::string& path, unsigned& mode, std::string& error);

}  // namespace vel::platform
