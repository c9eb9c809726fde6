#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/geometry.h"
#include "macro/hsv_band.h"

namespace vel {

// The kind of a step; the value is the kind's place in the script names below.
enum class EventType : uint8_t {
    KeyDown = 0,
    KeyUp = 1,
    MouseMove = 2,
    MouseDown = 3,
    MouseUp = 4,
    MouseWheel = 5,
    Sleep = 6,
    KeyPress = 7,
    Click = 8,
    TypeText = 9,
    WaitImage = 10,
    ClickImage = 11,
    ReadText = 12,
    Goto = 13,
    RunCommand = 14,
    OpenPath = 15,
    SystemPower = 16,
    MessageBox = 17,
    ConfirmBox = 18,
    LoopStart = 19,
    LoopEnd = 20,
    Notify = 21,
    Comment = 22,
    SetVar = 23,
    Marker = 24,
    LoopBreak = 25,
    LoopContinue = 26,
    LogMessage = 27,
    VisionAsk = 28,
    WaitAny = 29,
    WaitColor = 30,
    ClickColor = 31,
};
inline constexpr int kEventTypeCount = 32;

enum class MouseButton : uint8_t { Left = 0, Right = 1, Middle = 2, X1 = 3, X2 = 4 };

// The kind of a block step (a loopstart).
enum class LoopKind : uint8_t {
    Repeat = 0,
    WhileImage = 1,
    WhileNoImage = 2,
    WhileValue = 3,
    IfValue = 4,
    Else = 5,
    IfImage = 6,
    IfNoImage = 7,
    Elif = 8,
    WhileColor = 9,
    WhileNoColor = 10,
    IfColor = 11,
    IfNoColor = 12,
};
inline constexpr int kLoopKindMax = 12;

// One point of a recorded mouse path; t is the pause in seconds after the pointer reached it.
struct PathPoint {
    int32_t x = 0;
    int32_t y = 0;
    double t = 0;
    friend bool operator==(const PathPoint&, const PathPoint&) = default;
};

// One step of a macro. A single flat record carries the parameters of every kind; each kind reads the
// few it needs. Times are milliseconds unless the comment says seconds.
struct RecordedEvent {
    EventType type = EventType::KeyDown;
    int32_t recordingNode = 0;  // section number; 0 means no section
    std::string componentName;  // section name
    std::string label;
    double s = 0;  // seconds
    double smin = 1;
    double smax = 1;
    double kdelay = 0;  // seconds
    double kdmin = 1;
    double kdmax = 1;
    double hmin = 1;
    double hmax = 1;
    uint16_t key = 0;  // HID usage
    MouseButton btn = MouseButton::Left;
    int32_t x = 0;
    int32_t y = 0;
    int32_t wheel = 0;
    std::string xe;
    std::string ye;
    std::string rgnx;
    std::string intovar;
    int32_t role = 0;
    std::string aimodel;
    std::string aireasoning;
    std::string aitemp;
    int32_t dwell = 30;
    int32_t times = 1;
    int32_t clickgap = 120;
    int32_t clickjit = 0;
    int32_t holdjit = 0;
    int32_t duration = 0;
    int32_t kind = 1;
    int32_t spread = 0;
    int32_t wanderx = 0;
    int32_t wandery = 0;
    bool stopmoved = false;
    bool atcursor = false;
    int32_t pre = 200;
    bool rel = false;
    bool humanize = false;
    std::string image;
    std::vector<std::string> images;
    std::vector<std::string> targets;
    std::string imagex;
    double threshold = 0.8;
    int32_t timeout = 5000;
    int32_t settle = 0;
    bool gray = false;
    HsvBand band;
    int32_t minarea = 16;
    LoopKind loopkind = LoopKind::Repeat;
    int32_t count = 2;
    int32_t ox = 0;
    int32_t oy = 0;
    int32_t rx = 0;
    int32_t ry = 0;
    int32_t rw = 0;
    int32_t rh = 0;
    std::string target;
    std::string var;
    bool oneline = false;
    int32_t ocrengine = -1;
    int32_t ocrpsm = -1;
    std::string cmd;
    std::string text;
    int32_t percharms = 0;
    bool wait = false;
    bool admin = false;
    bool restart = false;
    int32_t delay = 0;  // seconds
    bool force = true;
    bool abort = true;
    std::vector<PathPoint> path;

    // The fixed search region formed by rx, ry, rw, rh.
    Rect region() const { return Rect{rx, ry, rw, rh}; }

    bool hasHoldRange() const;
    bool hasKeyDelayRange() const;
    bool hasSleepRange() const;
};

struct Recording {
    std::vector<RecordedEvent> events;
};

// The script name of a kind ("keydown", "clickcolor", ...).
std::string_view eventTypeName(EventType type);

// Sets `type` when `name` is exactly one of the script names; otherwise leaves it alone.
bool parseEventType(std::string_view name, EventType& type);

// "right", "middle", "x1", "x2"; anything else is the left button.
MouseButton parseMouseButton(std::string_view name);

}  // namespace vel
