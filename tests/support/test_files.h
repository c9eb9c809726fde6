#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vel::test {

// The whole content of a file, or an empty text when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// The non-empty pieces of `text` between separators (a list of files joined with ':', the lines of a program's
// output).
std::vector<std::string> splitText(const std::string& text, char separator);

// Sets an environment variable for the life of the object and puts the old value (or its absence) back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace vel::test
