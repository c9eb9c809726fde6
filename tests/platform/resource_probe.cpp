// A tiny program for the resource tests: prints one of its own resources, read through the program
// resource reader, to standard output. Exit status 0 found, 1 absent, 2 unreadable (reason on stderr).
//   resource_probe TYPE ID

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/program_resources.h"

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    int id = 0;
    const char* idText = argv[2];
    if (std::from_chars(idText, idText + std::strlen(idText), id).ec != std::errc{}) return 64;
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!vel::platform::readProgramResource(argv[1], id, bytes, error)) {
        if (error.empty()) return 1;
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return 0;
}
