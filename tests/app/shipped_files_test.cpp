// The player and the modules it carries, as they reach a user's machine: each module is checked as the
// player's file holds it, since that copy is the one that runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/program_resources.h"
#include "support/program_run.h"
#include "support/test_files.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

class ShippedFiles : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vel-shipped-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The player's own file first, then each module taken out of its section, by name.
    std::vector<std::pair<std::string, fs::path>> shippedFiles() {
        std::vector<std::pair<std::string, fs::path>> files = {{"the player", VEL_PLAYER}};
        for (const char* section :
             {"BOXMODULE", "VISIONMODULE", "PICTUREMODULE", "OCRMODULE", "WINDOWMODULE", "HTTPSMODULE"}) {
            std::vector<std::uint8_t> bytes;
            std::string error;
            EXPECT_TRUE(platform::readResourceFromFile(VEL_PLAYER, section, 1, bytes, error)) << section << error;
            const fs::path file = dir_ / section;
            std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
            files.emplace_back(section, file);
        }
        return files;
    }

    fs::path dir_;
};

std::string readelf(const std::string& option, const fs::path& file) {
    const test::ProgramOutcome outcome = test::runProgramForOutput({VEL_READELF, "-W", option, file.string()});
    EXPECT_EQ(outcome.exitCode, 0) << file;
    return outcome.out;
}

// A search path would have the loader look in a folder of the build machine first, on every user's machine;
// debug sections double the file a user copies.
TEST_F(ShippedFiles, NameNoLibrarySearchPathAndCarryNoDebugInformation) {
    for (const auto& [name, file] : shippedFiles()) {
        const std::string dynamic = readelf("--dynamic", file);
        EXPECT_NE(dynamic.find("(NEEDED)"), std::string::npos) << name << ": " << dynamic;
        EXPECT_EQ(dynamic.find("(RPATH)"), std::string::npos) << name << ": " << dynamic;
        EXPECT_EQ(dynamic.find("(RUNPATH)"), std::string::npos) << name << ": " << dynamic;
        const std::string sections = readelf("--section-headers", file);
        EXPECT_EQ(sections.find(".debug_"), std::string::npos) << name << " carries debug information";
        EXPECT_NE(sections.find(".gnu_debuglink"), std::string::npos) << name << " does not name its debug file";
    }
    // The player's debug information stays beside the build, where its debug link finds it (a build without
    // -g, as CI's, keeps only the symbols there).
    EXPECT_NE(readelf("--section-headers", std::string(VEL_PLAYER) + ".debug").find(".symtab"), std::string::npos);
}

// The ONNX Runtime the player carries comes from its makers with RUNPATH $ORIGIN; the copy the player carries
// names no folder at all, and still loads (the OCR tests read with it).
TEST_F(ShippedFiles, CarriedOnnxRuntimeNamesNoLibrarySearchPath) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!platform::readResourceFromFile(VEL_PLAYER, "ONNXRUNTIME", 1, bytes, error)) GTEST_SKIP() << "none carried";
    const fs::path file = dir_ / "ONNXRUNTIME";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const std::string dynamic = readelf("--dynamic", file);
    EXPECT_NE(dynamic.find("(SONAME)"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("(RPATH)"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("(RUNPATH)"), std::string::npos) << dynamic;
}

// The OCR module reaches the picture decoders through the player's picture module: a machine without the
// picture libraries still reads text.
TEST_F(ShippedFiles, OcrModuleLinksNoPictureLibrary) {
    for (const auto& [name, file] : shippedFiles()) {
        if (name != "OCRMODULE") continue;
        const std::string dynamic = readelf("--dynamic", file);
        for (const char* library : {"libgif", "libtiff", "libwebp"})
            EXPECT_EQ(dynamic.find(library), std::string::npos) << library << " in " << dynamic;
        const test::ProgramOutcome symbols = test::runProgramForOutput({VEL_NM, "-C", file.string()});
        EXPECT_EQ(symbols.out.find("builtInPictureDecoders"), std::string::npos) << "a copy of the decoders";
        EXPECT_EQ(symbols.out.find("DGifOpen"), std::string::npos);
    }
}

}  // namespace
}  // namespace vel
