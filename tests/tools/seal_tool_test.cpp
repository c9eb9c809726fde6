#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "macro/sealed_container.h"
#include "platform/files/program_resources.h"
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

// Runs the tool with its standard error joined to its standard output, so a test sees its message.
Outcome runTool(const std::vector<std::string>& args) {
    std::string command = std::string("'") + VEL_SEAL_TOOL + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    return runProgram({"/bin/sh", "-c", command + " 2>&1"});
}

// Every refusal names what is wrong, exits 2 and leaves each file it was given byte for byte as it was, even
// when a written file is one of the files read under another name.
TEST_F(SealTool, RefusesToWriteOverWhatItReadsOrToSealWhatIsNoDocument) {
    const fs::path player = dir_ / "template";
    fs::copy_file(VEL_RESOURCE_PROBE, player);
    fs::create_symlink(player, dir_ / "player-link");
    fs::create_directory(dir_ / "sub");
    fs::create_directory(dir_ / "folder.json");
    const std::map<std::string, std::string> files = {
        {"doc.json", kDocument},       {"empty.json", ""},       {"broken.json", R"({"title": )"},
        {"list.json", "[1, 2]"},       {"raw", "VELXPORT1\nAAAA"},
    };
    for (const auto& [name, bytes] : files) writeFile(dir_ / name, bytes);
    fs::create_hard_link(dir_ / "doc.json", dir_ / "doc-hard-link.json");
    const std::string doc = (dir_ / "doc.json").string();
    const std::string fresh = (dir_ / "fresh").string();

    struct Case {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"--output", doc, "--document", doc}, "--output is the same file as --document"},
        {{"--output", (dir_ / "sub" / ".." / "doc.json").string(), "--document", doc},
         "--output is the same file as --document"},
        {{"--output", (dir_ / "doc-hard-link.json").string(), "--document", doc},
         "--output is the same file as --document"},
        {{"--output", player.string(), "--document", doc}, "--output is the same file as --player"},
        {{"--output", (dir_ / "player-link").string(), "--document", doc}, "--output is the same file as --player"},
        {{"--output", (dir_ / "raw").string(), "--raw-file", (dir_ / "raw").string()},
         "--output is the same file as --raw-file"},
        {{"--output", fresh, "--document", doc, "--container-out", doc}, "--container-out is the same file as --document"},
        {{"--output", fresh, "--document", doc, "--container-out", player.string()},
         "--container-out is the same file as --player"},
        {{"--output", fresh, "--document", (dir_ / "folder.json").string()}, "--document names a folder"},
        {{"--output", fresh, "--raw-file", (dir_ / "sub").string()}, "--raw-file names a folder"},
        {{"--output", fresh, "--document", (dir_ / "empty.json").string()}, "empty.json is empty"},
        {{"--output", fresh, "--document", (dir_ / "broken.json").string()}, "broken.json is not valid JSON (offset"},
        {{"--output", fresh, "--document", (dir_ / "list.json").string()}, "list.json holds no JSON object"},
    };
    const std::string playerBytes = readFile(player);
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--player", player.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome outcome = runTool(args);
        const std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(outcome.exitCode, 2) << shown << "\n" << outcome.out;
        EXPECT_NE(outcome.out.find(c.expected), std::string::npos) << shown << "\n" << outcome.out;
        EXPECT_EQ(readFile(player), playerBytes) << shown;
        for (const auto& [name, bytes] : files) EXPECT_EQ(readFile(dir_ / name), bytes) << shown << ": " << name;
        EXPECT_FALSE(fs::exists(fresh)) << shown;
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "folder.json"));
    EXPECT_TRUE(fs::is_empty(dir_ / "sub"));
}

}  // namespace
}  // namespace vel
