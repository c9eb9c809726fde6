#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vel::platform {

struct PruneResult {
    bool folderFound = false;  // every component below root was a real folder
    int filesDeleted = 0;
    bool folderRemoved = false;  // the folder was empty afterwards and is gone
    std::string error;           // the first failure that ended the walk, naming the call; empty when none
};

// Deletes the regular files that `shouldDelete` accepts by name inside root/components[0]/.../components[n-1]
// (not inside its subfolders), then that folder itself when nothing is left in it.
//
// root is taken as given (the user may keep their state folder behind a link), but below it nothing is
// followed: a component that is a symbolic link ends the call, and entries that are links are never deleted
// or looked through. Every step works on open folder handles, so swapping a folder for a link while the call
// runs cannot redirect it. Components must be plain names (no "/", ".", "..").
PruneResult pruneFolder(const std::filesystem::path& root, const std::vector<std::string>& components,
                        const std::function<bool(std::string_view)>& shouldDelete);

}  // namespace vel::platform
