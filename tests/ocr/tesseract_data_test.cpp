// Where Tesseract's language data comes from: the file beside the program when it is safe to use, else the
// program's resource. This program carries no resource, so without a usable file the engine cannot start.
// The cases run as copies of this program in folders of their own, since the engine starts once a process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "ocr/tesseract_ocr.h"
#include "support/program_run.h"
#include "support/temp_home.h"

namespace vel::test {
namespace {

namespace fs = std::filesystem;

// start() puts this variable into its own environment, and the copy inherits it. Only its presence
// is tested, so the value does not matter.
constexpr const char* kChildSwitch = "VEL_TESSERACT_DATA_CHILD";

// Run only inside the copies: says what the engine started from.
TEST(TesseractData, ChildReportsItsStart) {
    // In an ordinary run of the whole program the variable is absent, and this case must not
    // report anything.
    if (std::getenv(kChildSwitch) == nullptr) GTEST_SKIP() << "runs only as a copy started by the tests below";
    // The newline in front sets the report apart from gtest's own output, so start() can search
    // for it. Readiness is streamed as 1 or 0.
    std::cout << "\n[ready=" << ocr::tesseractReady() << "|error=" << ocr::tesseractError()
              << "|source=" << ocr::tesseractOcr().source << "]\n";
}

TEST(TesseractData, NoFileAndNoResource) {
    EXPECT_FALSE(ocr::tesseractReady());
    EXPECT_EQ(ocr::tesseractError(), "Tesseract language data is missing from this executable");
    EXPECT_EQ(ocr::recognizeTesseract(Image{2, 2, {0, 0, 0, 0}}, {}, 7, false, "").lines.size(), 0u);
}

// Gives each test a fresh folder holding a copy of the running program and an empty tessdata
// folder beside it. A test fills in file() and then calls start().
class LanguageFileBeside : public testing::Test {
protected:
    void SetUp() override {
        dir_ = makeTempDir("vel-tessdata");
        program_ = dir_ / "reader";
        // The link is followed, so the copy is a real file in the new folder and looks for its
        // data there.
        fs::copy_file("/proc/self/exe", program_);
        fs::permissions(program_, fs::perms::owner_all);
        fs::create_directory(dir_ / "tessdata");
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path file() const { return dir_ / "tessdata" / "eng.traineddata"; }

    // Runs the copy and cuts the report out of its output. For "\n[ready=1|error=|source=/x]\n"
    // the match is at 0 and the closing bracket at 26, so 24 characters from index 2 remain:
    // "ready=1|error=|source=/x".
    std::string start() const {
        setenv(kChildSwitch, "1", 1);
        const ProgramOutcome outcome =
            runProgramForOutput({program_.string(), "--gtest_filter=TesseractData.ChildReportsItsStart"});
        unsetenv(kChildSwitch);
        const size_t from = outcome.out.find("\n[ready=");
        // The whole output becomes the result, so the failed comparison shows what the copy
        // printed instead.
        if (from == std::string::npos) return "no report: " + outcome.out;
        return outcome.out.substr(from + 2, outcome.out.find("]\n", from) - from - 2);
    }

    fs::path dir_;
    fs::path program_;
};

TEST_F(LanguageFileBeside, ARegularFileIsUsedBeforeTheResource) {
    fs::copy_file(VEL_TESSERACT_ENGLISH_DATA, file());
    EXPECT_EQ(start(), "ready=1|error=|source=" + file().string());
}

TEST_F(LanguageFileBeside, UnsafeOrUnusableFilesAreLeftAlone) {
    const std::string missing = "ready=0|error=Tesseract language data is missing from this executable|source=";
    const std::string used = "ready=1|error=|source=" + file().string();
    // Here the source names the file, because it was accepted and only the engine's start failed.
    // A file that is passed over leaves the source empty.
    const std::string refused = "ready=0|error=Tesseract failed to start|source=" + file().string();
    struct Case {
        const char* name;
        void (*make)(const fs::path& file);
        std::string expected;
    };
    const Case cases[] = {
        {"a link to good data", [](const fs::path& f) { fs::create_symlink(VEL_TESSERACT_ENGLISH_DATA, f); }, missing},
        {"a folder link to good data",
         [](const fs::path& f) {
             // The link needs this name to be free. Plain remove is enough, since the loop has
             // just created the folder empty.
             fs::remove(f.parent_path());
             fs::create_directory_symlink(fs::path(VEL_TESSERACT_ENGLISH_DATA).parent_path(), f.parent_path());
         },
         missing},
        {"another user's file",
         [](const fs::path& f) {
             fs::copy_file(VEL_TESSERACT_ENGLISH_DATA, f);
             // Only root can give a file away. For other users it stays their own, so the expected
             // result switches to the used one.
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(f.c_str(), 4321, 4321), 0);
             }
         },
         ::geteuid() == 0 ? missing : used},
        {"an empty file", [](const fs::path& f) { std::ofstream(f.string()).flush(); }, missing},
        {"a file above 256 MiB",
         [](const fs::path& f) {
             std::ofstream(f.string()).flush();
             fs::resize_file(f, ocr::kMostLanguageFileBytes + 1);  // sparse: nothing is written
         },
         missing},
        {"a folder in the file's place", [](const fs::path& f) { fs::create_directory(f); }, missing},
        {"data Tesseract refuses", [](const fs::path& f) { std::ofstream(f.string()) << "not language data"; },
         refused},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // For the folder link this removes just the link, so the real language data behind it
        // survives.
        fs::remove_all(dir_ / "tessdata");
        fs::create_directory(dir_ / "tessdata");
        row.make(file());
        EXPECT_EQ(start(), row.expected);
        fs::remove_all(dir_ / "tessdata");
    }
}

}  // namespace
}  // namespace vel::test
