#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vel::platform {

// A file opened for appending only, private to the user (mode 0600 when created). Writes go straight to the
// system, unbuffered, so a crash loses nothing already written and other processes appending to the same file
// never split a line. Not synchronised: callers serialise their writes.
class AppendFile {
public:
    // Opens or creates `path`, keeping its content. Refuses a symbolic link in the last component, so a planted
    // link cannot make the program append to some other file. Null with *error set on failure.
    static std::unique_ptr<AppendFile> open(const std::filesystem::path& path, std::string* error);

    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Writes all bytes at the end of the file; false with *error set when the system refused (a full disk).
    bool append(std::string_view bytes, std::string* error);

private:
    explicit AppendFile(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace vel::platform
