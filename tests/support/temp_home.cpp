#include "support/temp_home.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace vel::test {

namespace {

// The folders a test process made, removed when it exits: sealed players are tens of megabytes each, and a
// suite run leaves hundreds of them otherwise. Only the process that made them removes them, not a forked
// child that happens to run the exit handlers.
class MadeFolders {
public:
    ~MadeFolders() {
        if (getpid() != owner_) return;
        std::error_code ignored;
        for (const auto& folder : folders_) std::filesystem::remove_all(folder, ignored);
    }
    void add(const std::filesystem::path& folder) {
        std::lock_guard lock(mutex_);
        folders_.push_back(folder);
    }

private:
    const pid_t owner_ = getpid();
    std::mutex mutex_;
    std::vector<std::filesystem::path> folders_;
};

}  // namespace

std::filesystem::path makeTempDir(const char* prefix) {
    static MadeFolders made;
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    made.add(pattern);
    return pattern;
}

namespace {

// Names the private home to the processes a test binary starts of itself (a death test re-runs the binary and
// ends with _exit, which would leave a home of its own behind): they share the home of the first.
constexpr const char* kSharedHomeVariable = "VEL_TEST_SHARED_HOME";

}  // namespace

TempHome::TempHome() {
    const char* shared = std::getenv(kSharedHomeVariable);
    if (shared != nullptr && std::filesystem::is_directory(shared)) {
        root_ = shared;
        owned_ = false;
        return;  // HOME and XDG_* are inherited
    }
    root_ = makeTempDir("vel-home");
    setenv(kSharedHomeVariable, root_.c_str(), 1);
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", ""},
        {"XDG_CONFIG_HOME", ".config"},
        {"XDG_DATA_HOME", ".local/share"},
        {"XDG_STATE_HOME", ".local/state"},
        {"XDG_CACHE_HOME", ".cache"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto& [name, sub] : folders) {
        auto dir = root_ / sub;
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        setenv(name, dir.c_str(), 1);
    }
}

TempHome::~TempHome() {
    if (!owned_) return;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

}  // namespace vel::test
