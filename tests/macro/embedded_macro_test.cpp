// Seals documents into copies of a small program and reads them back through the program's own
// resource, the container and the document reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "foundation/image.h"
#include "foundation/image_codec.h"
#include "foundation/json_parser.h"
#include "foundation/json_writer.h"
#include "macro/macro_document.h"
#include "support/program_run.h"
#include "support/test_files.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

using Outcome = test::ProgramOutcome;

// Used for both the sealing tool and the finished player, so a test reads exit code and output the
// same way from either.
Outcome runProgram(const std::vector<std::string>& args) { return test::runProgramForOutput(args); }

// Each test works in its own new directory, which holds the input, the sealed program and any cut
// copies, so that tests running side by side cannot overwrite each other's files.
class EmbeddedMacro : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string rather
        // than a literal. The path goes into dir_ only once the directory exists.
        std::string pattern = (fs::temp_directory_path() / "vel-embedded-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Seals with the given source option and runs the sealed copy of the probe.
    Outcome sealAndRun(const std::string& option, const std::string& bytes) {
        const fs::path input = dir_ / "input";
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the sealing tool opens the file.
        std::ofstream(input, std::ios::binary) << bytes;
        std::vector<std::string> args = {
            VEL_SEAL_TOOL, "--player", VEL_MACRO_PROBE, "--output", (dir_ / "player").string(), option};
        // The option is the last argument so far, so the input path added here directly follows
        // it. With "--empty" no path is passed, though the input file is still written.
        if (option != "--empty") {
            args.push_back(input.string());
        }
        const Outcome sealed = runProgram(args);
        // An ASSERT cannot be used in a function that returns a value. After a failed seal the run
        // below still takes place, and its outcome is what the caller gets.
        EXPECT_EQ(sealed.exitCode, 0) << sealed.out;
        return runProgram({(dir_ / "player").string()});
    }

    fs::path dir_;
};

TEST_F(EmbeddedMacro, CompleteDocumentReadsBackFieldForField) {
    Image picture;
    picture.width = 4;
    picture.height = 3;
    // Twelve pixels fill the 4 by 3 picture, and the crop in the document declares the same w and
    // h.
    picture.pixels.assign(12, 0xFF20A040u);
    const std::string png = encodeBase64(encodePng(picture));
    // The values differ from the reader's defaults nearly everywhere, so a setting that is dropped
    // on the way shows up. The empty second monitor row is there for the opposite reason: it shows
    // the defaults.
    const std::string document = R"({"format":14,"title":"Grüße \"macro\"","repeat":2,"speed":0.5,"ocrengine":1,
        "ocrpsm":4,"primaryonly":true,"controls":true,"runkey":"F9","pausekey":"disabled","stopkey":"Ctrl+F6",
        "noicon":true,"maskwindow":true,"keyrepeat":{"delayMs":400,"rate":12.5,"jitterMs":1.5},
        "recording":{"version":3,"events":[{"t":"mousemove","x":10,"y":20,"d":0.5,"label":"start"},
          {"t":"click","x":30,"recordingNode":1,"componentName":"Body"},{"t":"typetext","text":"hi"}]},
        "crops":{"crops":[{"name":"Logo","x":7,"y":8,"w":4,"h":3,"png":")" +
                                 png + R"("}]},
        "monitors":{"cycleMs":900,"gapMs":25,"botToken":"bot","chatId":"chat","discordWebhook":"hook","rows":[
          {"id":"watch","on":false,"image":"Logo","message":"Seen","popup":true,"telegram":true,"discord":true,
           "shot":true,"stop":true,"rx":1,"ry":2,"rw":3,"rh":4,"gray":true,"hsv":[1,2,3,4,5,6],"gone":true,"ai":true,
           "ask":"Why?","every":true,"aimodel":"m","aireasoning":"r","aitemp":"0.7","checkms":5000,
           "threshold":0.9,"startms":100},{}]}})";
    const Outcome run = sealAndRun("--document", document);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    json::Value got;
    json::ParseError error;
    ASSERT_TRUE(json::parse(run.out, got, &error)) << error.message << ": " << run.out;

    // Some members come back in another shape. "primaryonly" and "noicon" return inverted as
    // allMonitors and showIcon, and the three events become four steps, because the 0.5 in "d" of
    // the mouse move turns into a sleep of its own. The empty second row gets its id from its
    // position, "b2", with a threshold of 0.8 and upper band limits 179, 255, 255.
    const std::string expected = R"({"title":"Grüße \"macro\"","repeat":2,"speed":0.5,"ocrEngine":1,"ocrPageMode":4,
        "allMonitors":false,"controls":true,"runKey":"F9","pauseKey":"disabled","stopKey":"Ctrl+F6",
        "showIcon":false,"maskWindow":true,"keyRepeat":[true,400,12.5,1.5],"hasMonitors":true,"cycleMs":900,
        "gapMs":25,"botToken":"bot","chatId":"chat","discordWebhook":"hook",
        "steps":[{"t":"mousemove","label":"start","section":0,"x":10,"s":0},{"t":"sleep","label":"","section":1,"x":0,"s":0.5},
          {"t":"click","label":"","section":1,"x":30,"s":0},{"t":"typetext","label":"","section":0,"x":0,"s":0}],
        "crops":[{"name":"Logo","rect":[7,8,4,3],"size":[4,3]}],
        "rows":[{"id":"watch","on":false,"image":"Logo","message":"Seen","flags":[true,true,true,true,true,true,true,true,true],
          "region":[1,2,3,4],"band":[true,1,2,3,4,5,6],"ask":"Why?","aiModel":"m","aiReasoning":"r","aiTemp":"0.7",
          "checkMs":5000,"threshold":0.9,"startMs":100},
          {"id":"b2","on":true,"image":"","message":"","flags":[false,false,false,false,false,false,false,false,false],
          "region":[0,0,0,0],"band":[false,0,0,0,179,255,255],"ask":"","aiModel":"","aiReasoning":"","aiTemp":"",
          "checkMs":0,"threshold":0.8,"startMs":0}]})";
    json::Value want;
    ASSERT_TRUE(json::parse(expected, want, &error)) << error.message << " at " << error.offset;
    // Compare member by member so a mismatch names its field.
    ASSERT_EQ(got.size(), want.size());
    // The loop visits only the wanted keys, so the size check before it is what catches an extra
    // member in the output.
    for (const auto& [key, value] : want.entries()) {
        // Both sides go through the same dump, so the spacing and line breaks of the literal above
        // play no part in the comparison.
        EXPECT_EQ(json::dump(got.get(key), false, 4), json::dump(value, false, 4)) << key;
    }
}

// The exit code tells the cases apart: 1 for no macro, 2 for a container that cannot be read and 3
// for a document that is refused. Only the first prints nothing.
TEST_F(EmbeddedMacro, MissingDamagedAndRefusedMacros) {
    const Outcome plain = runProgram({VEL_MACRO_PROBE});
    EXPECT_EQ(plain.exitCode, 1) << "the unsealed program is the empty template";
    EXPECT_EQ(plain.out, "");

    const Outcome empty = sealAndRun("--empty", "");
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.out, "");

    const Outcome damaged = sealAndRun("--raw", "VELXPORT1\r\nAAAA\r\n");
    EXPECT_EQ(damaged.exitCode, 2);
    // Finding the text at position 0 makes this a prefix check, which leaves the reason after the
    // colon open.
    EXPECT_EQ(damaged.out.rfind("The macro in this program could not be read: ", 0), 0u) << damaged.out;

    // The sealing tool refuses it; a newer exporter's container could still reach the program.
    const Outcome newer = sealAndRun("--unchecked-document", R"({"format":15,"recording":{"events":[]}})");
    EXPECT_EQ(newer.exitCode, 3);
    EXPECT_EQ(newer.out,
              "this macro was exported by a newer version of Velmaron (format 15) and cannot be played here.");
}

// The section table sits at the end of a program file, so a copy cut short anywhere, inside the macro's own
// section or before it, is damaged; only a whole file without the section is the template.
TEST_F(EmbeddedMacro, ProgramFileCutShortIsDamagedNotTheTemplate) {
    // Only the sealed file left in the directory matters here, so the outcome of the run is
    // ignored.
    sealAndRun("--document", R"({"format":14,"recording":{"events":[]}})");
    const std::string whole = test::readFile(dir_ / "player");
    std::string error;
    EXPECT_NE(loadSealedMacro((dir_ / "player").string(), &error), "") << error;
    EXPECT_EQ(loadSealedMacro(VEL_MACRO_PROBE, &error), "");
    EXPECT_EQ(error, "") << "the unsealed program is the template";

    // This is the first place where the nine-character marker occurs in the file. One of the cuts
    // below ends 20 bytes after it starts, so the marker survives but what follows is incomplete.
    const std::size_t macroAt = whole.find("VELXPORT1");
    ASSERT_NE(macroAt, std::string::npos);
    // The lengths run from an empty file to one that lacks a single byte. The subtractions are
    // unsigned, so the program must be larger than 4096 bytes.
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{4096},
                                     macroAt + 20, whole.size() / 2, whole.size() - 4096,
                                     whole.size() - 100, whole.size() - 1}) {
        const fs::path cut = dir_ / "cut";
        std::ofstream(cut, std::ios::binary | std::ios::trunc).write(whole.data(), static_cast<std::streamsize>(length));
        // A damaged file and the template both give an empty result. Only the error text separates
        // them, which is why both are checked at every length.
        EXPECT_EQ(loadSealedMacro(cut.string(), &error), "") << length;
        EXPECT_EQ(error,
                  "The macro in this program could not be read: this program file is damaged or incomplete (an "
                  "interrupted copy leaves it so); copy it again.")
            << "cut to " << length << " bytes";
    }
}

}  // namespace
}  // namespace vel
