#include "ocr/builtin_ocr.h"

#include <gtest/gtest.h>

#include "ocr/rendered_text.h"

namespace vel::ocr {
namespace {

using test::comparable;
using test::renderText;
using test::TextScene;

TEST(BuiltinOcr, Smoke) {
    ASSERT_TRUE(builtinOcr().ready) << builtinOcr().error;
    TextScene scene;
    scene.texts = {{10, 35, "Settings saved"}};
    const Image picture = renderText(scene);
    ASSERT_FALSE(picture.empty());
    const ReadResult result = recognizeBuiltin(picture, Point{});
    ASSERT_EQ(result.lines.size(), 1u) << result.text;
    EXPECT_EQ(comparable(result.text), "settingssaved");
    const Rect ink = test::inkBounds(picture, 0xffffff, Rect{0, 0, picture.width, picture.height});
    const Rect box = result.lines[0].box;
    printf("ink %d %d %d %d box %d %d %d %d conf %f ms %f\n", ink.x, ink.y, ink.w, ink.h, box.x, box.y, box.w, box.h,
           result.lines[0].confidence, result.elapsedMs);
}

}  // namespace
}  // namespace vel::ocr
