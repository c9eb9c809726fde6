/*
 * Checks how the alert picture is chosen, grabbed, scaled and encoded, and how an alert's position
 * is put into words. The settings pick a source rectangle, a screen reader made of two functions
 * supplies the desktop size and the pixels, and the result comes back as encoded bytes. The tests
 * put a fake reader in place of the screen, so they can read back the rectangle asked for, and
 * they decode the bytes again to see size and format. No picture is reported as empty bytes, which
 * is what the failing cases look for.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "foundation/image_codec.h"
#include "macro/crop_library.h"
#include "monitor/alert.h"
#include "notify/alert_picture.h"

namespace vel::notify {
namespace {

// The width is cast before the multiplication so that the pixel count is worked out in size_t, not
// in 32 bits.
Image filled(std::int32_t width, std::int32_t height, std::uint32_t pixel = 0xFF336699) {
    return Image{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, pixel)};
}

// A desktop of the given size whose grabs record the rectangle asked for.
struct FakeScreen {
    Rect desktop;
    std::vector<Rect> grabs;
    // Both functions capture this, so the FakeScreen must outlive the reader and stay where it is.
    // A grab answers with a picture of exactly the size asked for, which lets the decoded size
    // stand for the grabbed one.
    ScreenReader reader() {
        return {[this] { return desktop; },
                [this](const Rect& rect) {
                    grabs.push_back(rect);
                    return filled(rect.w, rect.h);
                }};
    }
};

TEST(AlertPicture, FitLongSideSizes) {
    const struct {
        // The long side is brought down to the limit and the other follows in proportion: 2160 *
        // 2560 / 3840 = 1440, and 1000 * 1280 / 5000 = 256. For 10000x1 the short side would come
        // to 0.128, so it is held at 1. A long side equal to the limit, or a limit of 0 or below,
        // leaves the size alone.
        std::int32_t width, height, limit, outWidth, outHeight;
    } cases[] = {
        {3840, 2160, 2560, 2560, 1440}, {1000, 5000, 1280, 256, 1280}, {2560, 1000, 2560, 2560, 1000},
        {10000, 1, 1280, 1280, 1},      {5000, 5000, 0, 5000, 5000},   {5000, 5000, -1, 5000, 5000},
    };
    for (const auto& c : cases) {
        const Image out = fitLongSide(filled(c.width, c.height), c.limit);
        EXPECT_EQ(out.width, c.outWidth) << c.width << "x" << c.height << " limit " << c.limit;
        EXPECT_EQ(out.height, c.outHeight) << c.width << "x" << c.height << " limit " << c.limit;
        EXPECT_EQ(out.pixels.size(), static_cast<std::size_t>(out.width) * out.height);
    }
}

TEST(AlertPicture, FitLongSideBlendsEveryChannelAlone) {
    // Halving a 4x1 picture samples at source x 0.5 and 2.5: each channel is the mean of its two neighbours.
    const Image source{4, 1, {0x00000000, 0xFF10FF20, 0x80808080, 0x00000000}};
    // The first result pixel mixes 0x00000000 with 0xFF10FF20. Alpha and green average 127.5 and
    // round up to 0x80, red gives 0x08 and blue 0x10. The second halves 0x80 to 0x40 in all four
    // channels.
    const Image out = fitLongSide(source, 2);
    ASSERT_EQ(out.width, 2);
    EXPECT_EQ(out.pixels[0], 0x80088010u);
    EXPECT_EQ(out.pixels[1], 0x40404040u);
    // A uniform picture stays uniform, alpha included.
    for (const std::uint32_t pixel : fitLongSide(filled(300, 200), 100).pixels) EXPECT_EQ(pixel, 0xFF336699u);
}

TEST(AlertPicture, SourceAndQualityPickTheRectangleSizeAndFormat) {
    FakeScreen screen{{0, 0, 3840, 2160}, {}};
    NotifierSettings settings;
    // Source 2 takes the whole desktop. The quality is left at its default here, which limits the
    // long side to 2560.
    settings.pictureSource = 2;
    const Image desktopJpeg = decodeImage(makeAlertPicture(settings, nullptr, screen.reader()));
    EXPECT_EQ(desktopJpeg.width, 2560);
    EXPECT_EQ(desktopJpeg.height, 1440);

    settings.imageQuality = 4;
    const Bytes png = makeAlertPicture(settings, nullptr, screen.reader());
    EXPECT_STREQ(pictureMimeType(png), "image/png");
    EXPECT_EQ(decodeImage(png).width, 3840) << "the top quality is never scaled";

    settings.imageQuality = 2;
    settings.pictureSource = 3;
    settings.pictureRect = {10, 20, 0, 50};
    // Cleared so that grabs 0 and 1 belong to the two calls that follow.
    screen.grabs.clear();
    EXPECT_FALSE(makeAlertPicture(settings, nullptr, screen.reader()).empty());
    settings.pictureRect = {10, 20, 30, 40};
    EXPECT_FALSE(makeAlertPicture(settings, nullptr, screen.reader()).empty());
    ASSERT_EQ(screen.grabs.size(), 2u);
    EXPECT_EQ(screen.grabs[0].w, 3840) << "a rectangle without area means the whole desktop";
    EXPECT_EQ(screen.grabs[1].x, 10);
    EXPECT_EQ(screen.grabs[1].h, 40);
}

TEST(AlertPicture, CropSourceGrabsWhereTheCropWasCut) {
    FakeScreen screen{{0, 0, 800, 600}, {}};
    NotifierSettings settings;
    settings.pictureSource = 1;
    // Differs from the stored "ok button" in case and in its double space, and must still find it.
    settings.cropName = "OK  Button";
    EXPECT_TRUE(makeAlertPicture(settings, nullptr, screen.reader()).empty()) << "no crop library";

    vision::CropLibrary library;
    // The crop's own picture is 2x2, but the grab has to use the stored position and size, 60x30
    // at 100,200.
    library.add(Crop{"ok button", filled(2, 2), 100, 200, 60, 30});
    // A crop without width gives no picture at all, unlike source 3, where an empty rectangle
    // falls back to the desktop.
    library.add(Crop{"flat", filled(2, 2), 0, 0, 0, 30});
    EXPECT_FALSE(makeAlertPicture(settings, &library, screen.reader()).empty());
    ASSERT_EQ(screen.grabs.size(), 1u);
    EXPECT_EQ(screen.grabs[0].x, 100);
    EXPECT_EQ(screen.grabs[0].w, 60);

    settings.cropName = "flat";
    EXPECT_TRUE(makeAlertPicture(settings, &library, screen.reader()).empty());
    settings.cropName = "missing";
    EXPECT_TRUE(makeAlertPicture(settings, &library, screen.reader()).empty());
    settings.pictureSource = 0;
    EXPECT_TRUE(makeAlertPicture(settings, &library, screen.reader()).empty());
    EXPECT_EQ(screen.grabs.size(), 1u) << "no grab without a rectangle";
}

TEST(AlertPicture, EmptyGrabGivesNoPicture) {
    NotifierSettings settings;
    settings.pictureSource = 2;
    // The desktop has an area, so the grab is reached. It returns an image without pixels, which
    // must end as empty bytes.
    const ScreenReader broken{[] { return Rect{0, 0, 100, 100}; }, [](const Rect&) { return Image{}; }};
    EXPECT_TRUE(makeAlertPicture(settings, nullptr, broken).empty());
}

TEST(AlertPicture, KindOfPictureFromItsFirstBytes) {
    const struct {
        Bytes bytes;
        const char *mime, *file;
    } cases[] = {
        {{0xFF, 0xD8, 0xFF}, "image/jpeg", "capture.jpg"},
        {{0xFF, 0xD8}, "image/png", "capture.png"},
        {{}, "image/png", "capture.png"},
        {{0x89, 'P', 'N', 'G'}, "image/png", "capture.png"},
    };
    // Two bytes are too few to count as JPEG, even when they are FF D8. That case and the empty
    // picture fall back to PNG.
    for (const auto& c : cases) {
        EXPECT_STREQ(pictureMimeType(c.bytes), c.mime);
        EXPECT_STREQ(pictureFileName(c.bytes), c.file);
    }
}

TEST(MonitorAlert, PositionTextIgnoresTheLocale) {
    // The GUI toolkit switches the process locale; a comma-decimal one must not change the text.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because a later setlocale call may overwrite the text the pointer refers to.
    const std::string saved = previous != nullptr ? previous : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    monitor::Alert alert;
    EXPECT_EQ(alert.positionText(), "");
    alert.x = -5;
    alert.y = 7;
    alert.w = 30;
    alert.h = 20;
    EXPECT_EQ(alert.positionText(), "at -5,7  (30x20)");
    // The score is a fraction shown as a percentage with one decimal: 0.9134 becomes 91.3%. Until
    // it is set, the text ends after the size.
    alert.score = 0.9134;
    EXPECT_EQ(alert.positionText(), "at -5,7  (30x20)  91.3%");
    alert.h = 0;
    EXPECT_EQ(alert.positionText(), "");
    // The locale belongs to the whole process, so it is put back for the tests that follow. The
    // checks above are EXPECT ones, so a failed one does not skip this.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace vel::notify
