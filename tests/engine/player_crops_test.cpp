// Resolving an image step's crop condition against the crop library.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/expr/crop_condition.h"
#include "macro/crop_library.h"
#include "player_test_support.h"

namespace vel::test {
namespace {

// Resolves a step's plain image name or its imagex condition and checks what comes back: the
// parsed condition, the names in it and a map from name to crop. The fixture fills a small library
// and one variable, and resolve passes the same three members to the player on each call, so a
// test reads them right after the call they belong to. An empty returned string means success, any
// other text is the error. Side 0 builds a crop without pixels.
Crop cropNamed(const std::string& name, int32_t side = 2) {
    Crop crop;
    crop.name = name;
    crop.image.width = side;
    crop.image.height = side;
    crop.image.pixels.assign(static_cast<size_t>(side * side), 0xFF000000u);
    return crop;
}

class PlayerCrops : public ::testing::Test {
protected:
    PlayerCrops() {
        library.add(cropNamed("Save"));
        library.add(cropNamed("OK"));
        library.add(cropNamed("Close Button"));
        library.add(cropNamed("Blank", 0));
        player.cropLibrary = &library;
        // The trailing blank counts: '${prefix}Button' becomes "close Button", which matches the
        // crop "Close Button" because case is ignored.
        player.setVariable("prefix", "close ");
    }

    std::string resolve(const std::string& image, const std::string& imagex) {
        RecordedEvent event = step(EventType::WaitImage);
        event.image = image;
        event.imagex = imagex;
        return player.resolveCrops(event, condition, names, crops);
    }

    // Declared before the player, which keeps a pointer to it, so it is destroyed after the
    // player.
    vision::CropLibrary library;
    RecordingBackend backend;
    Player player{&backend};
    CropCondition condition;
    std::vector<std::string> names;
    std::map<std::string, const Crop*> crops;
};

TEST_F(PlayerCrops, ResolvesConditionsNamesAndCrops) {
    EXPECT_EQ(resolve("save", ""), "");
    EXPECT_EQ(condition.kind, CropCondition::Kind::Name);
    EXPECT_EQ(names, (std::vector<std::string>{"save"}));
    ASSERT_EQ(crops.count("save"), 1u);
    EXPECT_EQ(crops["save"]->name, "Save");

    // No crop is called "ignored", so success shows that a non-empty imagex takes the place of
    // image.
    EXPECT_EQ(resolve("ignored", "'Save' or ('OK' and '${prefix}Button') or 'ok'"), "");
    EXPECT_EQ(condition.kind, CropCondition::Kind::Or);
    EXPECT_EQ(names, (std::vector<std::string>{"Save", "OK", "${prefix}Button", "ok"}));
    EXPECT_EQ(crops.size(), 4u);  // keyed by the name as written, unexpanded
    EXPECT_EQ(crops["${prefix}Button"]->name, "Close Button");
}

TEST_F(PlayerCrops, FailuresAreMessages) {
    struct Case {
        const char* image;
        const char* imagex;
        const char* message;
    };
    const Case cases[] = {
        {"Missing", "", "no crop named \"Missing\""},
        {"", "", "no crop named \"\""},
        {"Blank", "", "no crop named \"Blank\""},  // a crop without a picture cannot be searched
        {"", "'Save' and '${prefix}x'", "no crop named \"close x\""},
        {"", "'Save' 'OK'", "bad crop condition: a crop condition needs 'and' or 'or' between its names"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve(c.image, c.imagex), c.message) << c.imagex;

    // "Save" is stored, "Nope" fails, and "OK" is not reached.
    resolve("", "'Save' and 'Nope' and 'OK'");
    EXPECT_EQ(crops.size(), 1u);  // filled up to the failure

    player.cropLibrary = nullptr;
    EXPECT_EQ(resolve("Save", ""), "no crop library available");
}

}  // namespace
}  // namespace vel::test
