#pragma once

#include <filesystem>

namespace vel::test {

// A private folder that HOME and the XDG base folders point at for the life of the object, so that
// nothing a test does touches the real user's files. The folder is removed on destruction.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    bool owned_ = true;
};

// A fresh empty folder under the process's temporary home, for one test's files.
std::filesystem::path makeTempDir(const char* prefix = "vel-test");

}  // namespace vel::test
