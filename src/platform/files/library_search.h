#pragma once

#include <optional>
#include <set>
#include <string>

#include "platform/files/elf_load_facts.h"

namespace vel::platform {

// The facts of the file at `path`; Unusable when it cannot be opened or read.
ElfLoadFacts elfLoadFactsOfFile(const std::string& path);

struct FoundLibrary {
    std::string path;
    ElfLoadFacts facts;
};

// The file the dynamic loader would take for the library `name` that an object (its facts, its path) needs,
// found as the loader finds it: a name with a slash as it stands; else the object's DT_RPATH (when it has no
// DT_RUNPATH), LD_LIBRARY_PATH, its DT_RUNPATH, the loader's cache, then the system's folders, passing over
// files of another machine as the loader does. Nothing when no file is there (the loader then says the library
// is missing). A file the loader would refuse (no ELF object) is found with kind Unusable.
std::optional<FoundLibrary> findNeededLibrary(const std::string& name, const ElfLoadFacts& requester,
                                              const std::string& requesterPath);

// The names by which the libraries already in the process are known to the loader (their sonames and file
// names): a needed library of one of these names is taken as it is, without a search.
std::set<std::string> loadedLibraryNames();

}  // namespace vel::platform
