// velmaron-seal: writes a copy of a player program that carries a sealed macro.
//
//   velmaron-seal --player PLAYER --output OUTPUT
//                 (--document DOC.json | --raw TEXT | --raw-file FILE | --empty)
//                 [--container-out FILE] [--objcopy PATH]
//
// --document seals the macro document (a JSON file) into a container; --raw stores the text given on the
// command line as the container unchanged, --raw-file the bytes of a file (for bytes an argument cannot
// carry, such as zero bytes), and --empty stores an empty section, so tests can build players whose macro
// is damaged or missing. The container goes into the section the player reads (.velrsrc.VELMARONMACRO.1),
// added with objcopy as a non-loaded, read-only section; any such section already present is replaced.
// --container-out also writes the container text to a file. A document that is empty, not valid JSON or
// not a JSON object is refused: the player could only call it damaged. No file given is ever written but
// OUTPUT and the --container-out file, and neither may be one of the files read.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json_parser.h"
#include "platform/files/program_resources.h"
#include "seal_writer.h"

extern char** environ;

namespace {

struct Options {
    std::string player;
    std::string output;
    std::string document;
    std::string raw;
    bool haveRaw = false;
    std::string rawFile;
    bool empty = false;
    std::string containerOut;
    std::string objcopy = VEL_DEFAULT_OBJCOPY;
};

constexpr const char* kUsage =
    "usage: velmaron-seal --player PLAYER --output OUTPUT\n"
    "                     (--document DOC.json | --raw TEXT | --raw-file FILE | --empty)\n"
    "                     [--container-out FILE] [--objcopy PATH]\n";

constexpr const char* kHelp =
    "Writes OUTPUT, a copy of the player program PLAYER that carries a sealed macro.\n"
    "\n"
    "  --player PLAYER        the empty player program to copy\n"
    "  --output OUTPUT        the program file to write (replaced when it exists; never\n"
    "                         one of the files given)\n"
    "  --document DOC.json    the macro document to seal (a JSON object)\n"
    "  --raw TEXT             store TEXT as the container, unchanged (for tests)\n"
    "  --raw-file FILE        store the bytes of FILE as the container (for tests)\n"
    "  --empty                store an empty container (for tests)\n"
    "  --container-out FILE   also write the container to FILE\n"
    "  --objcopy PATH         the objcopy to run\n"
    "  --help                 show this text\n";

bool wantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return true;
    }
    return false;
}

// One of the files given, by the option that named it.
struct GivenFile {
    const char* option;
    const std::string& path;
};

// True when both paths name one existing file, however they are spelt (links, "..", bind mounts): the same
// device and inode. A path that does not exist yet is no file given.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return !a.empty() && !b.empty() && std::filesystem::equivalent(a, b, ec) && !ec;
}

// objcopy's own words for these cases ("Bad file descriptor", "is not an ordinary file") do not say which
// argument is wrong, and a written file that is also one of the files read would destroy what the user gave.
bool checkPaths(const Options& options, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(options.player, ec)) {
        error = "--player names a folder, not a program file: " + options.player;
        return false;
    }
    if (!fs::exists(options.player, ec)) {
        error = "--player names no file: " + options.player;
        return false;
    }
    const GivenFile read[] = {{"--document", options.document}, {"--raw-file", options.rawFile}};
    for (const GivenFile& file : read) {
        if (!file.path.empty() && fs::is_directory(file.path, ec)) {
            error = std::string(file.option) + " names a folder, not a file: " + file.path;
            return false;
        }
    }
    const GivenFile written[] = {{"--output", options.output}, {"--container-out", options.containerOut}};
    for (const GivenFile& file : written) {
        if (file.path.empty()) continue;
        if (fs::is_directory(file.path, ec)) {
            error = std::string(file.option) + " names a folder; give the path of the file to write: " + file.path;
            return false;
        }
        const fs::path parent = fs::path(file.path).parent_path();
        if (!parent.empty() && !fs::is_directory(parent, ec)) {
            error = "the folder of " + std::string(file.option) + " does not exist: " + parent.string();
            return false;
        }
    }
    const GivenFile all[] = {{"--player", options.player},
                             {"--document", options.document},
                             {"--raw-file", options.rawFile},
                             {"--output", options.output},
                             {"--container-out", options.containerOut}};
    for (const GivenFile& target : written) {
        for (const GivenFile& other : all) {
            if (&other.path == &target.path || !sameFile(target.path, other.path)) continue;
            error = std::string(target.option) + " is the same file as " + other.option + " (" + target.path +
                    "); nothing was written";
            return false;
        }
    }
    return true;
}

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
    const std::pair<const char*, std::string*> valued[] = {
        {"--player", &options.player},   {"--output", &options.output},    {"--document", &options.document},
        {"--raw", &options.raw},         {"--raw-file", &options.rawFile}, {"--container-out", &options.containerOut},
        {"--objcopy", &options.objcopy},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--empty") {
            options.empty = true;
            continue;
        }
        std::string* target = nullptr;
        for (const auto& [name, field] : valued) {
            if (arg == name) target = field;
        }
        if (target == nullptr) {
            error = "unknown argument: " + arg;
            return false;
        }
        if (i + 1 >= argc) {
            error = arg + " needs a value";
            return false;
        }
        *target = argv[++i];
        if (arg == "--raw") options.haveRaw = true;  // an empty text is a valid (broken) container
    }
    const int sources = (options.document.empty() ? 0 : 1) + (options.haveRaw ? 1 : 0) +
                        (options.rawFile.empty() ? 0 : 1) + (options.empty ? 1 : 0);
    if (options.player.empty() || options.output.empty() || sources != 1) {
        error = "need --player, --output and exactly one of --document, --raw, --raw-file, --empty";
        return false;
    }
    return true;
}

bool readFile(const std::string& path, std::string& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

bool writeFile(const std::string& path, const std::string& bytes, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// The player can only call a document damaged when it is empty, not JSON or not an object: such a slip is
// caught here, before a program is written. Tests that need a broken macro store it with --raw or --raw-file.
bool checkDocument(const std::string& path, const std::string& document, std::string& error) {
    if (document.empty()) {
        error = path + " is empty, not a macro document";
        return false;
    }
    vel::json::Value parsed;
    vel::json::ParseError parseError;
    if (!vel::json::parse(document, parsed, &parseError)) {
        char offset[24];
        const auto end = std::to_chars(offset, offset + sizeof offset, parseError.offset).ptr;
        error = path + " is not valid JSON (offset " + std::string(offset, end) + ": " + parseError.message + ")";
        return false;
    }
    if (!parsed.isObject()) {
        error = path + " holds no JSON object, so it is not a macro document";
        return false;
    }
    return true;
}

// Runs a program without a shell and waits for it; true when it exited with status 0.
bool runProgram(const std::vector<std::string>& args, std::string& error) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawnError = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (spawnError != 0) {
        error = "posix_spawnp " + args[0] + ": " + std::strerror(spawnError);
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = std::string("waitpid: ") + std::strerror(errno);
            return false;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, status).ptr;
        error = args[0] + " failed (status " + std::string(digits, end) + ")";
        return false;
    }
    return true;
}

// The section contents go through a private temporary file beside the output, removed afterwards.
class TemporaryFile {
public:
    TemporaryFile(const std::string& near, std::string& error) {
        std::string pattern = near + ".section-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const int fd = ::mkstemp(buffer.data());
        if (fd < 0) {
            error = "mkstemp " + pattern + ": " + std::strerror(errno);
            return;
        }
        ::close(fd);
        path_ = buffer.data();
    }
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

int run(const Options& options) {
    std::string error;
    if (!checkPaths(options, error)) {
        std::cerr << "velmaron-seal: " << error << '\n';
        return 2;
    }
    std::string container;
    if (!options.document.empty()) {
        std::string document;
        if (!readFile(options.document, document, error)) {
            std::cerr << "velmaron-seal: " << error << '\n';
            return 1;
        }
        if (!checkDocument(options.document, document, error)) {
            std::cerr << "velmaron-seal: " << error << "; nothing was written\n";
            return 2;
        }
        if (!vel::seal::sealDocument(document, container, error)) {
            std::cerr << "velmaron-seal: " << error << '\n';
            return 1;
        }
    } else if (options.haveRaw) {
        container = options.raw;
    } else if (!options.rawFile.empty() && !readFile(options.rawFile, container, error)) {
        std::cerr << "velmaron-seal: " << error << '\n';
        return 1;
    }
    if (!options.containerOut.empty() && !writeFile(options.containerOut, container, error)) {
        std::cerr << "velmaron-seal: " << error << '\n';
        return 1;
    }

    TemporaryFile contents(options.output, error);
    if (contents.path().empty() || !writeFile(contents.path(), container, error)) {
        std::cerr << "velmaron-seal: " << error << '\n';
        return 1;
    }
    const std::string section = vel::platform::resourceSectionName("VELMARONMACRO", 1);
    const std::vector<std::string> args = {
        options.objcopy,
        "--remove-section",
        section,
        "--add-section",
        section + "=" + contents.path(),
        "--set-section-flags",
        section + "=noload,readonly",
        options.player,
        options.output,
    };
    if (!runProgram(args, error)) {
        std::cerr << "velmaron-seal: " << error << '\n';
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (wantsHelp(argc, argv)) {
        std::cout << kUsage << '\n' << kHelp;
        return 0;
    }
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        std::cerr << "velmaron-seal: " << error << '\n' << kUsage;
        return 2;
    }
    return run(options);
}
