// Turns an image step into its crop condition, the crop names it mentions and the crops they stand for.
#include "engine/expr/crop_condition.h"
#include "engine/player.h"
#include "macro/crop_library.h"

namespace vel {

std::string Player::resolveCrops(const RecordedEvent& step, CropCondition& condition, std::vector<std::string>& names,
                                 std::map<std::string, const Crop*>& crops, bool* unsearchable) {
    if (unsearchable != nullptr) *unsearchable = false;
    if (cropLibrary == nullptr) return "no crop library available";
    if (!step.imagex.empty()) {
        CropCondition::ParseResult parsed = CropCondition::parse(step.imagex);
        if (!parsed.ok) return "bad crop condition: " + parsed.error;
        condition = std::move(parsed.condition);
    } else {
        condition = CropCondition{};
        condition.kind = CropCondition::Kind::Name;
        condition.name = step.image;
    }

    names.clear();
    if (condition.kind == CropCondition::Kind::Name) {
        names.push_back(condition.name);
    } else {
        condition.collectNames(names);
    }

    crops.clear();
    for (const std::string& name : names) {
        // The crop is looked up by the expanded name but recorded under the name as written, which is
        // what the condition's leaves ask for.
        const std::string expanded = expandVariables(name);
        const Crop* crop = cropLibrary->find(expanded);
        if (crop == nullptr || crop->image.width < 1 || crop->image.height < 1 || crop->image.pixels.empty()) {
            if (crop != nullptr && !crop->unreadable.empty()) {
                if (unsearchable != nullptr) *unsearchable = true;
                return crop->unreadable;
            }
            return "no crop named \"" + expanded + "\"";
        }
        crops[name] = crop;
    }
    return {};
}

}  // namespace vel
