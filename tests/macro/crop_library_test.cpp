/*
 * Checks a list of named pictures read from JSON: loading it, finding entries by name, adding to
 * it, and the text and picture decoding this rests on. Loading and adding both tidy a name first,
 * then refuse it if it is empty or already present. Lookups tidy the name they are given in the
 * same way, while the bare name comparison ignores case only. Most of the tests walk a table of
 * inputs with expected results, and expected pictures are built in memory and encoded on the spot.
 */
#include "macro/crop_library.h"

#include <gtest/gtest.h>

#include "foundation/base64.h"
#include "foundation/image_codec.h"

namespace vel::vision {
namespace {

// One of the six pixels differs from the rest, so a decode that mixes up the pixel order fails the
// comparison.
Image smallPicture(uint32_t pixel) {
    Image image;
    image.width = 3;
    image.height = 2;
    image.pixels.assign(6, pixel);
    image.pixels[4] = 0xFF000000u;
    return image;
}

std::string base64Png(const Image& image) { return encodeBase64(encodePng(image)); }

TEST(CropLibrary, LoadsNormalisesAndDropsFaultyCrops) {
    const Image first = smallPicture(0xFF112233u);
    // Nine entries, of which three survive, in document order: 0 "Start button", 1 "blank
    // picture", 2 "broken picture". The second entry tidies to the same name as the first and is
    // dropped. In the raw string \t stays two characters, so it is the JSON parser that makes a
    // tab of it.
    const std::string text = R"({"crops": [
        {"name": "  Start   button ", "x": 10, "y": 20, "w": 3, "h": 2, "png": ")" +
                             base64Png(first) + R"(", "extra": true},
        {"name": "START\tbutton", "x": 99, "y": 99, "w": 9, "h": 9, "png": ")" +
                             base64Png(smallPicture(0xFFFFFFFFu)) + R"("},
        {"name": "   ", "x": 1},
        {"x": 1},
        {"name": 5},
        "not an object",
        7,
        {"name": "blank picture", "png": "", "x": 1.5, "y": 4294967296, "w": "3", "h": -4},
        {"name": "broken picture", "png": "bm90IGEgcGljdHVyZQ=="}
    ]})";
    CropLibrary library;
    // A successful load must leave the caller's error text alone; the marker shows any write.
    std::string error = "untouched";
    ASSERT_TRUE(library.load(text, &error));
    EXPECT_EQ(error, "untouched");
    ASSERT_EQ(library.crops.size(), 3u);

    const Crop* start = library.find("start BUTTON");
    ASSERT_NE(start, nullptr);
    // The same address, not just an equal crop: find points into the vector.
    EXPECT_EQ(start, &library.crops[0]);
    EXPECT_EQ(start->name, "Start button");
    EXPECT_EQ(start->x, 10);
    EXPECT_EQ(start->y, 20);
    EXPECT_EQ(start->w, 3);
    EXPECT_EQ(start->h, 2);
    EXPECT_EQ(start->image.pixels, first.pixels);
    EXPECT_EQ(library.indexOf(" \tStart \n button  "), 0);

    // Integers that are not finite, integral 32-bit numbers fall back to 0; pictures that do not
    // decode leave the crop in place with an empty picture.
    const Crop* blank = library.find("Blank Picture");
    ASSERT_NE(blank, nullptr);
    EXPECT_TRUE(blank->image.empty());
    EXPECT_EQ(blank->x, 0);
    EXPECT_EQ(blank->y, 0);
    EXPECT_EQ(blank->w, 0);
    // The sign is not checked: -4 is an integral 32-bit number, so it is kept.
    EXPECT_EQ(blank->h, -4);
    EXPECT_EQ(library.indexOf("broken picture"), 2);
    EXPECT_TRUE(library.crops[2].image.empty());

    // Runs of whitespace shrink to one space but never vanish, so the joined spelling is another
    // name.
    EXPECT_EQ(library.find("Startbutton"), nullptr);
    EXPECT_EQ(library.indexOf("missing"), -1);
    EXPECT_EQ(library.indexOf(""), -1);
}

TEST(CropLibrary, LoadFailuresAndEmptyLists) {
    struct Case {
        const char* text;
        bool ok;
        const char* error;  // prefix of the error, when it fails
    };
    // Load fails when the text does not parse or its top level is not an object. A missing or
    // non-array "crops" counts as an empty list and succeeds.
    const Case cases[] = {
        {"[1, 2]", false, "invalid crop library: document is not an object"},
        {"\"crops\"", false, "invalid crop library: document is not an object"},
        {"{\"crops\": [", false, "invalid crop library: "},
        {"", false, "invalid crop library: "},
        {"{\"crops\": 5}", true, ""},
        {"{}", true, ""},
        {"{\"crops\": [{\"name\": \"\"}]}", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CropLibrary library;
        // The old crop must be gone afterwards, whether the load succeeds or fails.
        library.crops.push_back(Crop{"left over", {}, 0, 0, 0, 0});
        std::string error;
        EXPECT_EQ(library.load(c.text, &error), c.ok);
        EXPECT_TRUE(library.crops.empty());
        if (!c.ok) {
            // A search limited to position 0 is a prefix test. The size check below then demands
            // some detail after the prefix, without fixing its wording.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
            EXPECT_GT(error.size(), std::string_view("invalid crop library: ").size());
        }
        // The error pointer is optional; null changes nothing in the result.
        EXPECT_EQ(library.load(c.text, nullptr), c.ok);
    }
}

TEST(CropLibrary, AddRefusesEmptyAndDuplicateNames) {
    CropLibrary library;
    EXPECT_TRUE(library.add(Crop{"Ok", {}, 1, 2, 3, 4}));
    EXPECT_FALSE(library.add(Crop{" \t\n", {}, 0, 0, 0, 0}));
    EXPECT_FALSE(library.add(Crop{"", {}, 0, 0, 0, 0}));
    EXPECT_FALSE(library.add(Crop{" oK ", {}, 9, 9, 9, 9}));
    EXPECT_TRUE(library.add(Crop{"École", {}, 0, 0, 0, 0}));
    EXPECT_FALSE(library.add(Crop{"éCOLE", {}, 0, 0, 0, 0}));
    ASSERT_EQ(library.crops.size(), 2u);
    // The refused " oK " with x 9 must not overwrite the first crop.
    EXPECT_EQ(library.crops[0].x, 1);
}

TEST(CropLibrary, NameComparison) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    // Literals are split where a letter such as c or e follows a hex escape, which would otherwise
    // swallow it as another digit. Case is folded per UTF-16 unit: the pair U+10400 and U+10428
    // differs only in case, yet its second units DC00 and DC28 stay unequal.
    const Case cases[] = {
        {"", "", true},
        {"abc", "ABC", true},
        {"abc", "abd", false},
        {"abc", "abc ", false},
        {"\xC3\x89"
         "cole",
         "\xC3\xA9"
         "COLE",
         true},                                                                          // É / é
        {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x91", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB1", true},  // ΣΟΦΑ / σοφα
        {"\xD0\x96", "\xD0\xB6", true},                                                  // Ж / ж
        {"Stra\xC3\x9F"
         "e",
         "STRASSE", false},                               // one unit never maps to two
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", false},  // surrogate halves stay apart
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
        // Not valid UTF-8: byte by byte, ASCII letters without case, other bytes exact.
        {"Ab\xFF", "aB\xFF", true},
        {"\xE9", "\xC9", false},
        {"\xC3\xA9", "\xE9", false},
        {"\xC0\x80", "\xC0\x80", true},
        {"x\xED\xA0\x80", "X\xED\xA0\x80", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cropNamesEqual(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
        // Swapped arguments must give the same answer.
        EXPECT_EQ(cropNamesEqual(c.b, c.a), c.equal) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
}

TEST(CropLibrary, StrictUtf8ToUtf16) {
    struct Case {
        std::string_view utf8;
        std::u16string wide;
    };
    // Decoding is all or nothing: "ok" followed by a stray byte gives an empty string, not "ok".
    // The explicit length 3 keeps the embedded NUL, where a plain literal would end after "a".
    const Case cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {std::string_view("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xC0\x80", u""},          // overlong
        {"\xE0\x80\xAF", u""},      // overlong
        {"\xED\xA0\x80", u""},      // encoded surrogate
        {"\xF4\x90\x80\x80", u""},  // above U+10FFFF
        {"\xE2\x82", u""},          // cut off
        {"ok\x80", u""},            // stray continuation byte
        {"\xFF", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8ToWideStrict(c.utf8), c.wide) << c.utf8;
    }
}

TEST(CropLibrary, ImageFromBase64) {
    const Image picture = smallPicture(0x80C0FFEEu);
    std::string wrapped = base64Png(picture);
    // The step of 12 is 10 characters plus the 2 just inserted, so breaks fall at 10, 22, 34 and
    // each line holds 10 characters. The decoder has to skip them.
    for (size_t at = 10; at < wrapped.size(); at += 12) {
        wrapped.insert(at, "\r\n");
    }
    EXPECT_EQ(imageFromBase64(wrapped).pixels, picture.pixels);
    // Failure shows only as an empty image, be it for no text, bare padding or base64 that holds
    // no picture.
    EXPECT_TRUE(imageFromBase64("").empty());
    EXPECT_TRUE(imageFromBase64("====").empty());
    EXPECT_TRUE(imageFromBase64("aGVsbG8gd29ybGQ=").empty());
}

}  // namespace
}  // namespace vel::vision
