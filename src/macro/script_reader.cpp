/*
 * Turns script JSON into a list of checked steps. readScript reads the crops if asked, then each
 * event's kind and its fields through readStep. Older versions have their pauses shifted and
 * turned into sleep steps, and checkSections then runs over the finished list, inserted sleeps
 * included. Steps are built in a local vector and moved into the recording last, which is what
 * keeps the recording unchanged on failure. Out-of-range field values are mostly pulled back into
 * range, while unknown kinds and broken section rules refuse the script.
 */
#include "macro/script_reader.h"

#include <algorithm>
#include <set>
#include <utility>

#include "foundation/json_parser.h"
#include "foundation/key_table.h"
#include "foundation/text.h"
#include "macro/crop_library.h"
#include "macro/json_fields.h"

namespace vel {
namespace {

using json::Value;

// Negative values become 0 and positive ones pass unchanged: -5 gives 0, 1 stays 1.
int32_t atLeastOneOrZero(int32_t value) { return value < 1 ? 0 : value; }

// Entries that are not objects, have no name or yield an empty image are dropped silently, so a
// bad crop never makes the script fail. The rest keep their order, and equal names are not merged.
void readCrops(const Value& root, std::vector<Crop>& crops) {
    crops.clear();
    for (const Value& item : root.get("images").items()) {
        if (!item.isObject()) {
            continue;
        }
        Crop crop;
        crop.name = item.get("name").getString("");
        crop.x = item.get("x").getInt(0);
        crop.y = item.get("y").getInt(0);
        crop.w = item.get("w").getInt(0);
        crop.h = item.get("h").getInt(0);
        crop.image = vision::imageFromBase64(item.get("png").asString());
        if (!crop.name.empty() && !crop.image.empty()) {
            crops.push_back(std::move(crop));
        }
    }
}

void readStrings(const Value& array, std::vector<std::string>& out) {
    for (const Value& item : array.items()) {
        if (item.isString()) {
            out.push_back(item.stringValue);
        }
    }
}

// Fills every field from the step object; absent keys and values of another JSON kind give the
// reader's value of the field, which differs from the record's own default for dwell, humanize and
// abort.
void readStep(const Value& o, RecordedEvent& e) {
    // The caller must have set e.type already: the humanize fallback, the source of cmd and the
    // reading of the path all depend on it.
    const auto integer = [&](const char* key, int32_t fallback) { return o.get(key).getInt(fallback); };
    const auto real = [&](const char* key, double fallback) { return o.get(key).getNumber(fallback); };
    const auto flag = [&](const char* key, bool fallback) { return o.get(key).getBool(fallback); };
    const auto text = [&](const char* key) { return o.get(key).getString(""); };

    e.recordingNode = integer("recordingNode", 0);
    e.componentName = text("componentName");
    e.label = text("label");
    e.s = real("s", 0);
    e.smin = real("smin", 1);
    e.smax = real("smax", 1);
    e.kdelay = real("kdelay", 0);
    e.kdmin = real("kdmin", 1);
    e.kdmax = real("kdmax", 1);
    e.hmin = real("hmin", 1);
    e.hmax = real("hmax", 1);
    e.key = keyUsageFromName(o.get("key").asString());
    e.btn = parseMouseButton(o.get("btn").asString());
    e.x = integer("x", 0);
    e.y = integer("y", 0);
    e.wheel = integer("wheel", 0);
    e.xe = text("xe");
    e.ye = text("ye");
    e.rgnx = text("rgnx");
    e.intovar = text("intovar");
    e.role = integer("role", 0);
    if (e.role == 1) {
        e.role = 0;
    }
    e.aimodel = text("aimodel");
    e.aireasoning = text("aireasoning");
    // "aieffort" is consulted only when "aireasoning" is absent, empty or not a string.
    if (e.aireasoning.empty()) {
        e.aireasoning = text("aieffort");
    }
    e.aitemp = text("aitemp");
    e.dwell = integer("dwell", 60);
    e.times = atLeastOneOrZero(integer("times", 1));
    e.clickgap = atLeastOneOrZero(integer("clickgap", 120));
    e.clickjit = atLeastOneOrZero(integer("clickjit", 0));
    e.holdjit = atLeastOneOrZero(integer("holdjit", 0));
    e.duration = atLeastOneOrZero(integer("duration", 0));
    // Held to 1 through 3: 0 becomes 1 and 9 becomes 3.
    e.kind = std::clamp(integer("kind", 1), 1, 3);
    e.spread = atLeastOneOrZero(integer("spread", 0));
    e.wanderx = atLeastOneOrZero(integer("wanderx", 0));
    e.wandery = atLeastOneOrZero(integer("wandery", 0));
    e.stopmoved = flag("stopmoved", false);
    e.atcursor = flag("atcursor", false);
    e.pre = integer("pre", 200);
    e.rel = flag("rel", false);
    // Without the key, a mouse move is humanized only if it has no "path" key. Presence alone
    // counts, so a move with an empty path array is not humanized by default.
    e.humanize = flag("humanize", e.type == EventType::MouseMove && !o.has("path"));
    e.image = text("image");
    const Value& images = o.get("images");
    readStrings(images, e.images);
    // Targets are read only beside an images array and end up with one entry per image kept. A
    // target that is not a string becomes empty text instead of being dropped, and resize pads or
    // cuts the list: 3 images with 1 target get two empty ones.
    if (images.isArray()) {
        for (const Value& item : o.get("targets").items()) {
            e.targets.push_back(item.getString(""));
        }
        e.targets.resize(e.images.size());
    }
    e.imagex = text("imagex");
    e.threshold = real("threshold", 0.8);
    e.timeout = integer("timeout", 5000);
    e.settle = atLeastOneOrZero(integer("settle", 0));
    e.gray = flag("gray", false);
    e.band = readHsvBand(o.get("hsv"), e.band);
    e.minarea = integer("minarea", 16);
    if (e.minarea < 2) {
        e.minarea = 1;
    }
    // Clamping comes before the cast so that the enum holds a declared kind: 99 becomes 12,
    // IfNoColor.
    e.loopkind = static_cast<LoopKind>(std::clamp(integer("loopkind", 0), 0, kLoopKindMax));
    e.count = integer("count", 2);
    // The smallest count is 2, so 0, 1 and negative numbers all become 2.
    if (e.count < 3) {
        e.count = 2;
    }
    e.ox = integer("ox", 0);
    e.oy = integer("oy", 0);
    e.rx = integer("rx", 0);
    e.ry = integer("ry", 0);
    e.rw = integer("rw", 0);
    e.rh = integer("rh", 0);
    e.target = text("target");
    e.var = text("var");
    e.oneline = flag("oneline", false);
    e.ocrengine = integer("ocrengine", -1);
    if (e.ocrengine < -1 || e.ocrengine > 2) {
        e.ocrengine = -1;
    }
    e.ocrpsm = integer("ocrpsm", -1);
    // A "cmd" key wins even when its value is empty. Only an openpath step without one takes its
    // text from "path", the key that holds the point array in a mouse move.
    if (o.has("cmd")) {
        e.cmd = text("cmd");
    } else if (e.type == EventType::OpenPath) {
        e.cmd = text("path");
    }
    e.text = text("text");
    e.percharms = integer("percharms", 0);
    e.wait = flag("wait", false);
    e.admin = flag("admin", false);
    e.restart = flag("restart", false);
    e.delay = integer("delay", 0);
    e.force = flag("force", true);
    e.abort = flag("abort", false);
    if (e.type == EventType::MouseMove && o.has("path")) {
        for (const Value& point : o.get("path").items()) {
            // Points with fewer than three elements are skipped, and elements past the third are
            // ignored.
            if (point.isArray() && point.size() >= 3) {
                e.path.push_back(PathPoint{point.at(0).getInt(0), point.at(1).getInt(0), point.at(2).getNumber(0)});
            }
        }
        // The step's own position is replaced by the last point, so x and y agree with where the
        // path ends.
        if (!e.path.empty()) {
            e.x = e.path.back().x;
            e.y = e.path.back().y;
        }
    }
}

// One number per section, used as one unbroken run of steps; within a run one name, trimmed.
bool checkSections(std::vector<RecordedEvent>& steps, std::string* error) {
    bool started = false;
    int32_t current = 0;
    // Numbers of the sections whose run is over. The order 1, 1, 0, 1 fails, because the step in
    // section 0 closes section 1; section 0 itself may come back any number of times.
    std::set<int32_t> ended;
    for (auto& step : steps) {
        if (step.recordingNode < 0) {
            return failWith(error, "recordingNode cannot be negative");
        }
        // A step outside any section keeps no name.
        if (step.recordingNode == 0) {
            step.componentName.clear();
        }
        if (!started || step.recordingNode != current) {
            if (started && current > 0) {
                ended.insert(current);
            }
            if (step.recordingNode > 0 && ended.count(step.recordingNode) != 0) {
                return failWith(error,
                                "recordingNode " + decimalText(step.recordingNode) + " must be one contiguous block");
            }
            current = step.recordingNode;
            started = true;
        }
    }
    // The second pass takes each run of equal numbers and gives it one name. The names " Login ",
    // "" and "Login" become "Login" on all three steps, while "Login" and "Logout" in one run are
    // refused.
    for (size_t begin = 0; begin < steps.size();) {
        const int32_t node = steps[begin].recordingNode;
        size_t end = begin + 1;
        while (end < steps.size() && steps[end].recordingNode == node) {
            ++end;
        }
        if (node > 0) {
            std::string name;
            for (size_t i = begin; i < end; ++i) {
                std::string trimmed = trimWhitespace(steps[i].componentName);
                if (trimmed.empty()) {
                    continue;
                }
                if (name.empty()) {
                    name = std::move(trimmed);
                } else if (trimmed != name) {
                    return failWith(error, "recordingNode " + decimalText(node) + " has conflicting section names");
                }
            }
            // A run with no usable name is accepted and its names stay as read.
            if (!name.empty()) {
                for (size_t i = begin; i < end; ++i) {
                    steps[i].componentName = name;
                }
            }
        }
        begin = end;
    }
    return true;
}

}  // namespace

// Lists all pause slots in playing order beside their old values, then gives each slot the value
// of the next. With step A (0.5), step B (1) with two points whose second has t 0.2, and step C
// (2), the result is A 1, first point 0.2, second point 2, C 0. The delays vector must be as long
// as the steps.
void shiftLegacyDelays(std::vector<RecordedEvent>& steps, std::vector<double>& delays) {
    // A place is a pause slot: a step's own delay, or the t of one of its path points.
    struct Place {
        size_t step;
        long point;  // -1 for the step's own delay
    };
    std::vector<Place> places;
    std::vector<double> values;
    for (size_t i = 0; i < steps.size(); ++i) {
        auto& path = steps[i].path;
        if (path.empty()) {
            places.push_back({i, -1});
            values.push_back(delays[i]);
            continue;
        }
        // The step's delay was the pause before its first point, so it stands in for that point's
        // own t, which is dropped. This keeps values and places equal in number.
        values.push_back(delays[i]);
        for (size_t p = 0; p < path.size(); ++p) {
            places.push_back({i, static_cast<long>(p)});
            if (p > 0) {
                values.push_back(path[p].t);
            }
        }
        // The pause after a path now lives in its last point, so the step's delay must be 0 or
        // insertLegacySleeps would add a second pause.
        delays[i] = 0;
    }
    for (size_t k = 0; k < places.size(); ++k) {
        // The very first value, a pause before anything has run, falls away, and the last place
        // gets 0.
        const double value = k + 1 < values.size() ? values[k + 1] : 0.0;
        const Place& place = places[k];
        if (place.point < 0) {
            delays[place.step] = value;
        } else {
            steps[place.step].path[static_cast<size_t>(place.point)].t = value;
        }
    }
}

void insertLegacySleeps(std::vector<RecordedEvent>& steps, const std::vector<double>& delays) {
    std::vector<RecordedEvent> result;
    // Room for the worst case, one sleep after each step.
    result.reserve(steps.size() * 2);
    for (size_t i = 0; i < steps.size(); ++i) {
        result.push_back(std::move(steps[i]));
        if (delays[i] > 0) {
            RecordedEvent sleep;
            sleep.type = EventType::Sleep;
            sleep.s = delays[i];
            // Only steps up to i have been moved from, so the next one can still be read here. A
            // pause between section 1 and section 2 lands in section 2.
            if (i + 1 < steps.size()) {
                sleep.recordingNode = steps[i + 1].recordingNode;
                sleep.componentName = steps[i + 1].componentName;
            }
            result.push_back(std::move(sleep));
        }
    }
    steps = std::move(result);
}

bool readScript(Recording& recording, std::string_view text, std::vector<Crop>* crops, std::string* error) {
    Value root;
    json::ParseError parseError;
    // A syntax error returns before the crops are touched, so the caller's list keeps its old
    // content.
    if (!json::parse(text, root, &parseError)) {
        return failWith(error, "invalid JSON at offset " + decimalText(static_cast<int64_t>(parseError.offset)) + ": " +
                                   parseError.message);
    }
    return readScript(recording, root, crops, error);
}

bool readScript(Recording& recording, const Value& root, std::vector<Crop>* crops, std::string* error) {
    if (!root.get("events").isArray()) {
        return failWith(error, "the script must contain an events array");
    }
    // A script without a readable version counts as version 1 and goes through both conversions
    // below.
    const int32_t version = root.get("version").getInt(1);
    if (crops != nullptr) {
        readCrops(root, *crops);
    }

    const bool legacy = version <= 3;
    std::vector<RecordedEvent> steps;
    std::vector<double> delays;
    const auto& events = root.get("events").items();
    steps.reserve(events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        const Value& item = events[i];
        RecordedEvent step;
        // parseEventType writes the kind into the step, which readStep needs next. The message
        // counts events from 1.
        if (!item.isObject() || !item.get("t").isString() || !parseEventType(item.get("t").asString(), step.type)) {
            return failWith(error,
                            "event " + decimalText(static_cast<int64_t>(i + 1)) + " has an unknown or missing type");
        }
        readStep(item, step);
        steps.push_back(std::move(step));
        // Keeps delays parallel to steps; from version 4 on, "d" is ignored.
        if (legacy) {
            delays.push_back(item.get("d").getNumber(0));
        }
    }
    // Shifting must come before inserting, because added sleeps would put steps and delays out of
    // step. Version 3 already stores each pause after its step, so it only needs the inserting.
    if (version < 3) {
        shiftLegacyDelays(steps, delays);
    }
    if (legacy) {
        insertLegacySleeps(steps, delays);
    }
    if (!checkSections(steps, error)) {
        return false;
    }
    recording.events = std::move(steps);
    return true;
}

}  // namespace vel
