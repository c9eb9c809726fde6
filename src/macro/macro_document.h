#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/geometry.h"
#include "macro/crop_library.h"
#include "macro/hsv_band.h"
#include "macro/key_repeat_settings.h"
#include "macro/recorded_event.h"

namespace vel {

// One watched condition of the monitors, as the document gives it.
struct MonitorRow {
    std::string id;  // "b<position>" when the document gives none
    bool on = true;
    std::string image;
    std::string message;
    bool popup = false;
    bool telegram = false;
    bool discord = false;
    bool shot = false;
    bool stop = false;
    Rect region;  // empty: the whole capture
    bool gray = false;
    HsvBand band;
    bool gone = false;
    bool ai = false;
    std::string ask;
    bool every = false;
    std::string aiModel;
    std::string aiReasoning;
    std::string aiTemp;
    int32_t checkMs = 0;
    double threshold = 0.8;
    int32_t startMs = 0;
};

// The macro sealed inside the program: its script, crops, settings and monitor rows.
struct MacroDocument {
    Recording recording;
    vision::CropLibrary crops;
    int32_t repeat = 1;
    double speed = 1.0;  // never 0 or negative after reading
    int32_t ocrEngine = 0;
    int32_t ocrPageMode = 0;
    bool allMonitors = true;
    bool controls = false;
    std::string runKey;
    std::string pauseKey;
    std::string stopKey;
    bool showIcon = true;
    bool maskWindow = false;
    KeyRepeatSettings keyRepeat;
    std::string title;
    bool hasMonitors = false;
    std::vector<MonitorRow> monitorRows;
    int32_t cycleMs = 1000;
    int32_t gapMs = 0;
    std::string botToken;
    std::string chatId;
    std::string discordWebhook;
};

// The sealed document text of this program, opened from its VELMARONMACRO 1 resource. Empty with an
// empty error when the program carries no macro (the empty player template); empty with a message when
// the macro is there but cannot be opened, or the program file is damaged or cut short. Any thread may
// call it.
std::string loadEmbeddedMacro(std::string* error);

// The same for the program file at programFile.
std::string loadSealedMacro(const std::string& programFile, std::string* error);

// Fills a newly made document from the document's JSON text. False with a message on the first failure:
// damaged JSON, an unknown format, or a script the script reader refuses. A bad crop library never fails
// the document; it leaves the library empty.
bool readMacroDocument(MacroDocument& document, std::string_view text, std::string* error);

}  // namespace vel
