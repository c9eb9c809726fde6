#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "macro/sealed_container.h"
#include "platform/files/program_resources.h"
#include "support/program_run.h"
#include "support/test_files.h"
#include "support/wait_until.h"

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

const std::string kDocument =
    R"({"format":14,"title":"Grüße","recording":{"version":4,"events":[{"t":"comment","text":"hi"}]}})";

// The smallest document the player plays: a format and a script of one step.
std::string macro(const std::string& title) {
    return R"({"format":14,"title":")" + title + R"(","recording":{"version":4,"events":[{"t":"comment"}]}})";
}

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
    writeFile(dir_ / "a.json", macro("A"));
    writeFile(dir_ / "b.json", macro("B"));
    ASSERT_EQ(seal({"--document", (dir_ / "a.json").string()}).exitCode, 0);
    fs::rename(sealed(), dir_ / "first");
    ASSERT_EQ(seal({"--document", (dir_ / "b.json").string()}, dir_ / "first").exitCode, 0);

    std::string document;
    ASSERT_TRUE(openMacroContainer(probe(sealed()).out, document, nullptr));
    EXPECT_EQ(document, macro("B"));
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

    // A document the player will refuse, sealed on purpose for the player's own messages.
    writeFile(dir_ / "no-macro.json", R"({"a":1})");
    ASSERT_EQ(seal({"--unchecked-document", (dir_ / "no-macro.json").string()}).exitCode, 0);
    std::string unchecked;
    ASSERT_TRUE(openMacroContainer(probe(sealed()).out, unchecked, &error)) << error;
    EXPECT_EQ(unchecked, R"({"a":1})");
}

TEST_F(SealTool, RefusesBadUse) {
    writeFile(dir_ / "doc.json", kDocument);
    EXPECT_EQ(seal({}).exitCode, 2);
    EXPECT_EQ(seal({"--empty", "--document", (dir_ / "doc.json").string()}).exitCode, 2);
    EXPECT_EQ(seal({"--bogus"}).exitCode, 2);
    EXPECT_EQ(seal({"--document", (dir_ / "missing.json").string()}).exitCode, 1);
    EXPECT_EQ(seal({"--raw-file", (dir_ / "missing").string()}).exitCode, 1);
    EXPECT_EQ(seal({"--raw", "x", "--empty"}).exitCode, 2);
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

// Runs the tool with its standard error joined to its standard output, so a test sees its message; `prefix`
// goes before it in the shell's command (a limit to run it under).
Outcome runTool(const std::vector<std::string>& args, const std::string& prefix = "") {
    std::string command = prefix + "'" + VEL_SEAL_TOOL + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    return runProgram({"/bin/sh", "-c", command + " 2>&1"});
}

// The names in a folder, to see that a refused or failed sealing left nothing of its own there.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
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
        // JSON objects the player's reader refuses: each must be refused for what it lacks, not sealed into a
        // player that would then blame a newer version.
        {"no-macro.json", R"({"a":1})"},
        {"no-script.json", R"({"format":14,"title":"T"})"},
        {"format-zero.json", R"({"format":0,"recording":{"events":[]}})"},
        {"format-text.json", R"({"format":"14","recording":{"events":[]}})"},
        {"no-events.json", R"({"format":14,"recording":{"steps":[]}})"},
        {"newer.json", R"({"format":15,"recording":{"events":[]}})"},
        {"unknown-step.json", R"({"format":14,"recording":{"events":[{"t":"comment"},{"t":"teleport"}]}})"},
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
        {{"--output", fresh, "--document", (dir_ / "no-macro.json").string()},
         "no-macro.json is no macro document: it lacks \"format\" (its format number) and \"recording\" (the "
         "script: an object with an \"events\" array); nothing was written"},
        {{"--output", fresh, "--document", (dir_ / "no-script.json").string()},
         "no-script.json is no macro document: it lacks \"recording\""},
        {{"--output", fresh, "--document", (dir_ / "format-zero.json").string()},
         "lacks a \"format\" of 1 or more (it has 0); nothing"},
        {{"--output", fresh, "--document", (dir_ / "format-text.json").string()},
         "lacks a whole number as its \"format\"; nothing"},
        {{"--output", fresh, "--document", (dir_ / "no-events.json").string()},
         "lacks an \"events\" array in its \"recording\""},
        {{"--output", fresh, "--document", (dir_ / "newer.json").string()},
         "newer.json is a macro document the player cannot play: this macro was exported by a newer version of "
         "Velmaron (format 15) and cannot be played here; nothing was written"},
        {{"--output", fresh, "--document", (dir_ / "unknown-step.json").string()},
         "cannot play: event 2 has an unknown or missing type"},
    };
    const std::string playerBytes = readFile(player);
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--player", player.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome outcome = runTool(args);
        const std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(outcome.exitCode, 2) << shown << "\n" << outcome.out;
        EXPECT_NE(outcome.out.find(c.expected), std::string::npos) << shown << "\n" << outcome.out;
        EXPECT_TRUE(outcome.out.starts_with("velmaron-seal: ") && outcome.out.find('\n') + 1 == outcome.out.size())
            << "one line of the tool's own: " << outcome.out;
        EXPECT_EQ(readFile(player), playerBytes) << shown;
        for (const auto& [name, bytes] : files) EXPECT_EQ(readFile(dir_ / name), bytes) << shown << ": " << name;
        EXPECT_FALSE(fs::exists(fresh)) << shown;
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "folder.json"));
    EXPECT_TRUE(fs::is_empty(dir_ / "sub"));
}

// What cannot be written whole (a FIFO, a device, one file for both outputs) and what is no player of this
// build is refused in the tool's own line, before objcopy could run and say something about it in its words.
TEST_F(SealTool, RefusesTargetsThatCannotBeWrittenWholeAndPlayersThatAreNone) {
    const fs::path player = dir_ / "template";
    fs::copy_file(VEL_RESOURCE_PROBE, player);
    writeFile(dir_ / "doc.json", kDocument);
    writeFile(dir_ / "not-elf", "just text");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir_ / "sub");
    fs::create_directory_symlink(dir_ / "sub", dir_ / "sub-link");
    // A player of a build with other sealing settings could only call the macro sealed here damaged.
    writeFile(dir_ / "other-mark", "VELXPORT1 0000000000000000");
    ASSERT_EQ(runProgram({VEL_OBJCOPY, "--update-section",
                          ".velrsrc.VELMARONPLAYER.1=" + (dir_ / "other-mark").string(), player.string(),
                          (dir_ / "other-build").string()})
                  .exitCode,
              0);
    const std::string fresh = (dir_ / "sub" / "fresh").string();
    const std::string doc = (dir_ / "doc.json").string();
    // Links to written files not there yet: the write would follow them to that file.
    fs::create_symlink(fresh, dir_ / "to-fresh");
    fs::create_symlink("to-fresh", dir_ / "to-to-fresh");
    fs::create_symlink(dir_ / "sub" / "container.txt", dir_ / "to-container");
    fs::create_symlink("loop", dir_ / "loop");

    struct Case {
        std::string player;
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {player.string(), {"--output", (dir_ / "fifo").string()}, "--output names a FIFO"},
        {player.string(), {"--output", "/dev/null"}, "--output names a character device"},
        {player.string(), {"--output", fresh, "--container-out", (dir_ / "fifo").string()},
         "--container-out names a FIFO"},
        {player.string(), {"--output", fresh, "--container-out", fresh}, "--container-out is the same file as --output"},
        {player.string(),
         {"--output", fresh, "--container-out", (dir_ / "sub" / ".." / "sub" / "fresh").string()},
         "--container-out is the same file as --output"},
        {player.string(),
         {"--output", fresh, "--container-out", (dir_ / "sub-link" / "fresh").string()},
         "--container-out is the same file as --output"},
        {player.string(),
         {"--output", fresh, "--container-out", (dir_ / "to-fresh").string()},
         "--container-out is the same file as --output"},
        {player.string(),
         {"--output", fresh, "--container-out", (dir_ / "to-to-fresh").string()},
         "--container-out is the same file as --output"},
        {player.string(),
         {"--output", (dir_ / "to-container").string(), "--container-out", (dir_ / "sub" / "container.txt").string()},
         "--container-out is the same file as --output"},
        {player.string(),
         {"--output", (dir_ / "loop").string()},
         "--output is a symbolic link that leads back to itself"},
        {(dir_ / "not-elf").string(), {"--output", fresh}, "--player is no program file"},
        {(dir_ / "fifo").string(), {"--output", fresh}, "--player names a FIFO"},
        {VEL_SEAL_TOOL, {"--output", fresh}, "--player is a program but no Velmaron player"},
        {(dir_ / "other-build").string(), {"--output", fresh}, "--player is a player built with other sealing settings"},
    };
    const std::set<std::string> before = namesIn(dir_);
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--player", c.player, "--document", doc};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome outcome = runTool(args);
        const std::string shown = testing::PrintToString(args);
        EXPECT_EQ(outcome.exitCode, 2) << shown << "\n" << outcome.out;
        EXPECT_NE(outcome.out.find(c.expected), std::string::npos) << shown << "\n" << outcome.out;
        EXPECT_TRUE(outcome.out.starts_with("velmaron-seal: ") && outcome.out.find('\n') + 1 == outcome.out.size())
            << "one line of the tool's own: " << outcome.out;
        EXPECT_EQ(outcome.out.find("objcopy"), std::string::npos) << outcome.out;
        EXPECT_EQ(namesIn(dir_), before) << shown;
        EXPECT_TRUE(fs::is_empty(dir_ / "sub")) << shown;
        EXPECT_TRUE(fs::is_fifo(dir_ / "fifo")) << shown;
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A sealing tried over a player and its container sealed before, both copied into a folder of their own (a
// small file system there, for a full disk), and what it left there: the tool's words, its exit code, and the
// files, their mode and the names in that folder afterwards.
class FailedSealing : public SealTool {
protected:
    struct Left {
        int exitCode = -1;
        std::string said;
        std::string player;
        std::string container;
        std::string mode;
        std::set<std::string> names;
    };

    void SetUp() override {
        SealTool::SetUp();
        writeFile(dir_ / "small.json", macro("small"));
        ASSERT_EQ(seal({"--document", (dir_ / "small.json").string(), "--container-out",
                        (dir_ / "old-container").string()})
                      .exitCode,
                  0);
        fs::rename(sealed(), dir_ / "old-player");
        oldPlayer_ = readFile(dir_ / "old-player");
        oldContainer_ = readFile(dir_ / "old-container");
        writeFile(dir_ / "big.json", macro(std::string(256 * 1024, 'x')));
        // The new section's contents: the magic line, then nonce, text and tag in Base64.
        const std::uintmax_t sealedBytes = 12 + fs::file_size(dir_ / "big.json") + 16;
        containerBytes_ = 11 + 4 * ((sealedBytes + 2) / 3) + 2;
    }

    // Runs the sealing through a script: `mount` (a command that mounts a file system over the folder, or
    // nothing), `toolPrefix` before the tool's command, `wrapper` before the shell (a namespace to run in).
    Left attempt(const std::string& mount, const std::string& toolPrefix, const std::vector<std::string>& wrapper = {},
                 const std::string& extraArgs = "") {
        const fs::path disk = dir_ / "disk";
        fs::remove_all(disk);
        fs::create_directory(disk);
        const std::string d = "'" + disk.string() + "'";
        const std::string out = "'" + dir_.string() + "/";
        const std::string tool = toolPrefix + "'" + VEL_SEAL_TOOL + "' --player '" + VEL_RESOURCE_PROBE +
                                 "' --output " + d + "/player --document '" + (dir_ / "big.json").string() +
                                 "' --container-out " + d + "/container.txt " + extraArgs;
        const std::string script = "set -e\n" + mount + "\n" +
                                   "cp " + out + "old-player' " + d + "/player\n" +
                                   "cp " + out + "old-container' " + d + "/container.txt\n" +
                                   "set +e\n" +
                                   tool + " >" + out + "said' 2>&1\n" +
                                   "echo $? >" + out + "code'\n" +
                                   "cp " + d + "/player " + out + "left-player'\n" +
                                   "cp " + d + "/container.txt " + out + "left-container'\n" +
                                   "stat -c %a " + d + "/player >" + out + "left-mode'\n" +
                                   "ls -A " + d + " >" + out + "left-names'\n";
        writeFile(dir_ / "attempt.sh", script);
        std::vector<std::string> args = wrapper;
        args.insert(args.end(), {"/bin/sh", (dir_ / "attempt.sh").string()});
        const Outcome ran = runProgram(args);
        EXPECT_EQ(ran.exitCode, 0) << "the attempt's script failed:\n" << script;

        Left left;
        left.said = readFile(dir_ / "said");
        const std::string code = readFile(dir_ / "code");
        std::from_chars(code.data(), code.data() + code.size(), left.exitCode);
        left.player = readFile(dir_ / "left-player");
        left.container = readFile(dir_ / "left-container");
        left.mode = readFile(dir_ / "left-mode");
        std::istringstream names(readFile(dir_ / "left-names"));
        for (std::string name; std::getline(names, name);) left.names.insert(name);
        return left;
    }

    // The failure's one line, and the old files as they were with nothing beside them.
    void expectOldFilesKept(const Left& left, const std::string& expected, const std::string& shown) {
        EXPECT_EQ(left.exitCode, 1) << shown << "\n" << left.said;
        EXPECT_TRUE(left.said.starts_with("velmaron-seal: could not write " + (dir_ / "disk").string() + "/"))
            << shown << "\n" << left.said;
        EXPECT_NE(left.said.find(expected), std::string::npos) << shown << "\n" << left.said;
        EXPECT_TRUE(left.said.ends_with("; the files given are as they were\n")) << shown << "\n" << left.said;
        EXPECT_EQ(left.said.find('\n') + 1, left.said.size()) << "one line: " << left.said;
        EXPECT_EQ(left.player, oldPlayer_) << shown;
        EXPECT_EQ(left.container, oldContainer_) << shown;
        EXPECT_EQ(left.mode, "755\n") << shown;
        EXPECT_EQ(left.names, (std::set<std::string>{"container.txt", "player"})) << shown;
    }

    std::string oldPlayer_;
    std::string oldContainer_;
    std::uintmax_t containerBytes_ = 0;
};

// A file-size limit (ulimit -f) fails the write it stops, the tool's own or objcopy's, and the tool says so:
// objcopy's own words would call it a full disk, and an unhandled SIGXFSZ would end the tool with no word and
// its staging folder left.
TEST_F(FailedSealing, AFileSizeLimitIsNamedAndLeavesTheOldFilesWhole) {
    struct Case {
        const char* where;
        std::uintmax_t limit;
    } cases[] = {
        {"the section's contents", containerBytes_ / 2},
        // Room for the section's contents, but not for the program, which is the probe and that section.
        {"the program objcopy writes", containerBytes_ + 1024},
    };
    for (const Case& c : cases) {
        const std::string limit = std::to_string(c.limit);
        const Left left = attempt("", "prlimit --fsize=" + limit + " -- ");
        expectOldFilesKept(left,
                           ": the file would be larger than the file-size limit (ulimit -f) of " + limit +
                               " bytes allows (write: File too large)",
                           c.where);
    }
    // Without the limit the same sealing goes through and replaces both.
    const Left sealedWhole = attempt("", "");
    EXPECT_EQ(sealedWhole.exitCode, 0) << sealedWhole.said;
    EXPECT_EQ(sealedWhole.said, "");
    EXPECT_EQ(sealedWhole.names, (std::set<std::string>{"container.txt", "player"}));
    std::string document;
    ASSERT_TRUE(openMacroContainer(sealedWhole.container, document, nullptr));
    EXPECT_EQ(document, macro(std::string(256 * 1024, 'x')));
}

// The commands that give a test a file system of its own, in a private mount namespace: as root, or as a user
// where unprivileged user namespaces are allowed. Empty where neither can mount.
std::vector<std::string> privateMountNamespace(const fs::path& folder) {
    for (const char* wrapper : {"unshare -m", "unshare -r -m"}) {
        const std::string probe = std::string(wrapper) + " mount -t tmpfs -o size=64k tmpfs '" + folder.string() + "'";
        if (runProgram({"/bin/sh", "-c", probe + " 2>/dev/null"}).exitCode != 0) continue;
        std::vector<std::string> words;
        std::istringstream split(wrapper);
        for (std::string word; split >> word;) words.push_back(word);
        return words;
    }
    return {};
}

// A full disk, wherever the write meets it, is named as such. objcopy's own reason would otherwise have gone
// to a file on that very disk.
TEST_F(FailedSealing, AFullDiskIsNamedAndLeavesTheOldFilesWhole) {
    const std::vector<std::string> wrapper = privateMountNamespace(dir_);
    if (wrapper.empty()) {
        GTEST_SKIP() << "no private mount namespace here (unshare -m needs root or user namespaces), so no small "
                        "file system to fill: the full-disk cases were not run";
    }
    const auto pages = [](std::uintmax_t bytes) { return (bytes + 4095) / 4096 * 4096; };
    const std::uintmax_t kept = pages(oldPlayer_.size()) + pages(oldContainer_.size());
    const std::uintmax_t program = fs::file_size(VEL_RESOURCE_PROBE) + containerBytes_;
    struct Case {
        const char* where;
        std::uintmax_t room;  // free space beside the old files
    } cases[] = {
        {"the section's contents", containerBytes_ / 2},
        {"the program objcopy writes", containerBytes_ + program / 2},
        {"the container file", containerBytes_ + program + containerBytes_ / 2},
    };
    for (const Case& c : cases) {
        const std::string mount = "mount -t tmpfs -o size=" + std::to_string(kept + c.room) + " tmpfs '" +
                                  (dir_ / "disk").string() + "'";
        const Left left = attempt(mount, "", wrapper);
        expectOldFilesKept(left, ": the disk is full (", c.where);
    }
}

// A stop (Ctrl+C, SIGTERM, SIGHUP) the tool hears before it puts the new files in place keeps the old ones:
// while objcopy runs, and after it ended, while the copies go to the disk right before the rename.
TEST_F(FailedSealing, AStopBeforeTheRenameKeepsTheOldFiles) {
    // An objcopy that writes half a program, stops the tool, and would then go on for long: the tool ends it.
    const fs::path stopping = dir_ / "stopping-objcopy";
    const std::string ended = (dir_ / "objcopy-ended").string();
    writeFile(stopping, "#!/bin/sh\nfor last; do :; done\necho half > \"$last\"\n"
                        "trap 'kill $!; echo ended > \"" + ended + "\"; exit 1' TERM\n"
                        "sleep 30 2>/dev/null &\nkill -TERM $PPID\nwait\n");
    fs::permissions(stopping, fs::perms::owner_all);
    const std::string stopAtSync = std::string("ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD='") +
                                   VEL_STOP_AT_SYNC + "' VEL_STOP_AT_SYNC_OF=";
    struct Case {
        const char* when;
        std::string prefix;
        std::string extraArgs;
        int signal;
    } cases[] = {
        {"while objcopy runs", "", "--objcopy '" + stopping.string() + "'", 15},
        {"after objcopy, as the program goes to the disk", stopAtSync + "player VEL_STOP_SIGNAL=2 ", "", 2},
        {"after objcopy, as the program goes to the disk", stopAtSync + "player VEL_STOP_SIGNAL=15 ", "", 15},
        {"after objcopy, as the program goes to the disk", stopAtSync + "player VEL_STOP_SIGNAL=1 ", "", 1},
        {"after objcopy, as the container goes to the disk", stopAtSync + "container.txt VEL_STOP_SIGNAL=15 ", "", 15},
    };
    for (const Case& c : cases) {
        const Left left = attempt("", c.prefix, {}, c.extraArgs);
        EXPECT_EQ(left.said, "velmaron-seal: stopped by signal " + std::to_string(c.signal) + " before " +
                                 (dir_ / "disk" / "player").string() +
                                 " was replaced; the files given are as they were\n")
            << c.when;
        EXPECT_EQ(left.exitCode, 1) << c.when;
        EXPECT_EQ(left.player, oldPlayer_) << c.when;
        EXPECT_EQ(left.container, oldContainer_) << c.when;
        EXPECT_EQ(left.names, (std::set<std::string>{"container.txt", "player"})) << c.when;
    }
    EXPECT_TRUE(fs::exists(ended)) << "objcopy went on after the stop";
}

// Killed outright, the tool cannot clean up, but objcopy ends with it instead of finishing a copy no one will
// use, and what is left is a folder the user sees beside the output, named after it.
TEST_F(SealTool, KilledOutrightItTakesObjcopyWithItAndLeavesAFolderInSight) {
    writeFile(dir_ / "doc.json", kDocument);
    // An objcopy that notes its id, begins its output, has the tool killed and then would go on for long.
    const fs::path killing = dir_ / "killing-objcopy";
    writeFile(killing, "#!/bin/sh\nfor last; do :; done\necho $$ > \"" + (dir_ / "objcopy-pid").string() +
                           "\"\necho half > \"$last\"\nkill -KILL $PPID\nexec sleep 60\n");
    fs::permissions(killing, fs::perms::owner_all);
    const std::set<std::string> before = namesIn(dir_);
    const Outcome killed = runTool({"--player", VEL_RESOURCE_PROBE, "--output", sealed().string(), "--document",
                                    (dir_ / "doc.json").string(), "--objcopy", killing.string()});
    EXPECT_EQ(killed.exitCode, 128 + 9) << killed.out;

    pid_t objcopy = 0;
    const std::string pid = readFile(dir_ / "objcopy-pid");
    std::from_chars(pid.data(), pid.data() + pid.size(), objcopy);
    ASSERT_GT(objcopy, 0);
    EXPECT_TRUE(test::waitUntil([&] { return !test::processRuns(objcopy); }, std::chrono::seconds(20)))
        << "objcopy outlived the tool";
    if (test::processRuns(objcopy)) ::kill(objcopy, SIGKILL);

    std::set<std::string> left = namesIn(dir_);
    left.erase("objcopy-pid");
    std::vector<std::string> added;
    std::ranges::set_difference(left, before, std::back_inserter(added));
    ASSERT_EQ(added.size(), 1u) << testing::PrintToString(added);
    EXPECT_TRUE(added[0].starts_with("player.sealing-") && added[0].size() == std::string("player.sealing-").size() + 6)
        << added[0];
    EXPECT_TRUE(fs::is_directory(dir_ / added[0]));
    EXPECT_FALSE(fs::exists(sealed()));
}

// A link given as a file to write keeps pointing where it did, and the file it points to is written, even one
// not there yet; so a link to the other written file, there or not, is refused like that file's own name.
TEST_F(SealTool, ALinkToAFileNotThereYetIsFollowed) {
    writeFile(dir_ / "doc.json", kDocument);
    fs::create_directory(dir_ / "sub");
    fs::create_symlink("sub/sealed", dir_ / "link");
    const Outcome through = runTool({"--player", VEL_RESOURCE_PROBE, "--output", (dir_ / "link").string(),
                                     "--document", (dir_ / "doc.json").string(), "--container-out",
                                     (dir_ / "sub" / "container.txt").string()});
    ASSERT_EQ(through.exitCode, 0) << through.out;
    EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
    EXPECT_EQ(probe(dir_ / "sub" / "sealed").out, readFile(dir_ / "sub" / "container.txt"));
    EXPECT_EQ(namesIn(dir_ / "sub"), (std::set<std::string>{"container.txt", "sealed"}));
}

}  // namespace
}  // namespace vel
