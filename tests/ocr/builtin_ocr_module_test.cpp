#include <gtest/gtest.h>

#include "ocr/read_result.h"
#include "support/rendered_text.h"
#include "platform/files/program_module.h"

namespace vel::ocr {
namespace {

// The engine inside a module loaded from a memory file finds its models in the program's file, not in the
// module's, and reads as it does when linked in.
TEST(BuiltinOcrModule, ReadsTextWhenLoadedFromAMemoryFile) {
    std::string error;
    void* function = platform::loadProgramModuleFunction("OCRPROBE", 1, "velmaron_ocr_probe_read", error);
    ASSERT_NE(function, nullptr) << error;
    using Read = ReadResult (*)(const Image&, Point);
    const auto read = reinterpret_cast<Read>(reinterpret_cast<void* (*)()>(function)());

    vel::test::TextPicture scene;
    scene.texts = {{10, 35, "Module reads"}};
    const ReadResult result = read(vel::test::renderText(scene), Point{5, 6});
    ASSERT_EQ(result.lines.size(), 1u) << result.text;
    EXPECT_EQ(result.text, "Module reads");
    EXPECT_GT(result.lines[0].box.x, 5);
}

}  // namespace
}  // namespace vel::ocr
