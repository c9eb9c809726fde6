#include "macro/step_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "listing_test_steps.h"

namespace vel {
namespace {

using test::kKeyA;
using test::kKeyEnter;
using test::readStep;

// A read step of `type` changed by `edit`.
RecordedEvent step(EventType type, const std::function<void(RecordedEvent&)>& edit = {}) {
    RecordedEvent e = readStep(type);
    if (edit) edit(e);
    return e;
}

struct Golden {
    const char* name;
    RecordedEvent step;
    const char* line;
};

void expectLines(const std::vector<Golden>& cases) {
    for (const auto& c : cases) EXPECT_EQ(renderStep(c.step), c.line) << c.name;
}

TEST(StepLine, InputSteps) {
    expectLines({
        {"key down with pause and range",
         step(EventType::KeyDown,
              [](auto& e) {
                  e.key = kKeyA;
                  e.kdelay = 0.25;
                  e.kdmin = 0.5;
                  e.kdmax = 2;
              }),
         "key_down(\"a\", hold=0.25, low=0.5, high=2)"},
        {"key up without pause ignores range",
         step(EventType::KeyUp,
              [](auto& e) {
                  e.key = kKeyEnter;
                  e.kdmin = 0.5;
              }),
         "key_up(\"enter\")"},
        {"key up with pause",
         step(EventType::KeyUp,
              [](auto& e) {
                  e.key = kKeyEnter;
                  e.kdelay = 1;
              }),
         "key_up(\"enter\", post_release=1)"},
        {"unknown key", step(EventType::KeyDown, [](auto& e) { e.key = 0x32; }), "key_down(\"\")"},
        {"press with listing defaults",
         step(EventType::KeyPress,
              [](auto& e) {
                  e.key = kKeyA;
                  e.dwell = 100;
                  e.kdelay = 0.08;
              }),
         "press(\"a\")"},
        {"press as read", step(EventType::KeyPress, [](auto& e) { e.key = kKeyA; }),
         "press(\"a\", hold=0.06, post_release=0)"},
        {"press with everything",
         step(EventType::KeyPress,
              [](auto& e) {
                  e.key = kKeyA;
                  e.dwell = 100;
                  e.kdelay = 0.5;
                  e.hmin = 0.5;
                  e.hmax = 1.5;
                  e.kdmin = 0.25;
                  e.kdmax = 4;
                  e.times = 0;
                  e.clickgap = 50;
                  e.clickjit = 7;
                  e.duration = 3000;
                  e.holdjit = 2;
                  e.label = "p";
              }),
         "press(\"a\", post_release=0.5, hold_low=0.5, hold_high=1.5, post_release_low=0.25, post_release_high=4, "
         "times=0, interval_ms=50, jitter_ms=7, duration_ms=3000, hold_jitter_ms=2, label=\"p\")"},
        {"move as read",
         step(EventType::MouseMove,
              [](auto& e) {
                  e.x = 5;
                  e.y = -6;
              }),
         "move_to(5, -6)"},
        {"relative move, not human",
         step(EventType::MouseMove,
              [](auto& e) {
                  e.rel = true;
                  e.humanize = false;
                  e.xe = "${w} / 2";
                  e.y = 3;
              }),
         "move_by(w / 2, 3, humanize=False)"},
        {"mouse down at cursor",
         step(EventType::MouseDown,
              [](auto& e) {
                  e.atcursor = true;
                  e.btn = MouseButton::X2;
                  e.pre = 0;
              }),
         "mouse_down(button=\"x2\", pre_click_ms=0)"},
        {"mouse up",
         step(EventType::MouseUp,
              [](auto& e) {
                  e.x = 1;
                  e.y = 2;
                  e.btn = static_cast<MouseButton>(9);
              }),
         "mouse_up(1, 2, button=\"left\")"},
        {"scroll",
         step(EventType::MouseWheel,
              [](auto& e) {
                  e.wheel = -120;
                  e.x = 4;
                  e.y = 5;
                  e.xe = "ignored";
              }),
         "scroll(-120, 4, 5)"},
        {"sleep", step(EventType::Sleep, [](auto& e) { e.s = 1.5; }), "sleep(1.5)"},
        {"sleep with range",
         step(EventType::Sleep,
              [](auto& e) {
                  e.s = 2;
                  e.smin = 0.5;
                  e.smax = 1;
              }),
         "sleep(2, 0.5, 1)"},
        {"type text",
         step(EventType::TypeText,
              [](auto& e) {
                  e.text = "Hi \"you\"\t";
                  e.percharms = 15;
              }),
         "type_text(\"Hi \\\"you\\\"\\t\", per_char_ms=15)"},
    });
}

TEST(StepLine, Clicks) {
    expectLines({
        {"click as read",
         step(EventType::Click,
              [](auto& e) {
                  e.x = 10;
                  e.y = 20;
              }),
         "click(10, 20, button=\"left\", hold_ms=60)"},
        {"repeat arguments skipped for one time",
         step(EventType::Click,
              [](auto& e) {
                  e.dwell = 30;
                  e.clickgap = 50;
                  e.holdjit = 5;
              }),
         "click(0, 0, button=\"left\", hold_jitter_ms=5)"},
        {"click with every group",
         step(EventType::Click,
              [](auto& e) {
                  e.xe = "${p.x}";
                  e.ye = "${p.y} + 4";
                  e.btn = MouseButton::Right;
                  e.dwell = 30;
                  e.pre = 10;
                  e.humanize = true;
                  e.times = 3;
                  e.kind = 2;
                  e.spread = 4;
                  e.wanderx = 5;
                  e.wandery = 6;
                  e.stopmoved = true;
                  e.rgnx = "${r}";
              }),
         "click(p.x, p.y + 4, button=\"right\", pre_click_ms=10, humanize=True, times=3, kind=\"double\", "
         "spread_px=4, wander_x=5, wander_y=6, stop_if_moved=True, region=r)"},
        {"triple click at cursor in a region",
         step(EventType::Click,
              [](auto& e) {
                  e.atcursor = true;
                  e.dwell = 30;
                  e.kind = 3;
                  e.duration = 500;
                  e.rx = -5;
                  e.ry = 6;
                  e.rw = 7;
                  e.rh = 8;
              }),
         "click(button=\"left\", times=1, duration_ms=500, kind=\"triple\", region=(-5, 6, 7, 8))"},
    });
}

TEST(StepLine, ScreenSteps) {
    const HsvBand band{true, 10, 20, 30, 40, 50, 60};
    expectLines({
        {"wait into identifier",
         step(EventType::WaitImage,
              [](auto& e) {
                  e.image = "button";
                  e.intovar = "found";
              }),
         "found = wait_for(\"button\", confidence=0.8, timeout_ms=5000)"},
        {"wait into non-identifier",
         step(EventType::WaitImage,
              [](auto& e) {
                  e.image = "button";
                  e.intovar = "my var";
              }),
         "wait_for(\"button\", confidence=0.8, timeout_ms=5000, into=\"my var\")"},
        {"labelled wait keeps the call",
         step(EventType::WaitImage,
              [](auto& e) {
                  e.imagex = "into=a or b";
                  e.intovar = "found";
                  e.label = "w";
                  e.abort = true;
                  e.gray = true;
                  e.target = "retry";
              }),
         "wait_for(into=a or b, confidence=0.8, timeout_ms=5000, abort=True, match=\"shape\", on_fail=\"retry\", "
         "into=\"found\", label=\"w\")"},
        {"crop condition starting like into= survives the assignment",
         step(EventType::WaitImage,
              [](auto& e) {
                  e.imagex = "into=a";
                  e.intovar = "v";
              }),
         "v = wait_for(into=a, confidence=0.8, timeout_ms=5000)"},
        {"masked click",
         step(EventType::ClickImage,
              [band](auto& e) {
                  e.image = "ok";
                  e.band = band;
                  e.gray = true;
                  e.ox = 3;
                  e.oy = -4;
                  e.btn = MouseButton::Middle;
                  e.threshold = 0.95;
                  e.timeout = 100;
                  e.dwell = 30;
                  e.pre = 0;
                  e.humanize = true;
                  e.rw = 1;
                  e.rh = 1;
                  e.target = "t";
                  e.times = 2;
                  e.clickgap = 120;
                  e.intovar = "hit";
              }),
         "hit = click_masked(\"ok\", hsv=(10, 20, 30, 40, 50, 60), x_offset=3, y_offset=-4, button=\"middle\", "
         "confidence=0.95, timeout_ms=100, pre_click_ms=0, humanize=True, region=(0, 0, 1, 1), on_fail=\"t\", "
         "times=2)"},
        {"click crop as read", step(EventType::ClickImage, [](auto& e) { e.image = "ok"; }),
         "click_crop(\"ok\", button=\"left\", confidence=0.8, timeout_ms=5000, hold_ms=60)"},
        {"read text into identifier with a chain",
         step(EventType::ReadText,
              [](auto& e) {
                  e.var = "price";
                  e.text = ".trim().upper()";
                  e.rgnx = "${box}";
                  e.oneline = true;
                  e.ocrengine = 1;
                  e.ocrpsm = 7;
                  e.abort = true;
              }),
         "price = read_text(region=box, single_line=True, engine=\"tesseract\", page_mode=7, "
         "abort=True).trim().upper()"},
        {"read text into a path",
         step(EventType::ReadText,
              [](auto& e) {
                  e.var = "a.b";
                  e.text = ".trim()";
                  e.ocrengine = 0;
              }),
         "read_text(\"a.b\", then=\".trim()\", engine=\"builtin\")"},
        {"wait any",
         step(EventType::WaitAny,
              [](auto& e) {
                  e.images = {"a", "b", "c"};
                  e.targets = {"", "go b"};
                  e.settle = 250;
                  e.abort = true;
                  e.gray = true;
                  e.rgnx = "10, 10, 5, 5";
                  e.target = "none";
                  e.intovar = "which";
              }),
         "which = wait_any(\"a\", \"b\" -> \"go b\", \"c\", confidence=0.8, timeout_ms=5000, settle_ms=250, "
         "abort=True, "
         "match=\"shape\", region=10, 10, 5, 5, on_fail=\"none\")"},
        {"wait color",
         step(EventType::WaitColor,
              [band](auto& e) {
                  e.band = band;
                  e.minarea = 1;
                  e.intovar = "1st";
              }),
         "wait_color(hsv=(10, 20, 30, 40, 50, 60), min_area=1, timeout_ms=5000, into=\"1st\")"},
        {"click color",
         step(EventType::ClickColor,
              [](auto& e) {
                  e.ox = 1;
                  e.times = 5;
                  e.clickjit = 3;
                  e.intovar = "spot";
              }),
         "spot = click_color(x_offset=1, button=\"left\", timeout_ms=5000, hold_ms=60, times=5, jitter_ms=3)"},
        {"ask ai",
         step(EventType::VisionAsk,
              [](auto& e) {
                  e.text = "Where is OK?";
                  e.role = 2;
                  e.aimodel = "m1";
                  e.aireasoning = "low";
                  e.aitemp = "0.2";
                  e.rw = 5;
                  e.rh = 6;
                  e.var = "answer";
              }),
         "answer = ask_ai(\"Where is OK?\", role=\"explain\", model=\"m1\", reasoning=\"low\", temperature=0.2, "
         "region=(0, 0, 5, 6))"},
        {"ask ai always shows into",
         step(EventType::VisionAsk,
              [](auto& e) {
                  e.text = "q";
                  e.role = 3;
              }),
         "ask_ai(\"q\", role=\"read\", into=\"\")"},
    });
}

TEST(StepLine, FlowAndSystemSteps) {
    expectLines({
        {"goto", step(EventType::Goto, [](auto& e) { e.target = "top"; }), "goto(\"top\")"},
        {"run as read", step(EventType::RunCommand, [](auto& e) { e.cmd = "notepad.exe"; }),
         "run(\"notepad.exe\", timeout_ms=5000, abort=False)"},
        {"run with options",
         step(EventType::RunCommand,
              [](auto& e) {
                  e.cmd = "x";
                  e.wait = true;
                  e.timeout = 0;
                  e.abort = true;
                  e.target = "err";
                  e.label = "r";
              }),
         "run(\"x\", wait=True, on_fail=\"err\", label=\"r\")"},
        {"open",
         step(EventType::OpenPath,
              [](auto& e) {
                  e.cmd = "C:\\a b";
                  e.admin = true;
              }),
         "open(\"C:\\\\a b\", admin=True)"},
        {"shutdown", step(EventType::SystemPower), "shutdown_pc()"},
        {"restart",
         step(EventType::SystemPower,
              [](auto& e) {
                  e.restart = true;
                  e.delay = 30;
                  e.force = false;
              }),
         "restart_pc(delay_s=30, force=False)"},
        {"message box", step(EventType::MessageBox, [](auto& e) { e.text = "Done"; }), "message_box(\"Done\")"},
        {"confirm box",
         step(EventType::ConfirmBox,
              [](auto& e) {
                  e.text = "Go?";
                  e.target = "end";
              }),
         "confirm_box(\"Go?\", on_no=\"end\")"},
        {"notify", step(EventType::Notify, [](auto& e) { e.text = "n"; }), "notify(\"n\")"},
        {"log", step(EventType::LogMessage, [](auto& e) { e.text = "l"; }), "log(\"l\")"},
        {"marker", step(EventType::Marker, [](auto& e) { e.label = "top"; }), "label(\"top\")"},
        {"break ignores label", step(EventType::LoopBreak, [](auto& e) { e.label = "x"; }), "break"},
        {"continue", step(EventType::LoopContinue), "continue"},
    });
}

TEST(StepLine, SetVarForms) {
    auto setvar = [](const char* var, const char* text, const char* label = "") {
        return step(EventType::SetVar, [=](auto& e) {
            e.var = var;
            e.text = text;
            e.label = label;
        });
    };
    expectLines({
        {"expression", setvar("total", "${a} + ${b}"), "total = a + b"},
        {"bare word needs quotes", setvar("greeting", "hello"), "greeting = \"hello\""},
        {"number", setvar("x", "5"), "x = 5"},
        {"neither form", setvar("x", "a > b"), "set(\"x\", \"a > b\")"},
        {"empty", setvar("x", ""), "x = \"\""},
        {"double quote inside", setvar("q", "say \"hi\""), "q = 'say \"hi\"'"},
        {"labelled", setvar("x", "5", "L"), "set(\"x\", \"5\", label=\"L\")"},
        {"path variable", setvar("a.b", "5"), "set(\"a.b\", \"5\")"},
    });
}

// Texts shown as written must not break the line: the player finds a step's line by its number.
TEST(StepLine, LineBreaksInWrittenTextsAreEscaped) {
    expectLines({
        {"crop condition", step(EventType::WaitImage, [](auto& e) { e.imagex = "a\nor b"; }),
         "wait_for(a\\nor b, confidence=0.8, timeout_ms=5000)"},
        {"temperature",
         step(EventType::VisionAsk,
              [](auto& e) {
                  e.text = "q";
                  e.aitemp = "0.5\r\n";
                  e.var = "v";
              }),
         "v = ask_ai(\"q\", temperature=0.5\\r\\n)"},
        {"method chain",
         step(EventType::ReadText,
              [](auto& e) {
                  e.var = "t";
                  e.text = ".trim()\n.upper()";
              }),
         "t = read_text().trim()\\n.upper()"},
        {"position expression", step(EventType::MouseMove, [](auto& e) { e.xe = "${a}\n+1"; }), "move_to(a\\n+1, 0)"},
        {"region expression", step(EventType::WaitColor, [](auto& e) { e.rgnx = "${r}\r"; }),
         "wait_color(timeout_ms=5000, region=r\\r)"},
        {"set expression",
         step(EventType::SetVar,
              [](auto& e) {
                  e.var = "x";
                  e.text = "${a}\n+ 1";
              }),
         "x = a\\n+ 1"},
        {"set literal",
         step(EventType::SetVar,
              [](auto& e) {
                  e.var = "x";
                  e.text = "two\nlines";
              }),
         "x = \"two\\nlines\""},
        {"quoted text", step(EventType::MessageBox, [](auto& e) { e.text = "a\nb"; }), "message_box(\"a\\nb\")"},
    });
}

}  // namespace
}  // namespace vel
