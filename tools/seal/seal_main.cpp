// velmaron-seal: writes a copy of a player program that carries a sealed macro.
//
//   velmaron-seal --player PLAYER --output OUTPUT
//                 (--document DOC.json | --raw TEXT | --raw-file FILE | --empty | --unchecked-document DOC.json)
//                 [--container-out FILE] [--objcopy PATH]
//
// --document seals the macro document (a JSON file) into a container; --raw stores the text given on the
// command line as the container unchanged, --raw-file the bytes of a file (for bytes an argument cannot
// carry, such as zero bytes), --empty stores an empty section and --unchecked-document seals a document the
// player will refuse, so tests can build players whose macro is damaged, missing or unplayable. The container
// goes into the section the player reads (.velrsrc.VELMARONMACRO.1), added with objcopy as a non-loaded,
// read-only section; any such section already present is replaced. --container-out also writes the container
// text to a file. A document the player's own reader refuses is refused here, before anything is written,
// with what it lacks; so is a PLAYER that is no player of this build. No file given is ever written but
// OUTPUT and the --container-out file, neither may be one of the files read, and each is replaced whole or
// not at all: a sealing that fails leaves them as they were.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>

#include "document_check.h"
#include "platform/processes/interruption_note.h"
#include "path_checks.h"
#include "player_check.h"
#include "seal_writer.h"
#include "sealed_copy.h"

namespace {

struct Options {
    vel::seal::GivenPaths paths;
    std::string raw;
    bool haveRaw = false;
    bool empty = false;
    std::string uncheckedDocument;
    std::string objcopy = VEL_DEFAULT_OBJCOPY;
};

constexpr const char* kUsage =
    "usage: velmaron-seal --player PLAYER --output OUTPUT\n"
    "                     (--document DOC.json | --raw TEXT | --raw-file FILE | --empty |\n"
    "                      --unchecked-document DOC.json)\n"
    "                     [--container-out FILE] [--objcopy PATH]\n";

constexpr const char* kHelp =
    "Writes OUTPUT, a copy of the player program PLAYER that carries a sealed macro.\n"
    "\n"
    "  --player PLAYER        the player program to copy (the empty template, or a sealed\n"
    "                         player whose macro is replaced)\n"
    "  --output OUTPUT        the program file to write (replaced whole when it exists, and\n"
    "                         left as it was when sealing fails; never one of the files given)\n"
    "  --document DOC.json    the macro document to seal\n"
    "  --raw TEXT             store TEXT as the container, unchanged (for tests)\n"
    "  --raw-file FILE        store the bytes of FILE as the container (for tests)\n"
    "  --empty                store an empty container (for tests)\n"
    "  --unchecked-document DOC.json\n"
    "                         seal DOC.json even when the player will refuse it (for tests)\n"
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

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
    vel::seal::GivenPaths& paths = options.paths;
    const std::pair<const char*, std::string*> valued[] = {
        {"--player", &paths.player},
        {"--output", &paths.output},
        {"--document", &paths.document},
        {"--unchecked-document", &options.uncheckedDocument},
        {"--raw", &options.raw},
        {"--raw-file", &paths.rawFile},
        {"--container-out", &paths.containerOut},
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
    const int sources = (paths.document.empty() ? 0 : 1) + (options.uncheckedDocument.empty() ? 0 : 1) +
                        (options.haveRaw ? 1 : 0) + (paths.rawFile.empty() ? 0 : 1) + (options.empty ? 1 : 0);
    if (paths.player.empty() || paths.output.empty() || sources != 1) {
        error = "need --player, --output and exactly one of --document, --raw, --raw-file, --empty, "
                "--unchecked-document";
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

// Exit codes: 2 for what the user gave wrong (nothing is written), 1 for a sealing the system did not let
// finish (the files given are as they were).
int run(Options options) {
    std::string error;
    const auto fail = [&](int code, const std::string& message) {
        std::cerr << "velmaron-seal: " << message << '\n';
        return code;
    };
    vel::seal::GivenPaths& paths = options.paths;
    // The unchecked document is read like any other, and must not be written over either.
    const bool unchecked = !options.uncheckedDocument.empty();
    if (unchecked) paths.document = options.uncheckedDocument;
    if (!vel::seal::checkPaths(paths, error) || !vel::seal::checkPlayer(paths.player, error)) return fail(2, error);

    std::string container;
    if (!paths.document.empty()) {
        std::string document;
        if (!readFile(paths.document, document, error)) return fail(1, error);
        if (!unchecked && !vel::seal::checkMacroDocument(paths.document, document, error)) {
            return fail(2, error + "; nothing was written");
        }
        if (!vel::seal::sealDocument(document, container, error)) return fail(1, error);
    } else if (options.haveRaw) {
        container = options.raw;
    } else if (!paths.rawFile.empty() && !readFile(paths.rawFile, container, error)) {
        return fail(1, error);
    }

    const vel::seal::SealedCopy copy{options.objcopy, paths.player, container, paths.output, paths.containerOut};
    if (!vel::seal::writeSealedCopy(copy, error)) return fail(1, error + "; the files given are as they were");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (wantsHelp(argc, argv)) {
        std::cout << kUsage << '\n' << kHelp;
        return 0;
    }
    // A file-size limit fails the write it stops, with a line and the staging removed, not the tool.
    vel::platform::failWritesPastTheFileSizeLimit();
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        std::cerr << "velmaron-seal: " << error << '\n' << kUsage;
        return 2;
    }
    return run(std::move(options));
}
