/*
 * Checks how resource sections are named and how a failed read is told apart: an absent resource
 * gives false with an empty error, an unreadable file gives false with a reason.
 */
#include "platform/files/program_resources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vel::platform {
namespace {

TEST(ProgramResources, SectionNamesCarryTypeAndId) {
    EXPECT_EQ(resourceSectionName("VELMARONMACRO", 1), ".velrsrc.VELMARONMACRO.1");
    EXPECT_EQ(resourceSectionName("OCRMODEL", 5), ".velrsrc.OCRMODEL.5");
}

TEST(ProgramResources, AbsentResourceIsNotAnError) {
    // Both outputs start out filled, so the checks below prove that the call clears them.
    std::vector<std::uint8_t> bytes = {1};
    std::string error = "stale";
    EXPECT_FALSE(readProgramResource("VELMARONMACRO", 1, bytes, error));
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(error, "");
}

TEST(ProgramResources, UnreadableFilesSayWhy) {
    const auto dir = std::filesystem::temp_directory_path();
    const auto text = dir / "vel-resources-not-elf.txt";
    // The text is 76 bytes, more than the 64 of an ELF64 header, so the missing magic is what
    // fails. The temporary stream closes at the end of the statement, which flushes the text
    // before the read.
    std::ofstream(text) << "plain text, long enough to hold an ELF header if it were one................";
    struct Case {
        std::string path;
        std::string errorStart;
    };
    const Case cases[] = {
        {(dir / "vel-resources-missing").string(), "open: No such file or directory"},
        {dir.string(), dir.string() + " is not a regular file"},
        {text.string(), "not a well-formed ELF64 file: no ELF magic"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(readResourceFromFile(c.path, "VELMARONMACRO", 1, bytes, error));
        EXPECT_TRUE(error.starts_with(c.errorStart)) << error;
    }
    std::filesystem::remove(text);
}

}  // namespace
}  // namespace vel::platform
