#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vel::platform {

// The program's resources (the sealed macro, the OCR models, the icons) live in non-loaded ELF sections
// of the program file, one section per resource, named ".velrsrc.<type>.<id>", for example
// ".velrsrc.VELMARONMACRO.1". Sections, unlike data appended to the file, survive strip.
std::string resourceSectionName(std::string_view type, int id);

// Reads one resource from the ELF file at path. True with the bytes when its section exists and holds at
// least one byte. False with bytes empty otherwise: error stays empty when the file simply has no such
// resource (no section, or an empty one), and says what went wrong when the file could not be read or
// is not a well-formed ELF64 file. Any thread may call it.
bool readResourceFromFile(const std::string& path, std::string_view type, int id, std::vector<std::uint8_t>& bytes,
                          std::string& error);

// Writes one resource of the running program to the open file `out`, at its current position, without
// passing it through memory of ours. False with error empty when the program has no such resource.
bool copyProgramResource(std::string_view type, int id, int out, std::string& error);

// The same as readResourceFromFile for the running program, read through /proc/self/exe.
bool readProgramResource(std::string_view type, int id, std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace vel::platform
