#include "foundation/log_files.h"

#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include "foundation/text.h"
#include "platform/files/append_file.h"
#include "platform/files/folder_pruning.h"
#include "platform/system/local_time.h"

namespace vel {
namespace {

constexpr const char* kProductFolder = "Velmaron";

std::filesystem::path absoluteEnvPath(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path();
}

void appendPadded(std::string& out, unsigned value, int width) {
    char digits[16];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    const auto length = static_cast<int>(end - digits);
    for (int i = length; i < width; ++i) out.push_back('0');
    out.append(digits, end);
}

std::string dateStamp(const platform::LocalTime& t) {
    std::string out;
    appendPadded(out, t.year, 4);
    appendPadded(out, t.month, 2);
    appendPadded(out, t.day, 2);
    return out;
}

std::string lineStamp(const platform::LocalTime& t) {
    std::string out;
    out.reserve(24);
    appendPadded(out, t.year, 4);
    out.push_back('-');
    appendPadded(out, t.month, 2);
    out.push_back('-');
    appendPadded(out, t.day, 2);
    out.push_back(' ');
    appendPadded(out, t.hour, 2);
    out.push_back(':');
    appendPadded(out, t.minute, 2);
    out.push_back(':');
    appendPadded(out, t.second, 2);
    out.push_back('.');
    appendPadded(out, t.millisecond, 3);
    return out;
}

bool fileLoggingRequested() {
    // Decided once per process: the arguments are fixed at start-up.
    static const bool fromArguments = [] {
        for (const std::string& argument : logArguments()) {
            if (equalsIgnoreAsciiCase(argument, "--log")) return true;
        }
        return false;
    }();
    return fromArguments || diagnosticsFlags.load() != 0;
}

// Creates the missing parts of `folder`; the new ones are private to the user, as log lines may name the
// user's files and windows.
bool createPrivateFolders(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (std::filesystem::create_directory(partial, ec)) {
            std::filesystem::permissions(partial, std::filesystem::perms::owner_all, ec);
            if (ec) return false;
        } else if (ec) {
            return false;
        }
    }
    return std::filesystem::is_directory(folder, ec);
}

struct FileSinkState {
    std::mutex mutex;
    std::unique_ptr<platform::AppendFile> file;
};

bool hasLogExtension(std::string_view name) {
    // The extension as path rules define it: after the last dot, unless that dot starts the name.
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot) == ".log";
}

}  // namespace

std::filesystem::path localAppDataFolder() {
    std::filesystem::path state = absoluteEnvPath("XDG_STATE_HOME");
    if (!state.empty()) return state;
    const std::filesystem::path home = absoluteEnvPath("HOME");
    if (home.empty()) return {};
    return home / ".local" / "state";
}

std::filesystem::path logFolder() {
    const std::filesystem::path base = localAppDataFolder();
    if (base.empty()) return {};
    return base / kProductFolder / "logs";
}

std::vector<std::filesystem::path> logFolders() {
    const std::filesystem::path base = localAppDataFolder();
    if (base.empty()) return {};
    return {base / kProductFolder / "logs", base / kProductFolder / kProductFolder / "logs"};
}

LogSink makeFileSink(const std::string& applicationName) {
    if (!fileLoggingRequested()) return {};
    // The name becomes part of a file name: anything that could leave the log folder is refused.
    if (applicationName.find('/') != std::string::npos || applicationName.find('\0') != std::string::npos ||
        applicationName == "." || applicationName == "..") {
        return {};
    }
    const std::filesystem::path folder = logFolder();
    if (folder.empty() || !createPrivateFolders(folder)) return {};

    const std::string fileName = applicationName + "-" + dateStamp(platform::localTimeNow()) + ".log";
    auto state = std::make_shared<FileSinkState>();
    std::string error;
    state->file = platform::AppendFile::open(folder / fileName, &error);
    if (!state->file) return {};

    return [state](LogLevel level, const std::string& message) {
        // The time is taken under the lock so that the stamps in the file never go backwards.
        std::lock_guard lock(state->mutex);
        std::string line = lineStamp(platform::localTimeNow());
        line += " [";
        line += logLevelName(level);
        line += "] ";
        line += message;
        line.push_back('\n');
        std::string ignored;
        // A failed write (a full disk) loses this line only; logging never reports its own failures.
        state->file->append(line, &ignored);
    };
}

void pruneLogs() {
    const std::filesystem::path base = localAppDataFolder();
    if (base.empty()) return;
    const std::vector<std::vector<std::string>> folders = {
        {kProductFolder, "logs"},
        {kProductFolder, kProductFolder, "logs"},
    };
    for (const auto& components : folders) platform::pruneFolder(base, components, hasLogExtension);
}

}  // namespace vel
