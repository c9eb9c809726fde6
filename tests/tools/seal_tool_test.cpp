#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "macro/sealed_container.h"
#include "platform/program_resources.h"
#include "support/program_run.h"
#include "support/test_files.h"

namespace vel {
namespace {

using test::readFile;

namespace fs = std::filesystem;

using Outcome = test::ProgramOutcome;

Outcome runProgram(const std::vector<std::string>& args) { return test::runProgramForOutput(args); }

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class SealTool : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vel-seal-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    Outcome seal(const std::vector<std::string>& extra, const fs::path& player = VEL_RESOURCE_PROBE) {
        std::vector<std::string> args = {VEL_SEAL_TOOL, "--player", player.string(), "--output", sealed().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return runProgram(args);
    }
    Outcome probe(const fs::path& program) { return runProgram({program.string(), "VELMARONMACRO", "1"}); }
    fs::path sealed() const { return dir_ / "player"; }

    fs::path dir_;
};

const std::string kDocument = R"({"version":14,"title":"Grüße","script":{"events":[]}})";

TEST_F(SealTool, SealedDocumentReadsBackThroughTheProgramAndSurvivesStrip) {
    writeFile(dir_ / "doc.json", kDocument);
    ASSERT_EQ(seal({"--document", (dir_ / "doc.json").string(), "--container-out", (dir_ / "c.txt").string()}).exitCode,
              0);
    const std::string container = readFile(dir_ / "c.txt");
    ASSERT_TRUE(container.starts_with("VELXPORT1\r\n"));

    // The sealed copy finds its own resource; the original stays the empty template.
    EXPECT_EQ(probe(VEL_RESOURCE_PROBE).exitCode, 1);
    Outcome own = probe(sealed());
    ASSERT_EQ(own.exitCode, 0);
    EXPECT_EQ(own.out, container);

    std::string document;
    std::string error;
    EXPECT_TRUE(openMacroContainer(own.out, document, &error)) << error;
    EXPECT_EQ(document, kDocument);

    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(platform::readResourceFromFile(sealed().string(), "VELMARONMACRO", 1, bytes, error)) << error;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), container);

    ASSERT_EQ(runProgram({VEL_STRIP, sealed().string()}).exitCode, 0);
    own = probe(sealed());
    ASSERT_EQ(own.exitCode, 0);
    EXPECT_EQ(own.out, container);
}

TEST_F(SealTool, ResealingReplacesTheMacro) {
    writeFile(dir_ / "a.json", R"({"title":"A"})");
    writeFile(dir_ / "b.json", R"({"title":"B"})");
    ASSERT_EQ(seal({"--document", (dir_ / "a.json").string()}).exitCode, 0);
    fs::rename(sealed(), dir_ / "first");
    ASSERT_EQ(seal({"--document", (dir_ / "b.json").string()}, dir_ / "first").exitCode, 0);

    std::string document;
    ASSERT_TRUE(openMacroContainer(probe(sealed()).out, document, nullptr));
    EXPECT_EQ(document, R"({"title":"B"})");
}

TEST_F(SealTool, StoresRawBytesAndEmptySectionsForBrokenPlayers) {
    const std::string broken = std::string("VELXPORT1\nnot base64\0!", 23);
    writeFile(dir_ / "raw", broken);
    ASSERT_EQ(seal({"--raw-file", (dir_ / "raw").string()}).exitCode, 0);
    const Outcome raw = probe(sealed());
    ASSERT_EQ(raw.exitCode, 0);
    EXPECT_EQ(raw.out, broken);
    std::string document;
    std::string error;
    EXPECT_FALSE(openMacroContainer(raw.out, document, &error));
    EXPECT_EQ(error, "This program's macro failed its integrity check (it is damaged or has been altered).");

    ASSERT_EQ(seal({"--raw", "VELXPORT1"}).exitCode, 0);  // text given on the command line
    EXPECT_EQ(probe(sealed()).out, "VELXPORT1");

    ASSERT_EQ(seal({"--empty"}).exitCode, 0);
    EXPECT_EQ(probe(sealed()).exitCode, 1);  // an empty section is no resource
}

TEST_F(SealTool, RefusesBadUse) {
    writeFile(dir_ / "doc.json", kDocument);
    writeFile(dir_ / "not-elf", "just text");
    EXPECT_EQ(seal({}).exitCode, 2);
    EXPECT_EQ(seal({"--empty", "--document", (dir_ / "doc.json").string()}).exitCode, 2);
    EXPECT_EQ(seal({"--bogus"}).exitCode, 2);
    EXPECT_EQ(seal({"--document", (dir_ / "missing.json").string()}).exitCode, 1);
    EXPECT_EQ(seal({"--raw-file", (dir_ / "missing").string()}).exitCode, 1);
    EXPECT_EQ(seal({"--raw", "x", "--empty"}).exitCode, 2);
    EXPECT_EQ(seal({"--document", (dir_ / "doc.json").string()}, dir_ / "not-elf").exitCode, 1);
    // No section-contents file is left behind on failure.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename().string().find(".section-"), std::string::npos) << entry.path();
    }
}

TEST_F(SealTool, HelpGoesToStandardOutput) {
    const Outcome help = runProgram({VEL_SEAL_TOOL, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: velmaron-seal --player PLAYER --output OUTPUT"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--document DOC.json"), std::string::npos) << help.out;
}

// A folder where a file belongs is named as such, not left to objcopy's own words about it.
TEST_F(SealTool, SaysWhichPathIsAFolder) {
    writeFile(dir_ / "doc.json", kDocument);
    fs::create_directory(dir_ / "out");
    const std::string document = (dir_ / "doc.json").string();
    struct Case {
        std::string player, output, expected;
    } cases[] = {
        {VEL_RESOURCE_PROBE, (dir_ / "out").string(), "--output names a folder"},
        {dir_.string(), (dir_ / "x").string(), "--player names a folder"},
        {(dir_ / "none").string(), (dir_ / "x").string(), "--player names no file"},
        {VEL_RESOURCE_PROBE, (dir_ / "none" / "x").string(), "the folder of --output does not exist"},
    };
    for (const Case& c : cases) {
        const std::string command = std::string(VEL_SEAL_TOOL) + " --player '" + c.player + "' --output '" + c.output +
                                    "' --document '" + document + "' 2>&1";
        const Outcome outcome = runProgram({"/bin/sh", "-c", command});
        EXPECT_EQ(outcome.exitCode, 2) << command;
        EXPECT_NE(outcome.out.find(c.expected), std::string::npos) << outcome.out;
        EXPECT_EQ(outcome.out.find("objcopy"), std::string::npos) << outcome.out;
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

}  // namespace
}  // namespace vel
